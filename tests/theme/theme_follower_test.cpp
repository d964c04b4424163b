#include "core/theme/app_theme.h"
#include "core/theme/theme_follower.h"
#include "core/theme/themed_style.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The follower acts on the turn after a widget is polished or shown.
void nextTurn()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

QColor windowColorOf(const QWidget *w)
{
    return w->palette().color(QPalette::Window);
}

// A window shown in one theme; the cases below add to it afterwards.
struct ThemedWindow
{
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    explicit ThemedWindow(const AppThemeData &theme)
    {
        new QVBoxLayout(window.get());
        window->resize(300, 200);
        AppTheme::apply(window.get(), theme);
        window->show();
    }
};

TEST(ThemedStyle, ResolvesRoleNamesAndAlpha)
{
    const AppThemeData dark = AppTheme::dark();
    const QColor surface = dark.colorScheme.surface;
    const QString resolved = ThemedStyle::resolve(
        QStringLiteral("QFrame { background: {surface}; color: {onSurface/0.5}; border: {nope}; }"), dark);
    EXPECT_TRUE(resolved.contains(
        QStringLiteral("background: rgba(%1, %2, %3, 1.000)").arg(surface.red()).arg(surface.green()).arg(surface.blue())))
        << resolved.toStdString();
    EXPECT_TRUE(resolved.contains(QStringLiteral(", 0.500);"))) << resolved.toStdString();
    EXPECT_TRUE(resolved.contains(QStringLiteral("border: {nope};"))) << resolved.toStdString();
}

// Rules made before the widget had a window, and then a live switch: each
// time the widget shows its window's current theme.
TEST(ThemedStyle, RulesFollowTheWindowTheyJoinAndItsLiveSwitch)
{
    for (const AppThemeData &theme : {AppTheme::dark(), AppTheme::trueDarkRed()}) {
        ThemedWindow host(theme);
        auto *panel = new QLabel(QStringLiteral("Contents"));
        ThemedStyle::set(panel, QStringLiteral("QLabel { background: {surfaceContainerHigh}; color: {onSurface}; }"));
        const QString built = panel->styleSheet();
        host.window->layout()->addWidget(panel);
        panel->show();
        nextTurn();
        EXPECT_EQ(panel->styleSheet(),
                  ThemedStyle::resolve(QStringLiteral("QLabel { background: {surfaceContainerHigh}; color: {onSurface}; }"),
                                       theme));
        EXPECT_NE(panel->styleSheet(), built);

        AppTheme::apply(host.window.get(), AppTheme::light());
        EXPECT_EQ(panel->styleSheet(),
                  ThemedStyle::resolve(QStringLiteral("QLabel { background: {surfaceContainerHigh}; color: {onSurface}; }"),
                                       AppTheme::light()));
    }
}

// Windows opened from a themed window: a dialog and a menu given no theme
// take the opener's when shown, and follow its live switch while open.
TEST(ThemeFollower, DialogsAndMenusTakeTheOpenersTheme)
{
    ThemedWindow host(AppTheme::dark());
    const QColor dark = AppTheme::dark().scaffoldBackgroundColor;
    const QColor light = AppTheme::light().scaffoldBackgroundColor;

    auto *dialog = new QDialog(host.window.get());
    dialog->setStyleSheet(QStringLiteral("QDialog { border: none; }"));
    auto *label = new QLabel(QStringLiteral("Password"), dialog);
    // While it builds, before it is shown, it already reads the opener's.
    EXPECT_FALSE(ThemeFollower::isThemed(label));
    EXPECT_TRUE(ThemeFollower::followsTheme(label));
    EXPECT_EQ(AppTheme::of(label).scaffoldBackgroundColor, dark);
    dialog->show();
    nextTurn();
    EXPECT_TRUE(ThemeFollower::isThemed(label));
    EXPECT_EQ(windowColorOf(dialog), dark);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), AppTheme::dark().textTheme.bodyColor);
    // Its own rules stay.
    EXPECT_TRUE(dialog->styleSheet().startsWith(QStringLiteral("QDialog { border: none; }")));

    auto *menu = new QMenu(host.window.get());
    menu->addAction(QStringLiteral("Copy"));
    menu->popup(host.window->mapToGlobal(QPoint(10, 10)));
    nextTurn();
    EXPECT_EQ(windowColorOf(menu), dark);
    menu->hide();

    AppTheme::apply(host.window.get(), AppTheme::light());
    EXPECT_EQ(windowColorOf(dialog), light);
    EXPECT_TRUE(dialog->styleSheet().startsWith(QStringLiteral("QDialog { border: none; }")));
    menu->popup(host.window->mapToGlobal(QPoint(10, 10)));
    nextTurn();
    EXPECT_EQ(windowColorOf(menu), light);
    menu->hide();
}

TEST(ThemeFollower, ADropDownListIsDarkInADarkWindow)
{
    ThemedWindow host(AppTheme::dark());
    auto *combo = new QComboBox;
    combo->addItems({QStringLiteral("Light"), QStringLiteral("Dark")});
    host.window->layout()->addWidget(combo);
    combo->show();
    combo->showPopup();
    nextTurn();
    QWidget *popup = combo->view()->window();
    EXPECT_NE(popup, host.window.get());
    EXPECT_EQ(combo->view()->palette().color(QPalette::Base), AppTheme::dark().canvasColor);
    EXPECT_EQ(combo->view()->palette().color(QPalette::Text), AppTheme::dark().textTheme.bodyColor);
    combo->hidePopup();
    // Opened again, the combo box has reset the list to the menu palette.
    combo->showPopup();
    nextTurn();
    EXPECT_EQ(combo->view()->palette().color(QPalette::Base), AppTheme::dark().canvasColor);
    combo->hidePopup();
}

// A panel built apart (no parent, polished for its size) and placed later.
TEST(ThemeFollower, APanelBuiltApartTakesTheWindowsPalette)
{
    ThemedWindow host(AppTheme::dark());
    auto *panel = new QWidget;
    auto *text = new QLabel(QStringLiteral("Chapter 1"), panel);
    (void)panel->sizeHint();
    text->ensurePolished();
    host.window->layout()->addWidget(panel);
    panel->show();
    nextTurn();
    EXPECT_EQ(text->palette().color(QPalette::WindowText), AppTheme::dark().textTheme.bodyColor);
    EXPECT_EQ(windowColorOf(panel), AppTheme::dark().scaffoldBackgroundColor);
}

} // namespace
