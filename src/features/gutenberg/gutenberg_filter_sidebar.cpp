/*
 * Shows the controller's filters as a column of fields and passes the user's changes to it. Data
 * goes round in one direction: a field's handler calls a controller setter, the controller emits
 * changed(), and _sync writes the controller's state back into all the fields. The handlers listen
 * to signals of user action (textEdited, activated, clicked), so what _sync sets by code does not
 * return to the controller as a new change. Without a controller the fields are still built, but
 * their handlers do nothing.
 */
#include "features/gutenberg/gutenberg_filter_sidebar.h"

#include "features/gutenberg/gutenberg_filter_controller.h"
#include "catalogues/gutenberg/gutenberg_filter_values.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/filter_sidebar_header.h"
#include "shared/widgets/flow_layout.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

// The list is built on the first call and shared afterwards, so the returned reference stays
// valid. Each entry serves both as a chip's caption and as the text it searches for.
const QStringList &GutenbergFilterSidebar::sampleSearches()
{
    static const QStringList samples = {
        QStringLiteral("Pride and Prejudice"), QStringLiteral("Moby Dick"), QStringLiteral("Frankenstein"),
        QStringLiteral("Alice's Adventures in Wonderland"), QStringLiteral("Jane Austen"),
        QStringLiteral("Mark Twain"), QStringLiteral("Charles Dickens"), QStringLiteral("Sherlock Holmes"),
    };
    return samples;
}

// Ties an editable box to one text filter of the controller through a pair of member functions:
// `set` receives the chosen text and `get` supplies the text shown when the field is not being
// edited. The box owns the FilterAutocomplete handed back in `out`, so the caller must not delete
// it. Both callbacks look at _controller when they run, not when they are made.
QComboBox *GutenbergFilterSidebar::_termBox(const QString &name,
                                            void (GutenbergFilterController::*set)(const QString &),
                                            std::optional<QString> (GutenbergFilterController::*get)() const,
                                            FilterAutocomplete::LabelOf labelOf, FilterAutocomplete **out)
{
    auto *box = new QComboBox(this);
    // Named before the FilterAutocomplete is made, whose constructor derives the names of its
    // buttons from this one.
    box->setObjectName(name);
    *out = new FilterAutocomplete(
        box, std::move(labelOf),
        [this, set](const QString &value) {
            if (_controller)
                (_controller->*set)(value);
        },
        [this, get]() -> std::optional<QString> {
            return _controller ? (_controller->*get)() : std::nullopt;
        });
    return box;
}

GutenbergFilterSidebar::GutenbergFilterSidebar(GutenbergFilterController *controller, QWidget *parent)
    : QWidget(parent)
    , _controller(controller)
{
    setObjectName(QStringLiteral("GutenbergFilterSidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(6);
    const FilterSidebarHeader header = FilterSidebarHeader::addTo(column, this, QStringLiteral("gutenberg"));
    _title = header.title;
    _count = header.count;
    _reset = header.reset;

    column->addWidget(FilterSidebarHeader::sectionLabel(QStringLiteral("SEARCH"), this));
    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("gutenbergSearchField"));
    _search->setClearButtonEnabled(true);
    column->addWidget(_search);

    column->addWidget(FilterSidebarHeader::sectionLabel(QStringLiteral("LANGUAGE"), this));
    _language = new QComboBox(this);
    _language->setObjectName(QStringLiteral("gutenbergLanguage"));
    // This row carries no data. The handler and _sync therefore treat index 0 by itself, as "no
    // language".
    _language->addItem(QStringLiteral("All languages"));
    // Each row shows the label and carries the search value as its data. The handler sends that
    // value on and _sync finds the row by it, so neither depends on the order of the rows.
    for (GutenbergLanguageFilter language : GutenbergFilterController::allLanguages())
        _language->addItem(gutenberg_filter::label(language), gutenberg_filter::searchValue(language));
    column->addWidget(_language);

    column->addWidget(FilterSidebarHeader::sectionLabel(QStringLiteral("CATEGORY"), this));
    // The label function lets typed text match a category's label as well as its value; the
    // bookshelf field below has none and matches on the value alone.
    _category = _termBox(QStringLiteral("gutenbergCategory"), &GutenbergFilterController::setCategoryTerm,
                         &GutenbergFilterController::categoryTerm, &gutenberg_filter::categoryLabel,
                         &_categoryField);
    _category->lineEdit()->setPlaceholderText(QStringLiteral("All categories"));
    column->addWidget(_category);

    column->addWidget(FilterSidebarHeader::sectionLabel(QStringLiteral("BOOKSHELF"), this));
    _bookshelf = _termBox(QStringLiteral("gutenbergBookshelf"), &GutenbergFilterController::setBookshelfTerm,
                          &GutenbergFilterController::bookshelfTerm, {}, &_bookshelfField);
    _bookshelf->lineEdit()->setPlaceholderText(QStringLiteral("All bookshelves"));
    column->addWidget(_bookshelf);

    column->addWidget(FilterSidebarHeader::sectionLabel(QStringLiteral("POPULARITY"), this));
    _downloads = new QComboBox(this);
    _downloads->setObjectName(QStringLiteral("gutenbergDownloads"));
    // No extra first row is needed here, as "any" is itself one of the values. The enumeration is
    // stored as an int so that findData in _sync can compare it and the handler can cast it back.
    for (GutenbergDownloadFilter filter : GutenbergFilterController::allDownloads())
        _downloads->addItem(gutenberg_filter::label(filter), int(filter));
    column->addWidget(_downloads);

    column->addWidget(FilterSidebarHeader::sectionLabel(QStringLiteral("FORMAT"), this));
    _format = new QComboBox(this);
    _format->setObjectName(QStringLiteral("gutenbergFormat"));
    _format->addItem(QStringLiteral("Any format"));
    // The data is the search value, which setFormatTerm recognises, so a chosen row always maps
    // back to its format.
    for (GutenbergFormatFilter format : GutenbergFilterController::allFormats())
        _format->addItem(gutenberg_filter::label(format), gutenberg_filter::searchValue(format));
    column->addWidget(_format);

    // Chips keep their whole titles and wrap, as the catalogue's own
    // samples are of any length.
    auto *samples = new FlowLayout(nullptr, 6, 6);
    for (const QString &sample : sampleSearches()) {
        auto *button = new QPushButton(sample, this);
        button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid palette(mid); border-radius: 14px;"
                                             " padding: 4px 10px; }"));
        connect(button, &QPushButton::clicked, this, [this, sample] {
            if (!_controller)
                return;
            // Setting a sample's text starts no search of its own, so submitSearch must follow,
            // and in this order, or the search would run with the old text. A second click on the
            // same chip leaves the text alone but still searches again.
            _controller->setSearchText(sample);
            _controller->submitSearch();
        });
        samples->addWidget(button);
    }
    column->addSpacing(8);
    column->addLayout(samples);
    column->addStretch(1);

    // Typing passes through the controller and comes back to _sync, which finds the text equal and
    // leaves the field alone.
    connect(_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (_controller)
            _controller->setSearchText(text);
    });
    connect(_search, &QLineEdit::returnPressed, this, [this] {
        if (_controller)
            _controller->submitSearch();
    });
    // Index 0 is "All languages" and is sent as an empty code; other rows send the search value
    // stored with them.
    connect(_language, &QComboBox::activated, this, [this](int index) {
        if (_controller)
            _controller->setLanguageCode(index == 0 ? QString() : _language->itemData(index).toString());
    });
    connect(_downloads, &QComboBox::activated, this, [this](int index) {
        if (_controller)
            _controller->setDownloads(GutenbergDownloadFilter(_downloads->itemData(index).toInt()));
    });
    connect(_format, &QComboBox::activated, this, [this](int index) {
        if (_controller)
            _controller->setFormatTerm(index == 0 ? QString() : _format->itemData(index).toString());
    });
    connect(_reset, &QPushButton::clicked, this, [this] {
        if (_controller)
            _controller->resetFilters();
    });
    if (_controller)
        connect(_controller, &GutenbergFilterController::changed, this, &GutenbergFilterSidebar::_sync);
    _retranslate();
    // changed() tells only of changes after the connection, so the state the controller already
    // has is fetched once by hand.
    _sync();
    // Made after the window's theme took effect (under its style sheet), the
    // sidebar would keep the application palette: take the parent's.
    if (parentWidget())
        setPalette(QPalette());
}

