/*
 * Builds a column of filter widgets and ties it to a shared controller in both directions. User
 * input only calls the controller's setters; the controller's changed() signal then runs _sync(),
 * which copies the state back into the widgets. The handlers listen to signals that programmatic
 * updates do not emit, so this round trip does not loop. Texts are set separately by
 * _retranslate(), which runs again when the language or the parent changes.
 */
#include "features/aozora_bunko/aozora_filter_sidebar.h"

#include "core/theme/themed_style.h"
#include "features/aozora_bunko/aozora_filter_controller.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/filter_sidebar_header.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The dynamic property is what the style sheet's chip selectors match, so a button without it
// would miss the chip look. The parent owns the button.
QPushButton *chip(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // Drawn by the sidebar's style sheet.
    button->setProperty("aozoraSidebarChip", true);
    return button;
}

} // namespace

const QStringList &AozoraFilterSidebar::sampleSearches()
{
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const QStringList samples = {
        QStringLiteral("夏目漱石"),     QStringLiteral("芥川竜之介"), QStringLiteral("太宰治"),
        QStringLiteral("宮沢賢治"),     QStringLiteral("森鴎外"),     QStringLiteral("樋口一葉"),
        QStringLiteral("羅生門"),       QStringLiteral("銀河鉄道の夜"), QStringLiteral("こころ"),
        QStringLiteral("人間失格"),
    };
    return samples;
}

// The controller may be null or be destroyed earlier than the sidebar: the QPointer then reads as
// null and the handlers do nothing.
AozoraFilterSidebar::AozoraFilterSidebar(AozoraFilterController *controller, QWidget *parent)
    : QWidget(parent)
    , _controller(controller)
{
    setObjectName(QStringLiteral("AozoraFilterSidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    const FilterSidebarHeader header = FilterSidebarHeader::addTo(column, this, QStringLiteral("aozora"));
    _title = header.title;
    _count = header.count;
    _reset = header.reset;

    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("aozoraSearchField"));
    _search->setClearButtonEnabled(true);
    column->addWidget(_search);

    // Created without text; _retranslate() fills it in at the end of the constructor.
    _lengthSection = FilterSidebarHeader::sectionLabel(QString(), this);
    column->addWidget(_lengthSection);
    auto *lengths = new QGridLayout();
    lengths->setSpacing(6);
    int index = 0;
    for (AozoraContentLengthFilter filter : {AozoraContentLengthFilter::Mini, AozoraContentLengthFilter::Short,
                                             AozoraContentLengthFilter::Medium, AozoraContentLengthFilter::Long}) {
        QPushButton *button = chip(aozora_content_length::label(filter), this);
        // A click flips the button's own checked state first. The controller then changes its
        // filter, and _sync() sets all the chips from it, which also unchecks the one chosen
        // before.
        button->setCheckable(true);
        connect(button, &QPushButton::clicked, this, [this, filter] {
            if (_controller)
                _controller->toggleContentLengthFilter(filter);
        });
        _lengthChips[filter] = button;
        // Fills two columns row by row: index 3 lands in row 1, column 1, so the four lengths make
        // a 2 by 2 grid.
        lengths->addWidget(button, index / 2, index % 2);
        ++index;
    }
    column->addLayout(lengths);

    auto *samples = new QGridLayout();
    samples->setSpacing(6);
    index = 0;
    for (const QString &sample : sampleSearches()) {
        QPushButton *button = chip(sample, this);
        // The sample is captured by value, because the click comes long after the loop variable is
        // gone. The text reaches the search field through the controller and _sync().
        connect(button, &QPushButton::clicked, this, [this, sample] {
            if (_controller)
                _controller->setSearchText(sample);
        });
        samples->addWidget(button, index / 2, index % 2);
        ++index;
    }
    column->addSpacing(6);
    column->addLayout(samples);
    column->addStretch(1);

    // textEdited reports edits by the user but not setText(), so the update in _sync() is not sent
    // back as a new search.
    connect(_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (_controller)
            _controller->setSearchText(text);
    });
    connect(_reset, &QPushButton::clicked, this, [this] {
        if (_controller)
            _controller->reset();
    });
    if (_controller)
        connect(_controller, &AozoraFilterController::changed, this, &AozoraFilterSidebar::_sync);
    _retranslate();
    // Needed once by hand, since the shared controller may already hold filters from before this
    // sidebar existed and changed() only reports later changes.
    _sync();
    // Role names, resolved against the window's theme whenever it changes.
    // The field takes its text colours from the palette: a style sheet
    // colour would also set its placeholder to half of it, too faint to read.
    ThemedStyle::set(this, QStringLiteral(
                               "QLabel { color: {onSurface}; background: transparent; }"
                               "QPushButton[aozoraSidebarChip=\"true\"] { background: transparent; color: {onSurface};"
                               " border: 1px solid {outlineVariant}; border-radius: 13px; padding: 4px 10px; }"
                               "QPushButton[aozoraSidebarChip=\"true\"]:checked { background: {primary};"
                               " color: {onPrimary}; border-color: {primary}; }"
                               "QPushButton#aozoraResetButton { color: {primary}; background: transparent; border: none; }"
                               "QLineEdit { background: {surfaceContainerHigh}; border: 1px solid {outlineVariant};"
                               " border-radius: 8px; padding: 5px 8px; }"));
}

// Safe to run on each changed(), whatever caused it, because it reads the whole state from the
// controller instead of relying on what changed.
void AozoraFilterSidebar::_sync()
{
    if (!_controller)
        return;
    // While the user types, the field already matches the controller. Skipping setText() then
    // keeps the cursor where it is, for instance in the middle of a word.
    if (_search->text() != _controller->searchText()) {
        const QSignalBlocker block(_search);
        _search->setText(_controller->searchText());
        _search->setCursorPosition(int(_search->text().size()));
    }
    // Without a chosen length the comparison is false for each chip, so all are unchecked.
    // setChecked() does not emit clicked, so no filter is toggled here.
    for (const auto &[filter, button] : _lengthChips)
        button->setChecked(_controller->contentLength() == filter);
    // Loading takes precedence over a count left from the last search. With neither, the label is
    // empty, which differs from a search that found 0 works.
    const std::optional<int> count = _controller->resultCount();
    // Said with its noun: a bare number beside "Filters" read as a count of
    // the filters set.
    _count->setText(_controller->isLoading()
                        ? QStringLiteral("…")
                        : count ? AppLocalizations::ofOrEnglish(this).filterSidebarResultCount(*count) : QString());
}

void AozoraFilterSidebar::_retranslate()
{
    // The lookup can give null, in which case the English texts below are used.
    const AppLocalizations *texts = AppLocalizations::of(this);
    _title->setText(texts ? texts->filtersButton() : QStringLiteral("Filters"));
    _reset->setText(texts ? texts->reset() : QStringLiteral("Reset"));
    _search->setPlaceholderText(texts ? texts->aozoraSearchHint() : QStringLiteral("Search title or author..."));
    _lengthSection->setText(texts ? texts->aozoraContentLengthSection() : QStringLiteral("CONTENT LENGTH"));
}

void AozoraFilterSidebar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The texts are looked up through this widget, so a new parent can lead to other localizations
    // just as a language change can.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)
        _retranslate();
}
