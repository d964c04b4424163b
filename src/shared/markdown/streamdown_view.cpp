/*
 * Shows streamed markdown in a widget and handles its selection, links, copy buttons, sideways
 * scrolling and pictures. Text goes from setText through a 16 ms throttle to _apply, which updates
 * the Streamdown boxes, lays them out and puts the selection marks back; paintEvent then draws the
 * box tree. _laidOutWidth is the width the boxes were last laid out at, and painting relies on it
 * matching the widget. A selection is two pairs of paragraph index and text offset, not box
 * pointers, so it does not depend on boxes that a rebuild replaces.
 */
#include "shared/markdown/streamdown_view.h"

#include "core/network/http_client.h"
#include "core/theme/app_theme.h"
#include "core/utils/future_watch.h"
#include "core/utils/log_categories.h"
#include "layout/paragraph_box.h"
#include "layout/pre_block_box.h"
#include "layout/table_box.h"
#include "shared/markdown/markdown_column_box.h"
#include "shared/markdown/streamdown.h"
#include "l10n/app_localizations.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QImageReader>
#include <QBuffer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QToolTip>
#include <QShowEvent>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorotask.h>

#include <cmath>

namespace {

// Boxes with their origin in the tree's coordinates, innermost last.
void streamdownBoxesAt(LayoutBox *box, const QPointF &origin, const QPointF &point,
                       std::vector<std::pair<LayoutBox *, QPointF>> &out)
{
    // A box that misses the point ends its whole branch, so a child reaching outside its parent's
    // rectangle is not found there. Child positions are relative to the parent: a child at (10,
    // 20) in a box with origin (0, 100) gets origin (10, 120).
    if (!QRectF(origin, box->size()).contains(point))
        return;
    out.emplace_back(box, origin);
    // Children of paragraphs are inline objects; tables and code blocks
    // scroll, which only the innermost scrollable box needs to know.
    if (box->kind() == LayoutBox::Kind::paragraph)
        return;
    for (const auto &child : box->children())
        streamdownBoxesAt(child.get(), origin + child->position(), point, out);
}

// Runs on a worker thread, so it touches nothing but its own copy of the bytes. A null image means
// refused or undecodable, and the caller treats both as a failed picture.
QImage decodeStreamdownPicture(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A picture that would take more than about 64 MB decoded is refused.
    const QSize size = reader.size();
    // The limit counts pixels at 4 bytes each: 4096 x 4096 is exactly 16 * 1024 * 1024 and passes,
    // one more column is refused. The product is taken in 64 bits so that large dimensions cannot
    // overflow an int.
    if (size.isValid() && qint64(size.width()) * size.height() > 16 * 1024 * 1024)
        return QImage();
    return reader.read();
}

} // namespace

StreamdownView::StreamdownView(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    // Without tracking, moves would arrive only while a button is down, and the cursor could not
    // change over links and copy buttons.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Spelled out instead of calling currentStyle, which is virtual: an override in a subclass is
    // not reachable from this constructor. showEvent compares with currentStyle later and restyles
    // if they differ.
    _streamdown = std::make_unique<Streamdown>(StreamdownStyle::fromTheme(AppTheme::of(this), font()), _math);
    _streamdown->setRelayoutCallback([this] {
        _laidOutWidth = -1;
        _relayout();
    });
    _streamdown->setPictureRequest([this](const QUrl &url) { _fetchPicture(url); });
}

StreamdownView::~StreamdownView() = default;

// Prefers the source given from outside and otherwise creates the system one on first use. The
// const_cast is there because this lazy creation happens in a const method.
TimerSource &StreamdownView::_timers() const
{
    if (_timerSource)
        return *_timerSource;
    auto *self = const_cast<StreamdownView *>(this);
    if (!self->_ownTimers)
        self->_ownTimers = std::make_unique<SystemTimerSource>();
    return *self->_ownTimers;
}

void StreamdownView::setTimerSource(TimerSource *timers)
{
    _throttle.reset();
    _copiedTimer.reset();
    _timerSource = timers;
}

void StreamdownView::setPictureClient(std::shared_ptr<HttpClient> client)
{
    _pictureClient = std::move(client);
}

void StreamdownView::setMath(bool math)
{
    _math = math;
    _streamdown->setMath(math);
    _laidOutWidth = -1;
    _relayout();
}

StreamdownStyle StreamdownView::currentStyle() const
{
    return StreamdownStyle::fromTheme(AppTheme::of(this), font());
}

