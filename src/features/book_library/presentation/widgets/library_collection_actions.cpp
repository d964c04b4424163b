/*
 * Shows one of three faces of a catalogue tile, driven by a single State value. setState stores
 * the state and _refresh derives every visibility, text and enabled flag from it, while
 * _applyColors handles the theme separately. Clicks are only passed on as signals: nothing changes
 * here until the owner answers with a new state.
 */
#include "features/book_library/presentation/widgets/library_collection_actions.h"

#include "features/books/book_actions_support.h"
#include "features/book_library/presentation/widgets/library_install_progress.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

LibraryCollectionActions::LibraryCollectionActions(QWidget *parent)
    : QWidget(parent)
    , _install(new QPushButton(this))
    , _open(new QPushButton(this))
    , _uninstall(new QToolButton(this))
    , _progress(new LibraryInstallProgress(this))
{
    _install->setObjectName(QStringLiteral("installButton"));
    _open->setObjectName(QStringLiteral("openButton"));
    _uninstall->setObjectName(QStringLiteral("uninstallButton"));
    for (QPushButton *button : {_install, _open}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(36);
    }
    _uninstall->setAutoRaise(true);
    _uninstall->setIconSize(QSize(20, 20));
    _uninstall->setFixedSize(36, 36);
    _uninstall->setCursor(Qt::PointingHandCursor);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The buttons share a holder so that hiding it while the progress shows
    // leaves no empty row above the bar.
    _buttons = new QWidget(this);
    auto *row = new QHBoxLayout(_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Adding the buttons to this row also moves them from this widget to the holder, so hiding the
    // holder hides them all.
    row->addWidget(_install);
    row->addWidget(_open);
    row->addWidget(_uninstall);
    row->addStretch(1);
    column->addWidget(_buttons);
    column->addWidget(_progress);
    connect(_install, &QPushButton::clicked, this, &LibraryCollectionActions::installRequested);
    connect(_open, &QPushButton::clicked, this, &LibraryCollectionActions::openRequested);
    connect(_uninstall, &QToolButton::clicked, this, &LibraryCollectionActions::uninstallRequested);
    _applyColors();
    // Needed even for the default state, since setState returns early when given an equal one.
    _refresh();
}

void LibraryCollectionActions::setState(const State &state)
{
    // Progress is part of the comparison, so a step that changes only the progress still gets
    // through.
    if (_state == state)
        return;
    _state = state;
    _refresh();
}

void LibraryCollectionActions::_refresh()
{
    const AppLocalizations &texts = BookActionsSupport::textsOf(this);
    const bool installing = _state.installing;
    // Installing wins over installed: with both set, only the progress shows.
    const bool installed = _state.installed && !installing;
    _progress->setVisible(installing);
    _buttons->setVisible(!installing);
    _progress->setProgress(_state.progress);
    _open->setVisible(installed);
    _uninstall->setVisible(installed);
    _install->setVisible(!installed && !installing);
    _open->setText(texts.exploreOpen());
    _uninstall->setToolTip(texts.exploreUninstall());
    // Open has no such condition, so an installed catalogue can still be opened while another one
    // installs.
    _uninstall->setEnabled(!_state.otherInstalling);
    _install->setText(texts.exploreInstallWithSize(_state.sizeLabel));
    // All four conditions must hold. A default State has checked false, so Install starts out
    // visible but disabled until a state with checked set arrives.
    _install->setEnabled(_state.checked && _state.available && !_state.comingSoon && !_state.otherInstalling);
}

void LibraryCollectionActions::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Colours depend on the palette; texts depend on the language and on where the widget sits, as
    // they are looked up from it.
    if (event->type() == QEvent::PaletteChange)
        _applyColors();
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)
        _refresh();
}

void LibraryCollectionActions::_applyColors()
{
    const SchemeColors colors = SchemeColors::of(this);
    const QString filled =
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 18px; "
                       "padding: 0 20px; font-weight: 600; }"
                       "QPushButton:hover { background-color: %3; }"
                       "QPushButton:disabled { background-color: %4; color: %5; }")
            .arg(colors.primary.name(QColor::HexArgb), colors.onPrimary.name(QColor::HexArgb),
                 SchemeColors::mix(colors.primary, colors.onPrimary, 0.12).name(QColor::HexArgb),
                 SchemeColors::mix(colors.surface, colors.onSurface, 0.12).name(QColor::HexArgb),
                 SchemeColors::mix(colors.surface, colors.onSurface, 0.45).name(QColor::HexArgb));
    _install->setStyleSheet(filled);
    _open->setStyleSheet(filled);
    // The icon has its colour drawn in, so a theme change needs a new one.
    _uninstall->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Delete, 20, colors.onSurfaceVariant));
}
