/*
 * Shows the shared controller's filter values as rows of chips and turns taps and typing into
 * calls on that controller. The constructor builds five rows whose order the rest of the code
 * relies on when it indexes _rows. Tap handlers just set values; the marking of chips happens in
 * _sync, which runs once at construction and again when the controller emits changed. The
 * bookshelf row follows the catalogue's options and can be rebuilt at that point, while the other
 * rows keep the chips they were built with.
 */
#include "features/gutenberg/presentation/gutenberg_filter_panel.h"

#include "features/gutenberg/gutenberg_filter_controller.h"
#include "catalogues/gutenberg/gutenberg_filter_values.h"
#include "features/gutenberg/presentation/gutenberg_book_tile.h"
#include "features/gutenberg/presentation/gutenberg_screen.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/compact_filter_chip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The categories offered as chips, as search values in display order. The constructor and _sync
// both read this list, so the chip at position i stands for entry i - 1, after "All categories".
const QStringList &gutenbergPanelCategories()
{
    static const QStringList categories = [] {
        QStringList out;
        for (auto category : {GutenbergCategoryFilter::classics, GutenbergCategoryFilter::fiction,
                              GutenbergCategoryFilter::adventure, GutenbergCategoryFilter::romance,
                              GutenbergCategoryFilter::scienceFiction, GutenbergCategoryFilter::history,
                              GutenbergCategoryFilter::philosophy, GutenbergCategoryFilter::religion})
            out << gutenberg_filter::searchValue(category);
        return out;
    }();
    return categories;
}

} // namespace

GutenbergFilterPanel::GutenbergFilterPanel(GutenbergFilterController *controller, QWidget *parent)
    : QWidget(parent)
    , _controller(controller)
{
    setObjectName(QStringLiteral("gutenbergFilterPanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(4);
    auto *top = new QHBoxLayout();
    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("gutenbergPanelSearch"));
    _search->setClearButtonEnabled(true);
    _reset = new QPushButton(this);
    _reset->setObjectName(QStringLiteral("gutenbergPanelReset"));
    top->addWidget(_search, 1);
    top->addWidget(_reset);
    column->addLayout(top);

    // Room for the five rows below, so that adding one does not move the rows already there and
    // break references to them.
    _rows.reserve(5);
    // Rows scroll sideways; their height is one chip's and the scroll bar's.
    const int rowHeight = CompactFilterChip(QStringLiteral("Ag")).sizeHint().height() + 4
                          + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The order matters: language is _rows[0], category 1, bookshelf 2, downloads 3 and format 4,
    // both below and in _sync.
    for (const QString &name : {QStringLiteral("language"), QStringLiteral("category"), QStringLiteral("bookshelf"),
                                QStringLiteral("downloads"), QStringLiteral("format")}) {
        ChipRow &row = _addRow(name);
        auto *scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        auto *strip = new QWidget(scroll);
        row.layout = new QHBoxLayout(strip);
        row.layout->setContentsMargins(0, 2, 0, 2);
        row.layout->setSpacing(6);
        // This stretch stays the last item of the row and keeps the chips to the left; _addChip
        // inserts in front of it.
        row.layout->addStretch(1);
        scroll->setWidget(strip);
        scroll->setFixedHeight(rowHeight);
        column->addWidget(scroll);
    }

    ChipRow &languages = _rows[0];
    // The handlers use _controller without a test because _addChip wraps them in one.
    _addChip(languages, QStringLiteral("All languages"), [this] { _controller->setLanguage(std::nullopt); });
    for (GutenbergLanguageFilter language : GutenbergFilterController::allLanguages())
        _addChip(languages, gutenberg_filter::label(language), [this, language] {
            // Tapping the chosen language again clears it; tapping another one replaces it. The
            // category, bookshelf and format chips toggle in the same way.
            _controller->setLanguage(_controller->language() == language ? std::nullopt
                                                                         : std::optional(language));
        });
    ChipRow &categories = _rows[1];
    _addChip(categories, QStringLiteral("All categories"), [this] { _controller->setCategoryTerm(QString()); });
    for (const QString &value : gutenbergPanelCategories())
        _addChip(categories, gutenberg_filter::categoryLabel(value), [this, value] {
            _controller->setCategoryTerm(_controller->categoryTerm() == value ? QString() : value);
        });
    _rebuildBookshelves();
    ChipRow &downloads = _rows[3];
    // There is no "All" chip in this row, and tapping the chosen one sets it again instead of
    // clearing it.
    for (GutenbergDownloadFilter filter : GutenbergFilterController::allDownloads())
        _addChip(downloads, gutenberg_filter::label(filter), [this, filter] { _controller->setDownloads(filter); });
    ChipRow &formats = _rows[4];
    _addChip(formats, QStringLiteral("Any format"), [this] { _controller->setFormat(std::nullopt); });
    for (GutenbergFormatFilter format : GutenbergFilterController::allFormats())
        _addChip(formats, gutenberg_filter::label(format), [this, format] {
            _controller->setFormat(_controller->format() == format ? std::nullopt : std::optional(format));
        });

    // textEdited is emitted for the user's edits but not for setText(), so the text that _sync
    // writes does not come back to the controller.
    connect(_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (_controller)
            _controller->setSearchText(text);
    });
    connect(_search, &QLineEdit::returnPressed, this, [this] {
        if (_controller)
            _controller->submitSearch();
    });
    connect(_reset, &QPushButton::clicked, this, [this] {
        if (_controller)
            _controller->resetFilters();
    });
    if (_controller)
        connect(_controller, &GutenbergFilterController::changed, this, &GutenbergFilterPanel::_sync);
    _retranslate();
    // Needs the rows, chips and search field in place, hence the last step.
    _sync();
}