// Draws at once when no throttle is running, otherwise only remembers the text. With texts at 0, 5
// and 10 ms, the first is drawn immediately, the second is overwritten by the third, and the third
// is drawn at 16 ms. That late draw goes through setText again and so opens a new 16 ms window.
void StreamdownView::setText(const QString &text)
{
    // Stored before the throttle check, so text() answers with the newest text even while it is
    // still waiting.
    _pendingText = text;
    if (_throttle && _throttle->isActive()) {
        _hasPending = true;
        return;
    }
    _apply(text);
    // Texts that come within the next 16 ms wait for the end of it.
    _throttle = _timers().startSingleShot(std::chrono::milliseconds(kUpdateIntervalMillis), [this] {
        if (!_hasPending)
            return;
        _hasPending = false;
        const QString next = _pendingText;
        _throttle.reset();
        setText(next);
    });
}

// Dropping the throttle along with the wait means the next setText is drawn at once. With nothing
// waiting, a running throttle is left alone.
void StreamdownView::flush()
{
    if (!_hasPending)
        return;
    _hasPending = false;
    _throttle.reset();
    _apply(_pendingText);
}

void StreamdownView::_apply(const QString &text)
{
    // An unchanged document needs no layout and no repaint.
    if (!_streamdown->setText(text))
        return;
    // A rebuilt code block may have been the copied one.
    if (_copiedBox) {
        bool alive = false;
        // The search compares addresses only and never reads through _copiedBox, because that box
        // may already have been destroyed by the update.
        std::function<void(LayoutBox *)> find = [&](LayoutBox *box) {
            if (box == _copiedBox)
                alive = true;
            for (const auto &child : box->children())
                find(child.get());
        };
        find(&_streamdown->root());
        if (!alive) {
            _copiedBox = nullptr;
            _copiedTimer.reset();
        }
    }
    const int paragraphs = int(_streamdown->paragraphs().size());
    if (_anchor && _anchor->paragraph >= paragraphs)
        clearSelection();
    _relayout();
    // Paragraphs that were just rebuilt carry no marks, so the selection has to be painted onto
    // them again.
    _applySelectionMarks();
}

// Lays the boxes out at the widget's current width and announces a new height only when the
// rounded value really differs, which keeps parent layouts quiet while text streams into the same
// last line.
void StreamdownView::_relayout()
{
    // A widget that has no width yet is laid out at 1 px rather than 0.
    const qreal width = std::max(1, this->width());
    _streamdown->layout(width);
    // Set before updateGeometry and the signal, so a listener that asks for heightForWidth at this
    // width gets its answer without another layout.
    _laidOutWidth = width;
    // Rounded up so the last line is not cut off: 100.2 becomes 101.
    const int height = int(std::ceil(_streamdown->height()));
    if (height != _laidOutHeight) {
        _laidOutHeight = height;
        updateGeometry();
        emit contentHeightChanged(height);
    }
    update();
}

// Measures by really laying out the shared boxes, since there is no separate measuring pass. Asked
// for 320 while drawn at 400, it lays out at 320, reads the height and lays out at 400 again;
// otherwise painting and hit testing would work on positions meant for the other width.
int StreamdownView::heightForWidth(int width) const
{
    if (width <= 0)
        return 0;
    if (qreal(width) != _laidOutWidth) {
        _streamdown->layout(width);
        const int height = int(std::ceil(_streamdown->height()));
        // Back to the drawn width.
        if (_laidOutWidth > 0)
            _streamdown->layout(_laidOutWidth);
        return height;
    }
    return int(std::ceil(_streamdown->height()));
}

QSize StreamdownView::sizeHint() const
{
    // Before the widget has a width, 400 px stands in so that a height can be worked out.
    const int width = this->width() > 0 ? this->width() : 400;
    return QSize(width, heightForWidth(width));
}

QSize StreamdownView::minimumSizeHint() const
{
    return QSize(0, 0);
}

void StreamdownView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A change of height alone leaves the boxes as they are. This also ends the cycle in which a
    // new content height makes the parent resize the view.
    if (qreal(width()) != _laidOutWidth)
        _relayout();
}

void StreamdownView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::StyleChange)
        _restyle();
}

void StreamdownView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A view made before it joined its window drew with the light look.
    const StreamdownStyle now = currentStyle();
    const StreamdownStyle &drawn = _streamdown->style();
    if (now.dark != drawn.dark || now.text != drawn.text || now.primary != drawn.primary || now.font != drawn.font)
        _restyle();
}

