// Links, footnotes and pictures of the reader screen: web and mail links
// leave the app, book links jump (or open their note in a popup next to the
// tap), and a tapped picture opens full screen over the reader window.
#include "features/reader/presentation/screens/epub_reader.h"

#include "core/theme/check_is_mobile.h"
#include "core/utils/log_categories.h"
#include "epub/epub_node.h"
#include "epub/epub_paths.h"
#include "epub/epub_v2_resolver.h"
#include "layout/vertical/vertical_text_unit.h"
#include "core/theme/reader_theme_palette.h"
#include "features/reader_chrome/footnote_overlay.h"
#include "features/reader/presentation/widgets/views/full_screen_image_viewer.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "services/theme_manager.h"
#include "services/window_services.h"

#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QUrl>

#include <qcoro/qcorofuture.h>

#include <exception>

namespace {

constexpr int kImageFadeInMs = 300;
constexpr int kImageFadeOutMs = 250;
// Both sides must reach this length: a picture laid out at 300 by 150 stays closed, one of 200 by
// 200 opens.
constexpr double kMinOpenableImageSide = 200.0;

} // namespace

bool EPUBReader::_looksLikeFootnoteMarker(const QString &linkText)
{
    // Matches digits in square brackets once outer spaces are trimmed: "[12]" passes, "12" and
    // "[a]" do not. The pattern is static, so it is built once.
    static const QRegularExpression marker(QStringLiteral("^\\[\\d+\\]$"));
    return marker.match(linkText.trimmed()).hasMatch();
}

// Searches depth first in document order and carries the nearest enclosing block element down. The
// answer is that block, not the node with the id: for a paragraph holding an anchor "n1", the
// paragraph comes back and the popup gets the whole note. An id with no block around it gives
// null, the same as an id that is not found.
const EpubNode *EPUBReader::_findBlockForId(const EpubNode &node, const QString &anchorId,
                                            const EpubNode *blockAncestor)
{
    const EpubNode *block = node.isBlockElement() ? &node : blockAncestor;
    if (node.id && *node.id == anchorId)
        return block;
    for (const EpubNode &child : node.children)
        if (const EpubNode *found = _findBlockForId(child, anchorId, block))
            return found;
    return nullptr;
}

QString EPUBReader::_resolveLinkChapterPath(const QString &chapterPath, const QString &pathPart)
{
    // A link such as "#n1" names no file and stays in the chapter it was tapped in.
    if (pathPart.isEmpty())
        return chapterPath;
    // Percent escapes are decoded before the join, because chapter paths are compared as plain
    // text: "ch%202.xhtml" becomes "ch 2.xhtml", taken relative to the folder of the tapped
    // chapter.
    const QString decoded = QUrl::fromPercentEncoding(pathPart.toUtf8());
    return EpubPaths::join(EpubPaths::dirName(chapterPath), decoded);
}

void EPUBReader::_dismissFootnoteOverlay()
{
    if (_footnote) {
        // Hiding takes the popup off the screen at once, while deleteLater leaves its destruction
        // to the event loop, so a handler of the popup that is still running can finish. Clearing
        // the pointer makes a second call do nothing.
        _footnote->hide();
        _footnote->deleteLater();
        _footnote.clear();
    }
}

void EPUBReader::_hideAppBarForMobileLinkJump()
{
    if (checkIsMobile(this) && _showAppBar)
        setShowAppBar(false);
}

