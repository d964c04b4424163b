/*
 * Draws one mention as a small card, with a bold heading above a body that is a spinner, a note or
 * the text around the mention. _show() alone chooses the body: the constructor runs it once, and
 * the loader's resolved signal runs it again for a tile that is still waiting. The flag _loading
 * links the two passes, since it lets the signal through and tells the second pass to announce the
 * new height.
 */
#include "features/book_mentions/book_mention_occurrence_tile.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/book_mentions/book_mention_context_loader.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/progress_spinner.h"
#include "shared/widgets/scheme_colors.h"

#include <QFileInfo>
#include <QLabel>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// Escapes before it inserts the line breaks; the other order would turn the inserted break tags
// into visible text.
QString occurrenceTileHtml(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

} // namespace

BookMentionOccurrenceTile::BookMentionOccurrenceTile(BookMentionOccurrence occurrence, BookMentionContextLoader *loader,
                                                     QWidget *parent)
    : QFrame(parent)
    , _occurrence(std::move(occurrence))
    , _loader(loader)
{
    setObjectName(QStringLiteral("bookMentionOccurrenceTile"));
    // The selector needs the object name set above. It also keeps the background off the heading,
    // because QLabel is itself a QFrame and a plain QFrame rule would reach it.
    ThemedStyle::set(this, QStringLiteral("QFrame#bookMentionOccurrenceTile { background: {onSurface/0.05};"
                                          " border-radius: 8px; }"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(8, 6, 8, 6);
    _layout->setSpacing(3);
    _heading = new QLabel(this);
    _heading->setObjectName(QStringLiteral("occurrenceTileHeading"));
    _heading->setWordWrap(true);
    ThemedStyle::set(_heading, QStringLiteral("color: {onSurface}; font-size: 12px; font-weight: bold;"));
    _layout->addWidget(_heading);
    if (_loader) {
        // The loader is shared, so its signal also arrives for other mentions; the key picks out
        // this one. The _loading test leaves a tile alone that already shows its context if the
        // key is reported again.
        const QString key = _occurrence.key();
        connect(_loader, &BookMentionContextLoader::resolved, this, [this, key](const QString &resolvedKey) {
            if (resolvedKey == key && _loading)
                _show();
        });
    }
    _show();
}

QString BookMentionOccurrenceTile::headingFor(const BookMentionOccurrence &occurrence,
                                             const std::optional<QString> &chapterTitle)
{
    if (!chapterTitle)
        return occurrence.book.title;
    return occurrence.book.title + QStringLiteral(" · ") + *chapterTitle;
}

QString BookMentionOccurrenceTile::headingText() const
{
    return _heading->text();
}

QString BookMentionOccurrenceTile::contextText() const
{
    const auto *label = qobject_cast<const QLabel *>(_body);
    if (!label)
        return {};
    // Parsing the rich text as a document drops the bold tag and turns the escapes back into
    // characters; the note is plain text and is returned as it stands.
    if (label->textFormat() != Qt::RichText)
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

void BookMentionOccurrenceTile::_show()
{
    if (_body) {
        // Hidden at once because deleteLater() waits for the event loop, and until then the old
        // body would take up room in the layout beside the new one.
        _body->hide();
        _body->deleteLater();
        _body = nullptr;
    }
    const ColorScheme colors = AppTheme::of(parentWidget() ? parentWidget() : this).colorScheme;
    const bool known = _loader && _loader->hasResolved(_occurrence.book, _occurrence.chapterPath, _occurrence.record);
    std::optional<QString> chapter = _loader ? _loader->chapterTitleFor(_occurrence.book, _occurrence.chapterPath)
                                             : std::nullopt;
    // A mention whose context was settled without opening its book.
    if (!chapter && (!_loader || known))
        chapter = QFileInfo(_occurrence.chapterPath).completeBaseName();
    _heading->setText(headingFor(_occurrence, chapter));
    if (_loader && !known) {
        // Set before the load is requested, because the resolved handler does nothing while this
        // is false.
        _loading = true;
        auto *spinner = new ProgressSpinner(14, colors.primary, this);
        spinner->setObjectName(QStringLiteral("occurrenceTileSpinner"));
        _body = spinner;
        _layout->addWidget(spinner, 0, Qt::AlignLeft);
        // The loader shares a load that already runs for this mention.
        _loader->contextFor(_occurrence.book, _occurrence.chapterPath, _occurrence.record);
        return;
    }
    // Remembered before it is cleared: only a spinner giving way to text emits contextShown, so a
    // tile whose context is already known in the constructor stays silent.
    const bool wasLoading = _loading;
    _loading = false;
    const std::optional<QString> context =
        _loader ? _loader->peekContextFor(_occurrence.book, _occurrence.chapterPath, _occurrence.record) : std::nullopt;
    auto *label = new QLabel(this);
    label->setObjectName(QStringLiteral("occurrenceTileContext"));
    label->setWordWrap(true);
    if (!context) {
        const AppLocalizations *texts = AppLocalizations::of(this);
        label->setTextFormat(Qt::PlainText);
        label->setText(texts ? texts->bookConnectionsContextUnavailable()
                             : QStringLiteral("Context unavailable — book file is not on this device."));
        ThemedStyle::set(label, QStringLiteral("color: {onSurfaceVariant}; font-size: 12px; font-style: italic;"));
        _emphasised.clear();
    } else {
        // The three parts are escaped one by one, which leaves the bold tag and the line breaks as
        // the only markup, whatever the book's text contains.
        const BookMentionContextLoader::MarkedContext marked = BookMentionContextLoader::splitTarget(*context);
        _emphasised = marked.target;
        label->setTextFormat(Qt::RichText);
        label->setText(occurrenceTileHtml(marked.before)
                       + QStringLiteral("<b style=\"color:%1\">").arg(colors.primary.name())
                       + occurrenceTileHtml(marked.target) + QStringLiteral("</b>") + occurrenceTileHtml(marked.after));
        ThemedStyle::set(label, QStringLiteral("color: {onSurface}; font-size: 12px;"));
    }
    _body = label;
    _layout->addWidget(label);
    if (wasLoading)
        emit contextShown();
}