void StreamdownView::_restyle()
{
    // Every box is built again: the copied button goes with its block.
    _copiedBox = nullptr;
    _copiedTimer.reset();
    _streamdown->setStyle(currentStyle());
    _laidOutWidth = -1;
    _relayout();
    // The new boxes start without marks, while the stored indexes and offsets still describe the
    // same text.
    _applySelectionMarks();
}

void StreamdownView::paintEvent(QPaintEvent *event)
{
    // A last check before drawing, for a width that changed without a layout having followed.
    if (qreal(width()) != _laidOutWidth)
        _relayout();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    _streamdown->root().paint(&painter, QPointF(0, 0), QRectF(event->rect()));
}

// --- selection ---------------------------------------------------------------

std::optional<StreamdownView::TextPosition> StreamdownView::_positionAt(const QPointF &point) const
{
    const QList<ParagraphBox *> paragraphs = _streamdown->paragraphs();
    if (paragraphs.isEmpty())
        return std::nullopt;
    const LayoutBox &rootBox = _streamdown->root();
    // The precise case: the point hits a paragraph with a node id, and the id is turned into its
    // index in document order. A hit without an id, such as a list marker, falls through to the
    // nearest paragraph below.
    if (auto hit = rootBox.hitTest(point); hit && !hit->nodeId.isEmpty()) {
        for (int i = 0; i < paragraphs.size(); ++i) {
            if (paragraphs[i]->nodeId() != hit->nodeId)
                continue;
            // Past the middle of the character hit, the position is after it.
            int offset = hit->offset;
            // The character's own rectangle decides the side. If character 4 spans x 30 to 40, a
            // point at x 33 gives offset 4 and one at x 37 gives offset 5. The size check keeps
            // the offset from passing the end of the text.
            const QList<QRectF> glyph = rootBox.rangeRects(hit->nodeId, offset, offset + 1);
            if (!glyph.isEmpty() && point.x() > glyph.front().center().x() &&
                offset < int(paragraphs[i]->paragraphText().size()))
                ++offset;
            return TextPosition{i, offset};
        }
    }
    // Between blocks: the paragraph nearest above or below the point.
    int best = -1;
    qreal bestDistance = 0;
    bool after = false;
    for (int i = 0; i < paragraphs.size(); ++i) {
        const auto rect = rootBox.nodeRect(paragraphs[i]->nodeId());
        if (!rect)
            continue;
        // The distance is vertical only and is 0 when the point is level with the paragraph. Then
        // the half of the paragraph the point lies in chooses between its start and its end.
        qreal distance = 0;
        bool past = false;
        if (point.y() < rect->top())
            distance = rect->top() - point.y();
        else if (point.y() > rect->bottom()) {
            distance = point.y() - rect->bottom();
            past = true;
        } else {
            past = point.x() > rect->center().x();
        }
        // Strictly smaller, so of several paragraphs at the same distance the first in document
        // order wins.
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
            after = past;
        }
    }
    if (best < 0)
        return std::nullopt;
    // Below a paragraph or in its right half means the end of its text, otherwise its start. A
    // drag that ends in the gap under a block therefore takes in the whole block.
    return TextPosition{best, after ? int(paragraphs[best]->paragraphText().size()) : 0};
}

bool StreamdownView::hasSelection() const
{
    // Anchor and focus at the same position are a bare caret left by a click, which does not count
    // as a selection.
    return _anchor && _focus && !(*_anchor == *_focus);
}

void StreamdownView::clearSelection()
{
    // Read before the reset, so the signal is sent only when there was something to clear.
    const bool had = hasSelection();
    _anchor.reset();
    _focus.reset();
    _applySelectionMarks();
    if (had)
        emit selectionChanged();
}

void StreamdownView::selectAll()
{
    const QList<ParagraphBox *> paragraphs = _streamdown->paragraphs();
    if (paragraphs.isEmpty())
        return;
    _anchor = TextPosition{0, 0};
    _focus = TextPosition{int(paragraphs.size()) - 1, int(paragraphs.back()->paragraphText().size())};
    _applySelectionMarks();
    emit selectionChanged();
}

