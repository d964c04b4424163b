/*
 * Builds the row of buttons for selection mode and passes their clicks on as signals. The
 * constructor creates the widgets without texts or icons; _retranslate() fills these in from the
 * stored count and flag, the language and the theme. setState() and the change events all end in
 * _retranslate(), so it is the one place where the bar's look is decided. Pressing a button does
 * not alter the state here: the owner answers a signal by calling setState() again.
 */
#include "features/book_library/presentation/widgets/library_selection_action_bar.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/book_library/presentation/widgets/library_icons.h"
#include "l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

LibrarySelectionActionBar::LibrarySelectionActionBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("selectionActionBar"));
    setFixedHeight(kHeight);
    // A plain QWidget subclass does not paint a style sheet's background unless this attribute is
    // set.
    setAttribute(Qt::WA_StyledBackground);
    ThemedStyle::set(this, QStringLiteral("#selectionActionBar { background: {surfaceContainer};"
                                          " border-bottom: 1px solid {outlineVariant}; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 16, 0);
    row->setSpacing(8);
    const auto toolButton = [this](const char *name) {
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoRaise(true);
        button->setFixedSize(40, 40);
        button->setIconSize(QSize(24, 24));
        return button;
    };
    _close = toolButton("exitSelectMode");
    _countLabel = new QLabel(this);
    _countLabel->setObjectName(QStringLiteral("selectedCount"));
    QFont bold = _countLabel->font();
    bold.setPixelSize(16);
    bold.setBold(true);
    _countLabel->setFont(bold);
    _selectAll = new QPushButton(this);
    _selectAll->setObjectName(QStringLiteral("selectAll"));
    _selectAll->setFlat(true);
    _assign = toolButton("assignToCollection");
    _delete = toolButton("deleteSelectedLocal");
    row->addWidget(_close);
    row->addWidget(_countLabel);
    row->addStretch(1);
    row->addWidget(_selectAll);
    row->addWidget(_assign);
    row->addWidget(_delete);
    connect(_close, &QToolButton::clicked, this, &LibrarySelectionActionBar::exitRequested);
    connect(_selectAll, &QPushButton::clicked, this, &LibrarySelectionActionBar::selectAllToggled);
    connect(_assign, &QToolButton::clicked, this, &LibrarySelectionActionBar::assignRequested);
    connect(_delete, &QToolButton::clicked, this, &LibrarySelectionActionBar::deleteRequested);
    // This comes last, since it uses the widgets made above without checking them.
    _retranslate();
}

void LibrarySelectionActionBar::setState(int selectedCount, bool allSelected)
{
    _count = selectedCount;
    _allSelected = allSelected;
    _retranslate();
}

void LibrarySelectionActionBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Texts and theme are looked up from this widget's place in the window, so a new parent can
    // change both, just as a language or palette change does.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::ParentChange)
        _retranslate();
}

void LibrarySelectionActionBar::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    // Without localizations the English texts stand in, so the bar can also be used outside a
    // localized window.
    _close->setToolTip(texts ? texts->exitSelectMode() : QStringLiteral("Exit Selection Mode"));
    _close->setIcon(LibraryIcons::icon(LibraryIcons::close, scheme.onSurface));
    _countLabel->setText(texts ? texts->selectedBooks(_count) : QStringLiteral("%1 books selected").arg(_count));
    _selectAll->setText(_allSelected ? (texts ? texts->deselectAll() : QStringLiteral("Deselect All"))
                                     : (texts ? texts->selectAll() : QStringLiteral("Select All")));
    // The icons are pixmaps in fixed colours, so they are made again here to follow the theme.
    _selectAll->setIcon(LibraryIcons::icon(LibraryIcons::selectAll, scheme.primary));
    ThemedStyle::set(_selectAll, QStringLiteral("QPushButton { color: {primary}; padding: 6px 12px; }"));
    // The style sheet's padding is not in the hint: room for icon, gap and text.
    _selectAll->setMinimumWidth(_selectAll->fontMetrics().horizontalAdvance(_selectAll->text()) + 16 + 8 + 24 + 8);
    _assign->setToolTip(texts ? texts->assignToCollection() : QStringLiteral("Assign to Collection"));
    _assign->setIcon(LibraryIcons::icon(LibraryIcons::folder, scheme.onSurfaceVariant));
    // With nothing selected there is nothing to assign or delete, so both buttons are off at a
    // count of 0.
    _assign->setEnabled(_count > 0);
    _delete->setToolTip(texts ? texts->deleteSelectedLocal() : QStringLiteral("Delete Selected Local Files"));
    _delete->setIcon(LibraryIcons::icon(LibraryIcons::deleteLocal, scheme.error));
    _delete->setEnabled(_count > 0);
}
