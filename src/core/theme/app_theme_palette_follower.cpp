#include "core/theme/app_theme_palette_follower.h"

#include "core/theme/app_theme.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

const char *const kFollowerName = "quorvelAppThemePaletteFollower";

bool paletteFollowerIsThemed(const QWidget *window)
{
    return window && window->property("quorvelAppTheme").isValid();
}

} // namespace

AppThemePaletteFollower::AppThemePaletteFollower(QObject *parent)
    : QObject(parent)
{
    setObjectName(QLatin1String(kFollowerName));
}

void AppThemePaletteFollower::install()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!qobject_cast<QApplication *>(app) || app->findChild<AppThemePaletteFollower *>(QLatin1String(kFollowerName),
                                                                                        Qt::FindDirectChildrenOnly))
        return;
    app->installEventFilter(new AppThemePaletteFollower(app));
}

bool AppThemePaletteFollower::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ParentChange || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    QWidget *parent = widget->parentWidget();
    if (!parent || !paletteFollowerIsThemed(parent->window()))
        return false;
    if (widget->isWindow()) {
        // A dialog or pop-up opened over the window: the same look, so that
        // what it builds reads the theme (AppTheme::of) and shows it.
        if (!paletteFollowerIsThemed(widget))
            AppTheme::apply(widget, AppTheme::of(parent));
        return false;
    }
    // A palette set on purpose stays; an inherited one equal to the parent's
    // needs nothing.
    if (!widget->testAttribute(Qt::WA_SetPalette) && widget->palette() != parent->palette())
        widget->setPalette(QPalette());
    return false;
}