QString StreamdownView::selectedText() const
{
    if (!hasSelection())
        return QString();
    const QList<ParagraphBox *> paragraphs = _streamdown->paragraphs();
    // The focus lies before the anchor after a backward drag, so the two are put in document order
    // first.
    const TextPosition from = std::min(*_anchor, *_focus);
    const TextPosition to = std::max(*_anchor, *_focus);
    QStringList parts;
    for (int i = from.paragraph; i <= to.paragraph && i < paragraphs.size(); ++i) {
        // The offsets were measured in paragraphText, so plainText has to keep every character at
        // the same index. With "Hello" and "big world" selected from offset 2 of the first to
        // offset 3 of the second, the parts are "llo" and "big".
        const QString text = Streamdown::plainText(*paragraphs[i]);
        const int start = i == from.paragraph ? from.offset : 0;
        const int end = i == to.paragraph ? to.offset : int(text.size());
        parts << text.mid(start, std::max(0, end - start));
    }
    return parts.join(QLatin1Char('\n'));
}

void StreamdownView::copySelection() const
{
    if (!hasSelection())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(selectedText());
}

// Makes the marks match the anchor and focus: paragraphs outside the range lose theirs, the first
// is marked from its offset, the last up to its offset, and those between in full. Whoever changes
// the selection or rebuilds boxes has to call this.
void StreamdownView::_applySelectionMarks()
{
    const QList<ParagraphBox *> paragraphs = _streamdown->paragraphs();
    std::optional<TextPosition> from;
    std::optional<TextPosition> to;
    if (hasSelection()) {
        from = std::min(*_anchor, *_focus);
        to = std::max(*_anchor, *_focus);
    }
    const QColor color = palette().color(QPalette::Highlight).isValid()
                             ? palette().color(QPalette::Highlight)
                             : _streamdown->style().selection;
    for (int i = 0; i < paragraphs.size(); ++i) {
        ParagraphBox *paragraph = paragraphs[i];
        if (!from || i < from->paragraph || i > to->paragraph) {
            if (!paragraph->marks().isEmpty())
                paragraph->setMarks({});
            continue;
        }
        LayoutMark mark;
        mark.id = QStringLiteral("-1");
        mark.start = i == from->paragraph ? from->offset : 0;
        mark.end = i == to->paragraph ? to->offset : 999999;
        QColor fill = color;
        // Caps the opacity so that text stays readable under the mark: an opaque highlight becomes
        // 0.45, one at 0.3 stays as it is.
        fill.setAlphaF(std::min<float>(fill.alphaF(), 0.45f));
        mark.color = fill;
        paragraph->setMarks({mark});
    }
    update();
}

// --- pointer and keys -----------------------------------------------------

PreBlockBox *StreamdownView::_preBlockWithButtonAt(const QPointF &point) const
{
    std::vector<std::pair<LayoutBox *, QPointF>> path;
    LayoutBox *root = &_streamdown->root();
    streamdownBoxesAt(root, QPointF(0, 0), point, path);
    // Walked from the innermost box outwards. The first code block met decides, even when the
    // point is beside its button.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if (it->first->kind() == LayoutBox::Kind::preBlock) {
            auto *pre = static_cast<PreBlockBox *>(it->first);
            // The button's rectangle is in the block's own coordinates and is moved by the block's
            // origin to compare it with the point.
            if (pre->copyButtonRect().translated(it->second).contains(point))
                return pre;
            return nullptr;
        }
    }
    return nullptr;
}

LayoutBox *StreamdownView::_scrollableAt(const QPointF &point) const
{
    std::vector<std::pair<LayoutBox *, QPointF>> path;
    LayoutBox *root = &_streamdown->root();
    streamdownBoxesAt(root, QPointF(0, 0), point, path);
    // Also from the inside out, so a code block nested in another scrollable box is the one that
    // scrolls.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const LayoutBox::Kind kind = it->first->kind();
        if (kind == LayoutBox::Kind::preBlock || kind == LayoutBox::Kind::table)
            return it->first;
    }
    return nullptr;
}

void StreamdownView::tapCopyButton(PreBlockBox *box)
{
    if (!box)
        return;
    // Only one block shows the copied state at a time, because a single pointer and a single timer
    // track it.
    if (_copiedBox && _copiedBox != box)
        _copiedBox->setCopiedShown(false);
    box->copyToClipboard();
    box->setCopiedShown(true);
    _copiedBox = box;
    // A second tap starts the two seconds again.
    _copiedTimer = _timers().startSingleShot(std::chrono::milliseconds(kCopiedMillis), [this] {
        if (_copiedBox)
            _copiedBox->setCopiedShown(false);
        _copiedBox = nullptr;
        update();
    });
    update();
}

