/*
 * Wraps a label and a combo box whose content is replaced as a whole by setState. User choices
 * leave through onChanged as an index into the last list given, while updates from setState leave
 * the combo box's signals blocked. An index outside the list means no selection, and then the hint
 * is shown instead.
 */
#include "features/settings/tts_dropdown.h"

#include "core/theme/app_theme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

TtsDropdown::TtsDropdown(const QString &label, bool compact, QWidget *parent)
    : QWidget(parent)
    , _label(new QLabel(label, this))
    , _combo(new QComboBox(this))
{
    const ColorScheme scheme = AppTheme::of(parent ? parent : this).colorScheme;
    // Voice names can be long: the box keeps its width and cuts its text
    // with an ellipsis, in the list as well.
    _combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _combo->setMinimumContentsLength(12);
    _combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _combo->view()->setTextElideMode(Qt::ElideRight);
    // The theme's colours, not the style's, so the box stays readable in the
    // dark themes.
    QPalette colours = _combo->palette();
    // A colour scheme without a valid container colour falls back to its plain surface colour.
    for (QPalette::ColorRole role : {QPalette::Button, QPalette::Base, QPalette::Window})
        colours.setColor(role, scheme.surfaceContainerHighest.isValid() ? scheme.surfaceContainerHighest
                                                                        : scheme.surface);
    for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::Text, QPalette::WindowText})
        colours.setColor(role, scheme.onSurface);
    colours.setColor(QPalette::PlaceholderText, scheme.onSurfaceVariant);
    colours.setColor(QPalette::Highlight, scheme.primaryContainer);
    colours.setColor(QPalette::HighlightedText, scheme.onPrimaryContainer);
    _combo->setPalette(colours);
    _combo->setAutoFillBackground(true);

    if (compact) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // The compact slider's label has the same fixed width, so rows of both kinds line up when
        // stacked.
        _label->setFixedWidth(65);
        _label->setStyleSheet(QStringLiteral("font-size: 13px;"));
        row->addWidget(_label);
        row->addWidget(_combo, 1);
    } else {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        _label->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 500;"));
        column->addWidget(_label);
        column->addWidget(_combo);
    }
    // activated fires for a choice by the user, including picking the current item again, and not
    // for setCurrentIndex.
    connect(_combo, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && onChanged)
            onChanged(index);
    });
}

void TtsDropdown::setState(const QList<Item> &items, int selectedIndex, const QString &hint)
{
    const QSignalBlocker quiet(_combo);
    // The items are compared by label and value first, so a redraw with the same list leaves the
    // entries alone and only the hint, selection and tooltip are refreshed.
    bool same = _combo->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i)
        same = _combo->itemText(i) == items[i].label && _combo->itemData(i) == items[i].value;
    if (!same) {
        _combo->clear();
        for (const Item &item : items)
            _combo->addItem(item.label, item.value);
    }
    _combo->setPlaceholderText(hint);
    // Set after any refill, because clearing and adding items changes the current index. With
    // three items, index 2 selects the last one, while 3 or -1 selects none and the placeholder
    // appears.
    _combo->setCurrentIndex(selectedIndex >= 0 && selectedIndex < items.size() ? selectedIndex : -1);
    // The tooltip carries the full text, which the box may have cut short.
    _combo->setToolTip(_combo->currentIndex() >= 0 ? _combo->currentText() : QString());
}

QString TtsDropdown::labelText() const
{
    return _label->text();
}

QString TtsDropdown::shownText() const
{
    return _combo->currentIndex() >= 0 ? _combo->currentText() : _combo->placeholderText();
}

QStringList TtsDropdown::itemLabels() const
{
    QStringList labels;
    for (int i = 0; i < _combo->count(); ++i)
        labels << _combo->itemText(i);
    return labels;
}
