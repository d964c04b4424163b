// The graph's hover card built while its window shows one theme takes the
// next one when the window switches, with no rebuild of its own.

#include "core/theme/app_theme.h"
#include "features/book_mentions/book_connection_tooltip_card.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace {

BookConnectionGraphModel::GraphNode duneMention()
{
    BookConnectionGraphModel::GraphNode node;
    node.id = QStringLiteral("mention:dune");
    node.label = QStringLiteral("Dune");
    node.titleKey = QStringLiteral("dune");
    return node;
}

TEST(ConnectionCardTheme, HoverCardBuiltInLightShowsTheDarkThemeAfterALiveSwitch)
{
    QWidget window;
    AppTheme::apply(&window, AppTheme::forThemeId(QStringLiteral("light")));
    auto *card = new BookConnectionTooltipCard(duneMention(), nullptr, &window);
    auto *label = card->findChild<QLabel *>(QStringLiteral("tooltipCardLabel"));
    ASSERT_NE(label, nullptr);
    const ColorScheme light = AppTheme::forThemeId(QStringLiteral("light")).colorScheme;
    ASSERT_EQ(label->palette().color(QPalette::WindowText), light.onSurface);

    AppTheme::apply(&window, AppTheme::forThemeId(QStringLiteral("dark")));
    const ColorScheme dark = AppTheme::forThemeId(QStringLiteral("dark")).colorScheme;
    EXPECT_EQ(label->palette().color(QPalette::WindowText), dark.onSurface);
    EXPECT_EQ(card->palette().color(card->backgroundRole()), dark.surface);
}

} // namespace