void StreamdownView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF point = event->position();
    _pressPoint = point;
    _pressLink.clear();
    // The button is tested before links and text, and the early return leaves the selection
    // untouched, so a copy does not cost the reader what was selected.
    if (PreBlockBox *pre = _preBlockWithButtonAt(point)) {
        tapCopyButton(pre);
        return;
    }
    const LayoutBox &root = _streamdown->root();
    // The link is only remembered here. Whether this is a tap or the start of a drag is known at
    // release.
    if (auto hit = root.hitTest(point); hit && hit->target == LayoutHitTarget::link)
        _pressLink = hit->linkHref;
    const auto position = _positionAt(point);
    // Shift keeps the old anchor and moves just the focus, extending the selection. In other cases
    // both are set to the same place, which also clears the old selection; with no paragraphs both
    // become empty.
    if (event->modifiers() & Qt::ShiftModifier && _anchor && position) {
        _focus = position;
    } else {
        _anchor = position;
        _focus = position;
    }
    _dragging = true;
    _applySelectionMarks();
    emit selectionChanged();
}

void StreamdownView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = event->position();
    const LayoutBox &root = _streamdown->root();
    const auto hit = root.hitTest(point);
    const bool overLink = hit && hit->target == LayoutHitTarget::link;
    // Runs for moves without a button too, so the cursor is right before any press.
    setCursor(overLink || _preBlockWithButtonAt(point) ? Qt::PointingHandCursor : Qt::IBeamCursor);
    if (!_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    // Moves within the same character position change nothing and send no signal.
    if (const auto position = _positionAt(point); position && !(_focus && *_focus == *position)) {
        _focus = position;
        if (!_anchor)
            _anchor = position;
        _applySelectionMarks();
        emit selectionChanged();
    }
}

void StreamdownView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    _dragging = false;
    // The distance is across plus down: 2 px right and 2 px down is 4 and still a tap, 3 and 2 is
    // 5 and a drag. Dragging across a link therefore selects its text and does not open it.
    const bool moved = (event->position() - _pressPoint).manhattanLength() > 4;
    if (!_pressLink.isEmpty() && !moved) {
        const QString href = _pressLink;
        _pressLink.clear();
        // The press has set a caret in the link's text, which goes away before listeners hear of
        // the tap.
        clearSelection();
        // A link whose address does not parse does nothing.
        const QUrl url(href, QUrl::StrictMode);
        // A relative address such as "page.html" can be valid but has no scheme, so it is not
        // passed on.
        if (url.isValid() && !url.scheme().isEmpty())
            emit anchorClicked(url);
        else
            qCInfo(lcAi) << "StreamdownView: a link that does not parse was tapped";
        return;
    }
    _pressLink.clear();
    if (!hasSelection() && !moved)
        event->ignore(); // a plain tap: the screen around may act on it
}

// Selects the word around the position by Unicode word boundaries. In "hello world" offset 7 lies
// inside the second word: the boundary before it is 6 and the one after it is 11, which selects
// "world".
void StreamdownView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const auto position = _positionAt(event->position());
    if (!position)
        return;
    const QList<ParagraphBox *> paragraphs = _streamdown->paragraphs();
    const QString text = paragraphs[position->paragraph]->paragraphText();
    if (text.isEmpty())
        return;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    const int at = std::clamp(position->offset, 0, int(text.size()));
    finder.setPosition(at);
    // At the very start of a word the position itself is the start; stepping back from there would
    // take in the space or word before it.
    int start = finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                    ? at
                    : int(finder.toPreviousBoundary());
    // The search for the start may have moved the finder, so it goes back to the same position
    // before looking for the end.
    finder.setPosition(at);
    int end = int(finder.toNextBoundary());
    if (start < 0)
        start = 0;
    if (end < 0 || end <= start)
        end = std::min(int(text.size()), start + 1);
    _anchor = TextPosition{position->paragraph, start};
    _focus = TextPosition{position->paragraph, end};
    _dragging = false;
    _applySelectionMarks();
    emit selectionChanged();
}

