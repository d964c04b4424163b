/*
 * Lays out one book as a card from its own copy of the data and reports a press of the button
 * through readRequested. The constructor sets the title, author, language, shelf chips and summary
 * once. The button's text and state and the download count are written by _retranslate instead, so
 * construction, setImporting and language changes share one path. The tile does not open the book
 * itself; that is left to whoever receives the signal.
 */
#include "features/gutenberg/presentation/gutenberg_book_tile.h"

#include "catalogues/gutenberg/gutenberg_filter_values.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/flow_layout.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// Plain text format keeps markup in catalogue data from being rendered: a title holding "<b>"
// shows those characters.
QLabel *gutenbergTileLabel(const QString &text, QWidget *parent, const QString &name)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

QString GutenbergBookTile::shelfLabel(const QString &bookshelf)
{
    // Anchored at the start and case-sensitive, so "Old Category: Maps" stays whole. Being static,
    // the pattern is built on the first call and then reused.
    static const QRegularExpression prefix(QStringLiteral("^Category:\\s*"));
    return QString(bookshelf).remove(prefix);
}

GutenbergBookTile::GutenbergBookTile(const GutenbergBook &book, QWidget *parent)
    : QFrame(parent)
    , _book(book)
{
    setObjectName(QStringLiteral("gutenbergBookTile"));
    // The app's card look, which follows the window's theme.
    setProperty("themeRole", QStringLiteral("card"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);

    auto *top = new QHBoxLayout();
    auto *titles = new QVBoxLayout();
    titles->setSpacing(2);
    QLabel *title = gutenbergTileLabel(book.title, this, QStringLiteral("gutenbergTileTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    title->setFont(titleFont);
    titles->addWidget(title);
    titles->addWidget(gutenbergTileLabel(book.authorLabel(), this, QStringLiteral("gutenbergTileAuthor")));
    // The titles take the spare width, so long ones wrap beside the button instead of pushing it
    // out.
    top->addLayout(titles, 1);
    _read = new QPushButton(this);
    _read->setObjectName(QStringLiteral("gutenbergRead"));
    top->addWidget(_read, 0, Qt::AlignTop);
    column->addLayout(top);

    QStringList languages;
    for (const QString &code : book.languages)
        languages << gutenberg_filter::languageLabel(code);
    auto *facts = new QHBoxLayout();
    facts->setSpacing(16);
    // A book without language codes falls back to its own languageLabel(); otherwise the codes'
    // labels are joined, two of them as "A, B".
    QLabel *language = gutenbergTileLabel(languages.isEmpty() ? book.languageLabel() : languages.join(QStringLiteral(", ")),
                                          this, QStringLiteral("gutenbergTileLanguage"));
    language->setForegroundRole(QPalette::PlaceholderText);
    facts->addWidget(language);
    _downloads = gutenbergTileLabel(QString(), this, QStringLiteral("gutenbergTileDownloads"));
    _downloads->setForegroundRole(QPalette::PlaceholderText);
    facts->addWidget(_downloads);
    facts->addStretch(1);
    column->addLayout(facts);

    if (!book.bookshelves.isEmpty()) {
        auto *chips = new QWidget(this);
        auto *flow = new FlowLayout(chips, 6, 6);
        flow->setContentsMargins(0, 0, 0, 0);
        for (const QString &shelf : book.bookshelves) {
            const QString text = shelfLabel(shelf);
            // A shelf that is nothing but the prefix, such as "Category: ", has no text left and
            // gets no chip. It is therefore missing from shelfLabels() too.
            if (text.trimmed().isEmpty())
                continue;
            auto *chip = new QLabel(text, chips);
            chip->setObjectName(QStringLiteral("gutenbergMetaChip"));
            chip->setTextFormat(Qt::PlainText);
            chip->setStyleSheet(QStringLiteral("QLabel { border: 1px solid palette(mid); border-radius: 8px;"
                                               " padding: 1px 8px; }"));
            flow->addWidget(chip);
            _shelves << chip;
        }
        column->addWidget(chips);
    }
    if (!book.summary.trimmed().isEmpty()) {
        QString summary = book.summary.simplified();
        // Whitespace runs are already collapsed here, so the limit counts visible text. A summary
        // of 500 characters keeps its first 320, loses a space at the cut, and ends in the
        // ellipsis: 321 characters at most.
        if (summary.size() > 320)
            summary = summary.left(320).trimmed() + QStringLiteral("…");
        column->addWidget(gutenbergTileLabel(summary, this, QStringLiteral("gutenbergTileSummary")));
    }
    connect(_read, &QPushButton::clicked, this, [this] {
        // Without an EPUB address there is nothing to open.
        if (!_importing && _book.epubUrl())
            emit readRequested(_book);
    });
    // Runs last because it writes to _read and _downloads, which have no text until now.
    _retranslate();
}

QStringList GutenbergBookTile::shelfLabels() const
{
    QStringList out;
    for (const QLabel *label : _shelves)
        out << label->text();
    return out;
}

void GutenbergBookTile::setImporting(bool importing)
{
    if (importing == _importing)
        return;
    _importing = importing;
    _retranslate();
}

void GutenbergBookTile::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _read->setText(_importing ? (texts ? texts->gutenbergImporting() : QStringLiteral("Importing"))
                              : (texts ? texts->gutenbergRead() : QStringLiteral("Read")));
    _read->setEnabled(!_importing);
    // Digits are grouped the English way whatever the interface language: 12345 becomes "12,345".
    const QString count = QLocale(QLocale::English).toString(_book.downloadCount);
    _downloads->setText(texts ? texts->gutenbergDownloads(count) : count + QStringLiteral(" downloads"));
}

void GutenbergBookTile::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // The texts are looked up from this widget, so they are fetched again when it gets another
    // parent as well as when the language changes.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)
        _retranslate();
}
