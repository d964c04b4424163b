/*
 * Sets up a fixed-size tool button that draws its own icon and styles itself from the theme.
 * _restyle does all the work that depends on theme or language: the constructor runs it once and
 * changeEvent runs it again, so icon, style sheet and tooltip are renewed together.
 */
#include "features/book_library/presentation/widgets/import_book_button.h"

#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"

#include <QEvent>
#include <QPainter>

namespace {

// A plus above a tray: the import glyph.
QIcon importIcon(const QColor &color)
{
    // Twice the 32 of the icon size, which leaves enough detail for a screen with a pixel ratio of
    // 2.
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(32, 10), QPointF(32, 38));
    p.drawLine(QPointF(18, 24), QPointF(46, 24));
    p.drawPolyline(QPolygonF({QPointF(12, 40), QPointF(12, 54), QPointF(52, 54), QPointF(52, 40)}));
    return QIcon(pixmap);
}

} // namespace

ImportBookButton::ImportBookButton(QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(QStringLiteral("importBookButton"));
    setFixedSize(kSize, kSize);
    setIconSize(QSize(32, 32));
    setCursor(Qt::PointingHandCursor);
    _restyle();
}

void ImportBookButton::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    // A new parent counts too, because theme and texts are looked up from this widget.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange
        || event->type() == QEvent::ParentChange)
        _restyle();
}

void ImportBookButton::_restyle()
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const bool dark = scheme.brightness == ThemeMode::dark;
    const QColor fill = dark ? scheme.primaryContainer : scheme.primary;
    const QColor ink = dark ? scheme.onPrimaryContainer : scheme.onPrimary;
    // A factor below 100 makes darker() lighten: 80 scales the brightness by 100 / 80 = 1.25. In
    // the dark theme a press therefore goes further than the hover shade (115), while in the light
    // theme it darkens.
    const QColor pressed = fill.darker(dark ? 80 : 115);
    setIcon(importIcon(ink));
    const QString sheet = (QStringLiteral("QToolButton { background: %1; border: none; border-radius: %2px; }"
                                 "QToolButton:hover { background: %3; }"
                                 "QToolButton:pressed { background: %4; }")
                      .arg(fill.name())
                      .arg(kRadius)
                      .arg(fill.lighter(dark ? 115 : 108).name())
                      .arg(pressed.name()));
    // A style sheet of its own changes the palette: set it only when it differs.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
    const AppLocalizations *texts = AppLocalizations::of(this);
    setToolTip(texts ? texts->importBook() : QStringLiteral("Import Book"));
}
