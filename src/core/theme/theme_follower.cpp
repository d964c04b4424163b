#include "core/theme/theme_follower.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

ThemeFollower::ThemeFollower(QObject *parent)
    : QObject(parent)
{
}

void ThemeFollower::install()
{
    auto *app = QCoreApplication::instance();
    if (!app || app->findChild<ThemeFollower *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    app->installEventFilter(new ThemeFollower(app));
}

QWidget *ThemeFollower::openerWindow(const QWidget *window)
{
    for (QWidget *w = window ? window->parentWidget() : nullptr; w; w = w->parentWidget()) {
        QWidget *candidate = w->window();
        if (isThemed(candidate))
            return candidate;
        w = candidate;
    }
    return nullptr;
}

bool ThemeFollower::isThemed(const QWidget *widget)
{
    return widget && widget->window()->property("quorvelAppTheme").isValid();
}

bool ThemeFollower::followsTheme(const QWidget *widget)
{
    return widget && (isThemed(widget) || openerWindow(widget->window()));
}

bool ThemeFollower::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Polish && type != QEvent::Show && type != QEvent::ParentChange)
        return false;
    if (!watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (type == QEvent::ParentChange) {
        // A tree built elsewhere and placed in a window: its rules follow
        // the window it joined.
        ThemedStyle::refresh(widget);
        return false;
    }
    if (widget->isWindow()) {
        // A dialog or pop-up of a themed window: it takes the opener's theme
        // when it has none or when the opener switched since (a reused
        // menu). Tool tips have no opener and keep the application's. As
        // below, the change waits for the next turn.
        if (!openerWindow(widget))
            return false;
        QPointer<QWidget> target(widget);
        QTimer::singleShot(0, widget, [target] {
            QWidget *opener = target ? openerWindow(target) : nullptr;
            if (!opener)
                return;
            const AppThemeData theme = AppTheme::of(opener);
            // A drop-down list is given the application's menu palette by
            // its combo box each time it opens.
            const bool popupReset = target->windowType() == Qt::Popup &&
                                    target->palette().color(QPalette::Window) != theme.scaffoldBackgroundColor;
            if (!isThemed(target) || !(AppTheme::of(target) == theme) || popupReset)
                AppTheme::apply(target, theme);
        });
        return false;
    }
    if (type == QEvent::Polish && isThemed(widget)) {
        // Polish comes while Qt walks the window's children to show them,
        // and a widget that rebuilds its parts on a palette or style change
        // would change that list under it: the fix waits for the next turn.
        QPointer<QWidget> target(widget);
        QTimer::singleShot(0, widget, [target] {
            if (!target)
                return;
            ThemedStyle::refreshWidget(target);
            // A widget made after its window took the theme may have picked
            // up the application's (light) palette while it had no parent;
            // an empty palette makes it inherit the window's.
            QWidget *parent = target->parentWidget();
            if (parent && !target->testAttribute(Qt::WA_SetPalette)) {
                const QPalette &own = target->palette();
                const QPalette &inherited = parent->palette();
                if (own.color(QPalette::Window) != inherited.color(QPalette::Window) ||
                    own.color(QPalette::WindowText) != inherited.color(QPalette::WindowText))
                    target->setPalette(QPalette());
            }
        });
    }
    return false;
}