// Runs after each changed() of the controller and refreshes every field, whichever value changed.
// It must not call the controller's setters, or one change would set off another.
void GutenbergFilterSidebar::_sync()
{
    if (!_controller)
        return;
    // setText moves the cursor to the end, which would disturb typing in the middle of the text.
    // The field is written only when the controller's text differs, as after a reset or a click on
    // a sample.
    if (_search->text() != _controller->searchText()) {
        const QSignalBlocker block(_search);
        _search->setText(_controller->searchText());
    }
    const auto language = _controller->language();
    // setCurrentIndex does not emit activated, so the handlers stay quiet. With no language set,
    // row 0 is shown.
    _language->setCurrentIndex(language ? _language->findData(gutenberg_filter::searchValue(*language)) : 0);
    _downloads->setCurrentIndex(_downloads->findData(int(_controller->downloads())));
    const auto format = _controller->format();
    _format->setCurrentIndex(format ? _format->findData(gutenberg_filter::searchValue(*format)) : 0);
    // The options go first: setOptions keeps the field's text as it was, and showCurrent then
    // replaces it with the value in force, unless the user is in the field.
    _categoryField->setOptions(GutenbergFilterController::categoryOptions(_controller->availableCategories()));
    _categoryField->showCurrent();
    // Merging with an empty base cleans the list: {"Poetry", " poetry", ""} becomes {"Poetry"}.
    _bookshelfField->setOptions(GutenbergFilterController::mergeOptions({}, _controller->availableBookshelves()));
    _bookshelfField->showCurrent();
    // Three cases: an ellipsis while loading, even if an earlier count is still held; the count,
    // with 0 shown as a count too; and an empty label when there is none.
    const std::optional<int> count = _controller->resultCount();
    // Said with its noun: a bare number beside "Filters" read as a count of
    // the filters set.
    _count->setText(_controller->isLoading()
                        ? QStringLiteral("…")
                        : count ? AppLocalizations::ofOrEnglish(this).filterSidebarResultCount(*count) : QString());
}

// Without localizations the English texts are used, so the labels are never left blank.
void GutenbergFilterSidebar::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _title->setText(texts ? texts->filtersButton() : QStringLiteral("Filters"));
    _reset->setText(texts ? texts->reset() : QStringLiteral("Reset"));
    _search->setPlaceholderText(texts ? texts->gutenbergSearchHint() : QStringLiteral("Search title or author"));
    for (FilterAutocomplete *field : {_categoryField, _bookshelfField})
        if (field)
            field->retranslate(texts ? texts->clear() : QStringLiteral("Clear"),
                               texts ? texts->gutenbergOpenOptions() : QStringLiteral("Open"));
}

// The texts are looked up with this widget as the argument, so they are fetched again after a move
// to another parent as well as after a change of language.
void GutenbergFilterSidebar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)
        _retranslate();
}