QCoro::Task<> EPUBReader::_handleLinkTap(QString chapterPath, QString href, QString linkText, QPointF tapGlobal)
{
    // The chapter load below may suspend for longer than the reader lives.
    QPointer<EPUBReader> self(this);
    if (!_resolver)
        co_return;
    // Comes before the link is examined, so a tap on a link that ends up ignored closes the old
    // note too.
    _dismissFootnoteOverlay();

    const QString trimmed = href.trimmed();
    const QUrl url(trimmed, QUrl::TolerantMode);
    // A relative link such as "ch2.xhtml#n4" has no scheme and falls through to the book's own
    // links below.
    if (url.isValid() && !url.scheme().isEmpty()) {
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
            // A handler set on the reader takes the place of the desktop's, so the link is opened
            // once.
            if (_openUrl)
                _openUrl(url);
            else
                QDesktopServices::openUrl(url);
        }
        // Any other scheme (file, ftp, javascript, ...) is ignored.
        co_return;
    }

    // Splits at the first '#': "ch2.xhtml#n4" gives the path "ch2.xhtml" and the fragment "n4".
    // "ch2.xhtml" has no fragment and "ch2.xhtml#" an empty one, and both jump to the chapter
    // itself.
    const qsizetype hash = trimmed.indexOf(QLatin1Char('#'));
    const QString pathPart = hash < 0 ? trimmed : trimmed.left(hash);
    const std::optional<QString> fragment = hash < 0 ? std::nullopt : std::optional<QString>(trimmed.mid(hash + 1));
    QString target = _resolveLinkChapterPath(chapterPath, pathPart);

    if (!fragment || fragment->isEmpty()) {
        _hideAppBarForMobileLinkJump();
        co_await _jumpToChapter(target);
        co_return;
    }

    // The anchor table knows which chunk of a split chapter holds the id.
    if (const auto it = _resolver->anchorToChunk().constFind(*fragment); it != _resolver->anchorToChunk().constEnd())
        target = *it;

    // The shared pointer keeps the tree alive while the block found in it is handed to the popup.
    std::shared_ptr<const EpubNode> root;
    QString failure;
    try {
        // A chapter already in the cache is taken directly, without suspending.
        if (_resolver->isChapterCached(target)) {
            root = _resolver->getChapter(target);
        } else {
            QFuture<std::shared_ptr<const EpubNode>> loading = _resolver->getChapterAsync(target);
            root = co_await loading;
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Must stand before the code below, which uses members again after a possible wait.
    if (!self)
        co_return;
    if (!failure.isEmpty())
        qCWarning(lcReader).noquote() << QStringLiteral("[EPUB][link] failed to load ") + target + QStringLiteral(": ") +
                                             failure;

    // A failed load leaves root empty, and the tap still ends in the ordinary jump.
    if (root) {
        const EpubNode *block = _findBlockForId(*root, *fragment);
        // Either sign is enough: the target is marked up as a footnote, or the tapped text looks
        // like "[3]". Other anchors are jumped to.
        if (block && (isFootnoteBlock(*block) || _looksLikeFootnoteMarker(linkText))) {
            _showFootnote(target, *block, tapGlobal);
            co_return;
        }
    }
    _hideAppBarForMobileLinkJump();
    co_await _jumpToChapter(target + QLatin1Char('#') + *fragment);
}

// --- pictures -------------------------------------------------------------------------------

FullScreenImageViewer *EPUBReader::imageViewer() const { return _imageViewer; }

void EPUBReader::_handleImageTap(const QByteArray &imageBytes)
{
    if (imageBytes.isEmpty())
        return;
    // The top-level window is the parent, so the picture covers the whole window and not just the
    // reader's area.
    QWidget *host = window();
    // An earlier viewer goes without a fade, which keeps two of them from lying over each other.
    if (_imageViewer) {
        _imageViewer->hide();
        _imageViewer->deleteLater();
    }
    const ReaderThemePalette palette = ReaderThemePalette::resolve(this, _context.themeManager().themeId());
    auto *viewer = new FullScreenImageViewer(imageBytes, palette, host);
    viewer->setObjectName(QStringLiteral("fullScreenImageViewer"));
    viewer->setGeometry(host->rect());
    // The effect starts at 0.0 before the viewer is shown; otherwise the first paint could flash
    // the picture at full strength.
    auto *effect = new QGraphicsOpacityEffect(viewer);
    effect->setOpacity(0.0);
    viewer->setGraphicsEffect(effect);
    auto *fadeIn = new QPropertyAnimation(effect, "opacity", viewer);
    fadeIn->setDuration(kImageFadeInMs);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(1.0);
    // A page at full opacity paints without the effect.
    connect(fadeIn, &QPropertyAnimation::finished, viewer, [viewer] { viewer->setGraphicsEffect(nullptr); });
    QPointer<FullScreenImageViewer> guard(viewer);
    connect(viewer, &FullScreenImageViewer::closeRequested, viewer, [guard] {
        // The property marks a fade-out under way, so a repeated close request does not start a
        // second one.
        if (!guard || guard->property("closing").toBool())
            return;
        guard->setProperty("closing", true);
        auto *out = new QGraphicsOpacityEffect(guard);
        out->setOpacity(1.0);
        // Installing this effect deletes the one the viewer had, so a fade-in still running loses
        // its target and cannot work against the fade-out.
        guard->setGraphicsEffect(out);
        auto *fadeOut = new QPropertyAnimation(out, "opacity", guard);
        fadeOut->setDuration(kImageFadeOutMs);
        fadeOut->setStartValue(1.0);
        fadeOut->setEndValue(0.0);
        QObject::connect(fadeOut, &QPropertyAnimation::finished, guard, [guard] {
            if (guard) {
                guard->hide();
                guard->deleteLater();
            }
        });
        fadeOut->start(QAbstractAnimation::DeleteWhenStopped);
    });
    _imageViewer = viewer;
    viewer->show();
    viewer->raise();
    // The viewer needs the focus to receive key presses.
    viewer->setFocus();
    fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
}

// Tells whether an image lies under the point, whatever its size. A small inline picture answers
// true here although _openVerticalImageAt refuses to open it.
bool EPUBReader::isVerticalImageAt(const QPointF &globalPosition) const
{
    VerticalReaderView *vertical = verticalView();
    if (!vertical)
        return false;
    const auto unit = vertical->hitTestUnit(vertical->mapFromGlobal(globalPosition));
    return unit && unit->isImage();
}

// Returns true when a viewer was opened, so a caller can give the tap another meaning otherwise.
// Without a vertical view it answers false.
bool EPUBReader::_openVerticalImageAt(const QPointF &globalPosition)
{
    VerticalReaderView *vertical = verticalView();
    if (!vertical)
        return false;
    const auto unit = vertical->hitTestUnit(vertical->mapFromGlobal(globalPosition));
    // Small pictures (inline character images) do not open.
    if (!unit || !unit->picture || unit->picture->bytes.isEmpty() || unit->rect.width() < kMinOpenableImageSide ||
        unit->rect.height() < kMinOpenableImageSide)
        return false;
    _handleImageTap(unit->picture->bytes);
    return true;
}