// The reference stays valid only while _rows does not reallocate, which the constructor's reserve
// ensures for its five rows.
GutenbergFilterPanel::ChipRow &GutenbergFilterPanel::_addRow(const QString &name)
{
    _rows.push_back(ChipRow{name, nullptr, {}});
    return _rows.back();
}

CompactFilterChip *GutenbergFilterPanel::_addChip(ChipRow &row, const QString &label, std::function<void()> onTap)
{
    auto *chip = new CompactFilterChip(label, false, true, row.layout->parentWidget());
    chip->setObjectName(QStringLiteral("gutenbergChip_") + row.name);
    // A chip can outlive the controller, so the guarded pointer is tested at the time of the tap.
    // After that the tap does nothing.
    connect(chip, &CompactFilterChip::tapped, this, [this, onTap = std::move(onTap)] {
        if (_controller)
            onTap();
    });
    // The last item is the stretch: an empty row counts 1 and the chip goes to index 0, a row with
    // three chips counts 4 and it goes to index 3.
    row.layout->insertWidget(row.layout->count() - 1, chip);
    GutenbergScreen::adoptParentPalette(chip);
    row.chips.push_back(chip);
    return chip;
}

// Brings the bookshelf row in line with the catalogue's options, of which at most the first
// bookshelfChips are kept. Without a controller the row holds just "All bookshelves".
void GutenbergFilterPanel::_rebuildBookshelves()
{
    const QStringList available =
        _controller ? GutenbergFilterController::mergeOptions({}, _controller->availableBookshelves()).mid(0, bookshelfChips)
                    : QStringList();
    ChipRow &row = _rows[2];
    // An unchanged list keeps its chips. The test for an empty row lets the first call through
    // even when there are no bookshelves, so that the "All bookshelves" chip gets made.
    if (!row.chips.empty() && available == _shownBookshelves)
        return;
    // _sync reads this list by chip position, so it must change together with the chips.
    _shownBookshelves = available;
    for (CompactFilterChip *chip : row.chips) {
        // This can run inside a chip's own tapped signal, when the tap makes the controller emit
        // changed. Deleting the chip at once would destroy the sender in mid-call, so it is hidden
        // now and deleted from the event loop.
        chip->hide();
        chip->deleteLater();
    }
    row.chips.clear();
    _addChip(row, QStringLiteral("All bookshelves"), [this] { _controller->setBookshelfTerm(QString()); });
    // The chip reads as the tiles do; choosing it searches the stored value.
    for (const QString &shelf : available)
        _addChip(row, GutenbergBookTile::shelfLabel(shelf), [this, shelf] {
            _controller->setBookshelfTerm(_controller->bookshelfTerm() == shelf ? QString() : shelf);
        });
}