void StreamdownView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void StreamdownView::wheelEvent(QWheelEvent *event)
{
    QPoint delta = event->angleDelta();
    qreal dx = delta.x();
    // Shift turns a vertical wheel into a sideways one, for mice that have no horizontal wheel.
    if (dx == 0 && (event->modifiers() & Qt::ShiftModifier))
        dx = delta.y();
    LayoutBox *box = dx != 0 ? _scrollableAt(event->position()) : nullptr;
    // With no sideways movement, or nothing scrollable under the pointer, the event is ignored so
    // that the screen around can scroll.
    if (!box) {
        event->ignore();
        return;
    }
    // One wheel notch is 120 units and moves 48 px. The sign is turned, so a delta of -120 raises
    // the offset by 48.
    const qreal step = -dx / 120.0 * 48;
    if (box->kind() == LayoutBox::Kind::table) {
        auto *table = static_cast<TableBox *>(box);
        const qreal before = table->horizontalOffset();
        table->setHorizontalOffset(before + step);
        // An offset that did not move means the box is at its edge or fits its width, so the wheel
        // is handed on to the parent.
        if (table->horizontalOffset() == before) {
            event->ignore();
            return;
        }
    } else {
        auto *pre = static_cast<PreBlockBox *>(box);
        const qreal before = pre->horizontalOffset();
        pre->setHorizontalOffset(before + step);
        if (pre->horizontalOffset() == before) {
            event->ignore();
            return;
        }
    }
    event->accept();
    update();
}

bool StreamdownView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // Only copy buttons have a tooltip, and its text follows the block's copied state.
        // Elsewhere a tooltip still showing is hidden.
        if (PreBlockBox *pre = _preBlockWithButtonAt(help->pos())) {
            const AppLocalizations *texts = AppLocalizations::of(this);
            QString tip;
            if (pre->isCopied())
                tip = texts ? texts->aiCopied() : QStringLiteral("Copied");
            else
                tip = texts ? texts->menuCopy() : QStringLiteral("Copy");
            QToolTip::showText(help->globalPos(), tip, this);
            return true;
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

// --- pictures ----------------------------------------------------------------

void StreamdownView::_fetchPicture(const QUrl &url)
{
    // Downloads a picture in a coroutine, decodes it on a worker thread and reports back to
    // Streamdown by address. Except when the view is gone, each path ends in either pictureArrived
    // or pictureFailed.
    std::shared_ptr<HttpClient> client = pictureClient();
    // The failure is queued so that it reaches Streamdown from the event loop, after the call that
    // asked for the picture has returned.
    if (!client) {
        // Nowhere to fetch from: the alt text stays.
        QMetaObject::invokeMethod(this, [this, url] { _streamdown->pictureFailed(url); }, Qt::QueuedConnection);
        return;
    }
    QPointer<StreamdownView> self(this);
    // The lambda captures nothing and takes all it needs as parameters: parameters are kept in the
    // coroutine's frame, while captures would vanish with the temporary lambda at the first
    // suspension.
    [](QPointer<StreamdownView> self, std::shared_ptr<HttpClient> client, QUrl url) -> QCoro::Task<void> {
        QByteArray body;
        bool ok = false;
        try {
            HttpRequest request;
            request.url = url;
            request.timeout = std::chrono::milliseconds(kPictureTimeoutMillis);
            std::unique_ptr<HttpStreamedResponse> response = co_await client->send(std::move(request));
            // The view can be destroyed during any co_await, so the guard is checked after each
            // one before going on.
            if (!self)
                co_return;
            if (response && response->statusCode() >= 200 && response->statusCode() < 300) {
                ok = true;
                while (true) {
                    std::optional<QByteArray> chunk = co_await response->readChunk();
                    if (!self)
                        co_return;
                    // An empty optional marks the end of the body; an empty chunk would not end
                    // the loop.
                    if (!chunk)
                        break;
                    body += *chunk;
                    // Checked per chunk, so an oversized picture stops the download early instead
                    // of being read to its end.
                    if (body.size() > kPictureMaxBytes) {
                        ok = false;
                        qCInfo(lcAi) << "StreamdownView: a picture over 10 MB was left out";
                        break;
                    }
                }
            }
        } catch (const std::exception &error) {
            qCInfo(lcAi) << "StreamdownView: a picture failed to load:" << error.what();
            ok = false;
        }
        if (!self)
            co_return;
        if (!ok) {
            self->_streamdown->pictureFailed(url);
            co_return;
        }
        // Decoding a large picture would hold up the interface, so it runs in the thread pool. The
        // view may go away meanwhile, hence the second check of the guard in the callback.
        watchFuture(self.data(), QtConcurrent::run(decodeStreamdownPicture, body), [self, url](const QImage &image) {
            if (!self)
                return;
            if (image.isNull())
                self->_streamdown->pictureFailed(url);
            else
                self->_streamdown->pictureArrived(url, image);
        });
    }(self, std::move(client), url);
}
