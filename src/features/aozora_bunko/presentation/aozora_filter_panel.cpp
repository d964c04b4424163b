/*
 * Edits the shared filter controller from a search field, length chips, sample chips and a reset
 * button. Data goes round in one direction: a user action calls the controller, its changed signal
 * runs _sync(), and _sync() writes the controller's values back into the widgets. The panel keeps
 * no filter state of its own, so changes made elsewhere show up here in the same way. Without a
 * controller the widgets appear but change nothing.
 */
#include "features/aozora_bunko/presentation/aozora_filter_panel.h"

#include "features/aozora_bunko/aozora_filter_controller.h"
#include "features/aozora_bunko/aozora_filter_sidebar.h"
#include "l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The screen's style sheet selects chips by this property. It is set at creation, before the
// button is first styled, because a later change would need the style to be applied again.
QPushButton *aozoraPanelChip(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // Drawn by the screen's style sheet.
    button->setProperty("aozoraChip", true);
    return button;
}

} // namespace

AozoraFilterPanel::AozoraFilterPanel(AozoraFilterController *controller, QWidget *parent)
    : QWidget(parent)
    , _controller(controller)
{
    setObjectName(QStringLiteral("AozoraFilterPanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *searchRow = new QHBoxLayout();
    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("aozoraPanelSearchField"));
    _search->setClearButtonEnabled(true);
    searchRow->addWidget(_search, 1);
    _reset = new QPushButton(this);
    _reset->setObjectName(QStringLiteral("aozoraPanelReset"));
    searchRow->addWidget(_reset);
    column->addLayout(searchRow);

    auto *lengths = new QHBoxLayout();
    lengths->setSpacing(6);
    _lengthSection = new QLabel(this);
    // Muted by the screen's style sheet.
    _lengthSection->setObjectName(QStringLiteral("aozoraLengthSection"));
    lengths->addWidget(_lengthSection);
    for (AozoraContentLengthFilter filter : {AozoraContentLengthFilter::Mini, AozoraContentLengthFilter::Short,
                                             AozoraContentLengthFilter::Medium, AozoraContentLengthFilter::Long}) {
        QPushButton *button = aozoraPanelChip(aozora_content_length::label(filter), this);
        button->setCheckable(true);
        // A checkable button flips itself on a click, but the controller has the final word:
        // _sync() sets the checked state from its filter. The clicked signal does not fire for
        // setChecked(), so that write does not toggle the filter again.
        connect(button, &QPushButton::clicked, this, [this, filter] {
            if (_controller)
                _controller->toggleContentLengthFilter(filter);
        });
        _lengthChips[filter] = button;
        lengths->addWidget(button);
    }
    lengths->addStretch(1);
    column->addLayout(lengths);

    // The samples scroll sideways rather than wrap: a compact window is narrow.
    auto *samplesArea = new QScrollArea(this);
    samplesArea->setFrameShape(QFrame::NoFrame);
    // The child selectors reach the viewport and the row inside it, but not the chips, which sit
    // one level deeper and keep the look given by the screen.
    samplesArea->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    samplesArea->setWidgetResizable(true);
    samplesArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    samplesArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *samplesRow = new QWidget(samplesArea);
    auto *samples = new QHBoxLayout(samplesRow);
    samples->setContentsMargins(0, 0, 0, 0);
    samples->setSpacing(6);
    for (const QString &sample : AozoraFilterSidebar::sampleSearches()) {
        QPushButton *button = aozoraPanelChip(sample, samplesRow);
        // The sample is captured by copy, as the loop's reference is gone by the time of a click.
        // The search field is not written here; it follows through the controller.
        connect(button, &QPushButton::clicked, this, [this, sample] {
            if (_controller)
                _controller->setSearchText(sample);
        });
        _samples << button;
        samples->addWidget(button);
    }
    samples->addStretch(1);
    samplesArea->setWidget(samplesRow);
    // The height is measured once the chips are in the row, otherwise the hint would not include
    // them. A hint of 30 pixels gives a fixed height of 44.
    samplesArea->setFixedHeight(samplesRow->sizeHint().height() + 14);
    column->addWidget(samplesArea);

    // textEdited reports the user's edits only, unlike textChanged, so text written by _sync() is
    // not sent back to the controller.
    connect(_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (_controller)
            _controller->setSearchText(text);
    });
    connect(_reset, &QPushButton::clicked, this, [this] {
        if (_controller)
            _controller->reset();
    });
    if (_controller)
        connect(_controller, &AozoraFilterController::changed, this, &AozoraFilterPanel::_sync);
    _retranslate();
    // The connection reports later changes only; this first call picks up a text or filter that
    // was set before the panel existed.
    _sync();
}

void AozoraFilterPanel::_sync()
{
    if (!_controller)
        return;
    // Writes only a differing text. While the user types, the controller already holds the same
    // text, and setting it again would throw the cursor from the middle of a word to its end.
    if (_search->text() != _controller->searchText()) {
        const QSignalBlocker block(_search);
        _search->setText(_controller->searchText());
        _search->setCursorPosition(int(_search->text().size()));
    }
    // An unset length equals none of the chips' filters, so after a reset they all end up
    // unchecked.
    for (const auto &[filter, button] : _lengthChips)
        button->setChecked(_controller->contentLength() == filter);
}

void AozoraFilterPanel::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _search->setPlaceholderText(texts ? texts->searchAozoraHint() : QStringLiteral("Search Aozora Bunko..."));
    _reset->setText(texts ? texts->resetFilters() : QStringLiteral("Reset Filters"));
    _lengthSection->setText(texts ? texts->aozoraContentLengthSection() : QStringLiteral("CONTENT LENGTH"));
}

// The texts are looked up for this widget, so a new parent is a reason to read them again, as is a
// new language. English stands in when no localizations are found.
void AozoraFilterPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)
        _retranslate();
}