// Compares the text shown, not the stored value. Shelves "Category: Poetry" and "Poetry" would
// both read "Poetry", and the first in the row is returned.
CompactFilterChip *GutenbergFilterPanel::chip(const QString &row, const QString &label) const
{
    for (const ChipRow &chips : _rows)
        if (chips.name == row)
            for (CompactFilterChip *chip : chips.chips)
                if (chip->label() == label)
                    return chip;
    return nullptr;
}

// Labels come in display order, the "All" chip included; an unknown row name gives an empty list.
QStringList GutenbergFilterPanel::chipLabels(const QString &row) const
{
    QStringList out;
    for (const ChipRow &chips : _rows)
        if (chips.name == row)
            for (CompactFilterChip *chip : chips.chips)
                out << chip->label();
    return out;
}

void GutenbergFilterPanel::_sync()
{
    if (!_controller)
        return;
    // Writing the same text again would move the cursor to the end while the user types in the
    // middle.
    if (_search->text() != _controller->searchText())
        _search->setText(_controller->searchText());
    // Must come before the bookshelf chips are marked below, since those are matched to
    // _shownBookshelves by position.
    _rebuildBookshelves();
    const auto language = _controller->language();
    const auto categoryTerm = _controller->categoryTerm();
    const auto bookshelf = _controller->bookshelfTerm();
    const auto format = _controller->format();
    for (size_t i = 0; i < _rows[0].chips.size(); ++i) {
        // Chip 0 stands for no language, so it is selected when none is set; chip 1 is
        // allLanguages()[0], and so on.
        const auto value = i == 0 ? std::nullopt : std::optional(GutenbergFilterController::allLanguages()[i - 1]);
        _rows[0].chips[i]->setSelected(value == language);
    }
    // A term that is not in the panel's list, for instance one set through another view of the
    // same controller, leaves the whole row unselected, since "All categories" needs the term to
    // be unset.
    for (size_t i = 0; i < _rows[1].chips.size(); ++i)
        _rows[1].chips[i]->setSelected(i == 0 ? !categoryTerm
                                              : categoryTerm == gutenbergPanelCategories()[qsizetype(i - 1)]);
    // The same holds for a bookshelf beyond the ones that got a chip.
    for (size_t i = 0; i < _rows[2].chips.size(); ++i)
        _rows[2].chips[i]->setSelected(i == 0 ? !bookshelf : bookshelf == _shownBookshelves[qsizetype(i - 1)]);
    // Position and filter match without an offset here, as the row has no "All" chip.
    for (size_t i = 0; i < _rows[3].chips.size(); ++i)
        _rows[3].chips[i]->setSelected(GutenbergFilterController::allDownloads()[i] == _controller->downloads());
    for (size_t i = 0; i < _rows[4].chips.size(); ++i) {
        const auto value = i == 0 ? std::nullopt : std::optional(GutenbergFilterController::allFormats()[i - 1]);
        _rows[4].chips[i]->setSelected(value == format);
    }
}

void GutenbergFilterPanel::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _reset->setText(texts ? texts->reset() : QStringLiteral("Reset"));
    _search->setPlaceholderText(texts ? texts->gutenbergSearchHint() : QStringLiteral("Search title or author"));
}

void GutenbergFilterPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new parent can lead to other texts, because they are looked up from this widget.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)
        _retranslate();
}
