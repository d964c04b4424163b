/*
 * Checks the app's themes from plain values up to drawn pixels. A theme id is turned into theme
 * data, the data is applied to a window, and the result is read back through AppTheme::of, widget
 * palettes and grabbed images. The theme belongs to the window: applying it to a child reaches the
 * window, and the application palette must stay as it was. Fallback fonts and the window shape
 * check are tested alongside. The widget tests need a QApplication to exist before they run.
 */
#include "core/theme/app_theme.h"
#include "core/theme/check_is_mobile.h"
#include "core/theme/linux_fallback_fonts.h"
#include "core/theme/reader_theme_palette.h"
#include "core/theme/themed_style.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

TEST(AppTheme, ThemeModeFor)
{
    EXPECT_EQ(AppTheme::themeModeFor(QStringLiteral("light")), ThemeMode::light);
    // The match is exact and case-sensitive: just "light" gives the light mode, so "Light", an
    // empty id and unknown ids all end up dark.
    for (const char *id : {"dark", "true_dark_red", "sepia", "", "Light"})
        EXPECT_EQ(AppTheme::themeModeFor(QString::fromUtf8(id)), ThemeMode::dark) << id;
}

TEST(AppTheme, LightAndDarkComeFromTheSeedScheme)
{
    const AppThemeData light = AppTheme::light();
    const AppThemeData dark = AppTheme::dark();
    EXPECT_EQ(light.brightness(), ThemeMode::light);
    EXPECT_EQ(dark.brightness(), ThemeMode::dark);
    EXPECT_EQ(light.colorScheme, ColorScheme::lightFromSeed());
    EXPECT_EQ(dark.colorScheme, ColorScheme::darkFromSeed());
    // Blue primaries: the seed's hue survives in both brightnesses.
    for (const QColor &primary : {light.colorScheme.primary, dark.colorScheme.primary}) {
        EXPECT_GT(primary.blue(), primary.red());
        EXPECT_GT(primary.blue(), primary.green());
    }
    // Relative luminance runs from 0 for black to 1 for white, so these bounds ask for a nearly
    // black and a nearly white surface.
    EXPECT_LT(ReaderThemePalette::relativeLuminance(dark.colorScheme.surface), 0.05);
    EXPECT_GT(ReaderThemePalette::relativeLuminance(light.colorScheme.surface), 0.9);
    EXPECT_FALSE(light.snackBarTheme.floating);
    EXPECT_FALSE(dark.snackBarTheme.floating);
}

TEST(AppTheme, TrueDarkRedIsRedOnBlack)
{
    const AppThemeData t = AppTheme::trueDarkRed();
    const ColorScheme &s = t.colorScheme;
    EXPECT_EQ(t.brightness(), ThemeMode::dark);
    // rgba() packs a colour as 0xAARRGGBB, so the leading FF is full opacity.
    EXPECT_EQ(t.scaffoldBackgroundColor.rgba(), 0xFF000000u);
    EXPECT_EQ(t.canvasColor.rgba(), 0xFF000000u);
    EXPECT_EQ(t.cardColor.rgba(), 0xFF080000u);
    // Alpha 0x59 is 89 of 255, a red at about 35 percent that lets the black below darken it.
    EXPECT_EQ(t.dividerColor.rgba(), 0x59FF0000u);
    EXPECT_EQ(t.iconColor.rgba(), 0xFFFF0000u);
    EXPECT_EQ(t.textTheme.bodyColor.rgba(), 0xFFFF0000u);
    EXPECT_EQ(t.textTheme.displayColor.rgba(), 0xFFFF0000u);
    EXPECT_EQ(t.snackBarTheme.backgroundColor.rgba(), 0xFF180000u);
    EXPECT_EQ(t.snackBarTheme.contentTextColor.rgba(), 0xFFFF0000u);
    EXPECT_FALSE(t.snackBarTheme.floating);

    // The containers are told apart by red alone, with green and blue at zero, and get brighter
    // step by step: 00, 05, 08, 10, 16 from lowest to highest. The outlines are full red with
    // lower alpha: 0x99 is 60 percent, 0x55 a third.
    const struct
    {
        const char *role;
        QColor actual;
        QRgb expected;
    } roles[] = {
        {"primary", s.primary, 0xFFFF0000},
        {"onError", s.onError, 0xFF000000},
        {"primaryContainer", s.primaryContainer, 0xFF240000},
        {"secondaryContainer", s.secondaryContainer, 0xFF180000},
        {"surface", s.surface, 0xFF000000},
        {"onSurface", s.onSurface, 0xFFFF0000},
        {"surfaceContainerLowest", s.surfaceContainerLowest, 0xFF000000},
        {"surfaceContainerLow", s.surfaceContainerLow, 0xFF050000},
        {"surfaceContainer", s.surfaceContainer, 0xFF080000},
        {"surfaceContainerHigh", s.surfaceContainerHigh, 0xFF100000},
        {"surfaceContainerHighest", s.surfaceContainerHighest, 0xFF160000},
        {"onSurfaceVariant", s.onSurfaceVariant, 0xFFFF0000},
        {"outline", s.outline, 0x99FF0000},
        {"outlineVariant", s.outlineVariant, 0x55FF0000},
    };
    for (const auto &r : roles)
        EXPECT_EQ(r.actual.rgba(), r.expected) << r.role;
    // No role is left unset: every widget finds a colour.
    for (const QColor &c : {s.tertiaryContainer, s.errorContainer, s.inverseSurface, s.onInverseSurface,
                            s.inversePrimary, s.surfaceTint, s.surfaceVariant, s.shadow, s.scrim})
        EXPECT_TRUE(c.isValid());
}

TEST(AppTheme, ForThemeIdPicksTheLookAndAppliesFallbackFonts)
{
    EXPECT_EQ(AppTheme::forThemeId(QStringLiteral("light")).colorScheme, ColorScheme::lightFromSeed());
    EXPECT_EQ(AppTheme::forThemeId(QStringLiteral("dark")).colorScheme, ColorScheme::darkFromSeed());
    // An unknown id falls back to the dark scheme, in step with themeModeFor.
    EXPECT_EQ(AppTheme::forThemeId(QStringLiteral("sepia")).colorScheme, ColorScheme::darkFromSeed());
    const AppThemeData red = AppTheme::forThemeId(QStringLiteral("true_dark_red"));
    EXPECT_EQ(red.colorScheme, AppTheme::trueDarkRed().colorScheme);
    // The fallback list has to reach both text themes; setting one would leave text drawn with the
    // other without it.
    EXPECT_EQ(red.textTheme.fontFamilyFallback, LinuxFallbackFonts::families());
    EXPECT_EQ(red.primaryTextTheme.fontFamilyFallback, LinuxFallbackFonts::families());
}

TEST(LinuxFallbackFonts, ListOrderAndBundledFace)
{
    // The order is part of the contract: Qt tries the families from first to last, so the Japanese
    // face comes before the Korean and Chinese ones for characters they share.
    EXPECT_EQ(LinuxFallbackFonts::families(),
              QStringList({QStringLiteral("QuorvelLinuxFallbackNotoSans"), QStringLiteral("Noto Sans CJK JP"),
                           QStringLiteral("Noto Sans CJK KR"), QStringLiteral("Noto Sans CJK SC"),
                           QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Noto Sans")}));
    const AppThemeData applied = LinuxFallbackFonts::applyToTheme(AppTheme::light());
    // Applying the fonts must leave the colours as they were.
    EXPECT_EQ(applied.colorScheme, AppTheme::light().colorScheme);
    // Registration has to come before the font is resolved below; otherwise the name is unknown
    // and Qt picks some other face.
    ASSERT_TRUE(LinuxFallbackFonts::ensureBundledFontRegistered());

    // The app's own family name resolves to the bundled Noto Sans face.
    QFont font;
    font.setFamilies({LinuxFallbackFonts::bundledFamily});
    // QFontInfo reports the face that was really matched, while QFont would just repeat the
    // requested name.
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Noto Sans"));
}

TEST(CheckIsMobile, TallWindowsAreMobile)
{
    QWidget window;
    window.resize(500, 800);
    // The label is never given a size of its own, so the answers show that the window around the
    // widget is what gets measured.
    auto *child = new QLabel(&window);
    EXPECT_TRUE(checkIsMobile(child));
    window.resize(800, 500);
    EXPECT_FALSE(checkIsMobile(child));
    // A square window is not mobile: the height must be greater than the width.
    window.resize(600, 600);
    EXPECT_FALSE(checkIsMobile(&window));
}

TEST(AppTheme, TwoWindowsKeepTheirOwnThemes)
{
    // Kept from before any theme is applied, to prove below that the application palette is
    // untouched.
    const QPalette appPalette = QApplication::palette();
    QWidget lightWindow;
    QWidget redWindow;
    auto *lightLabel = new QLabel(QStringLiteral("light"), &lightWindow);
    auto *redLabel = new QLabel(QStringLiteral("red"), &redWindow);

    // Applied through a label inside the window, not the window itself; the later call passes the
    // window, and both ways must reach the label.
    AppTheme::apply(lightLabel, AppTheme::forThemeId(QStringLiteral("light")));
    AppTheme::apply(redLabel, AppTheme::forThemeId(QStringLiteral("true_dark_red")));
    lightWindow.show();
    redWindow.show();

    EXPECT_EQ(lightLabel->palette().color(QPalette::Window), AppTheme::light().scaffoldBackgroundColor);
    EXPECT_EQ(redLabel->palette().color(QPalette::WindowText).rgba(), 0xFFFF0000u);
    EXPECT_EQ(redLabel->palette().color(QPalette::Window).rgba(), 0xFF000000u);
    EXPECT_EQ(AppTheme::of(lightLabel), AppTheme::forThemeId(QStringLiteral("light")));
    EXPECT_EQ(AppTheme::of(redLabel).colorScheme, AppTheme::trueDarkRed().colorScheme);
    EXPECT_EQ(QApplication::palette(), appPalette);

    // Re-theming one window leaves the other alone.
    AppTheme::apply(&lightWindow, AppTheme::forThemeId(QStringLiteral("dark")));
    // The label was not passed this time; it follows because its window changed.
    EXPECT_EQ(lightLabel->palette().color(QPalette::Window), AppTheme::dark().scaffoldBackgroundColor);
    EXPECT_EQ(redLabel->palette().color(QPalette::Window).rgba(), 0xFF000000u);

    // What the windows show agrees with their palettes.
    const QImage lightShot = lightWindow.grab().toImage();
    const QImage redShot = redWindow.grab().toImage();
    // Two pixels in from the bottom right corner lies away from the label at the top left, so the
    // pixel is the bare window background.
    EXPECT_EQ(QColor(lightShot.pixel(lightShot.width() - 2, lightShot.height() - 2)),
              AppTheme::dark().scaffoldBackgroundColor);
    EXPECT_EQ(redShot.pixel(redShot.width() - 2, redShot.height() - 2), 0xFF000000u);
}

// A widget that reads the window's theme when its palette changes, as the
// screens do to colour what the palette does not reach (icons, style sheets).
class ThemeReader : public QWidget
{
public:
    using QWidget::QWidget;
    // One entry for each palette change, holding the scheme that AppTheme::of gave at that very
    // moment.
    QList<ColorScheme> seen;

protected:
    void changeEvent(QEvent *event) override
    {
        // The base class handles the event first, so the widget's own reaction to the new palette
        // is done before the theme is read.
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            seen << AppTheme::of(this).colorScheme;
    }
};

// Qt delivers the palette change while the palette is being set, not later. AppTheme::apply must
// therefore store the new theme before it touches the palette, or a widget that recolours its
// icons in changeEvent would use the previous theme.
TEST(AppTheme, APaletteChangeAlreadySeesTheNewTheme)
{
    QWidget window;
    auto *reader = new ThemeReader(&window);
    for (const char *id : {"dark", "true_dark_red", "light"}) {
        SCOPED_TRACE(id);
        // Drops what earlier themes caused, so the checks below see just this call.
        reader->seen.clear();
        const AppThemeData theme = AppTheme::forThemeId(QString::fromLatin1(id));
        AppTheme::apply(&window, theme);
        // Without this, a reader that got no event would pass, because the loop below would have
        // nothing to compare.
        ASSERT_FALSE(reader->seen.isEmpty());
        for (const ColorScheme &scheme : reader->seen)
            EXPECT_EQ(scheme, theme.colorScheme);
    }
}

// The WCAG contrast ratio, from 1 for equal colours to 21 for black on white: (1 + 0.05) / (0 +
// 0.05). Taking the larger luminance on top makes the order of the arguments irrelevant. Alpha is
// ignored.
double themeTestContrast(QRgb a, QRgb b)
{
    const auto luminance = [](QRgb c) {
        // Turns an sRGB channel of 0 to 255 into linear light, since the luminance weights apply
        // to linear values: 0 gives 0 and 255 gives 1.
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The side panel's cards and the library chat's bubbles sit in lists with a
// transparent background, which reaches the palette of everything inside.
// An icon button there, under the mouse or pressed, once filled its panel
// black.
TEST(AppTheme, IconButtonsUnderTheMouseInATransparentListKeepTheThemesColours)
{
    for (const char *id : {"light", "dark", "true_dark_red"}) {
        SCOPED_TRACE(id);
        const AppThemeData theme = AppTheme::forThemeId(QString::fromLatin1(id));
        QWidget window;
        window.resize(200, 120);
        AppTheme::apply(&window, theme);
        auto *list = new QScrollArea(&window);
        list->setGeometry(0, 0, 200, 120);
        ThemedStyle::set(list, ThemedStyle::transparentScrollArea());
        // Has no parent here; setWidget below hands it to the scroll area, which then deletes it.
        auto *content = new QWidget;
        content->resize(180, 400);
        auto *button = new QToolButton(content);
        // An auto-raise button draws its panel only when hovered, pressed or checked, which are
        // the states looked at here.
        button->setAutoRaise(true);
        button->setGeometry(10, 10, 40, 40);
        QPixmap glyph(16, 16);
        glyph.fill(theme.colorScheme.onSurface);
        button->setIcon(QIcon(glyph));
        button->setIconSize(QSize(16, 16));
        list->setWidget(content);
        window.show();
        // Waits until the window is really on screen, so the grabs below come from a laid out and
        // polished window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        const QRgb surface = theme.scaffoldBackgroundColor.rgb();
        // Left of the icon, inside the panel's rounded corners.
        const auto panel = [&] {
            // Grabs from the window, not the button, so that a transparent panel is seen over what
            // lies behind it. The 16 pixel icon centred in the 40 pixel button spans about x 12 to
            // 28, so x 5 misses it.
            return window.grab(QRect(button->mapTo(&window, QPoint(5, 20)), QSize(1, 1))).toImage().pixel(0, 0);
        };
        // Styles take the hover state from this attribute, so the test does not depend on where
        // the real pointer is; the Enter event tells the button about it.
        button->setAttribute(Qt::WA_UnderMouse, true);
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(button, &enter);
        // Equal colours give 1, so 1.5 leaves room for a soft hover tint. A black panel on a
        // surface of luminance 0.9 would give 0.95 / 0.05 = 19.
        EXPECT_LT(themeTestContrast(panel(), surface), 1.5)
            << "hovered panel " << QColor(panel()).name().toStdString();
        // Shows the pressed look without a click, while the hover state from above stays on.
        button->setDown(true);
        EXPECT_LT(themeTestContrast(panel(), surface), 1.5)
            << "pressed panel " << QColor(panel()).name().toStdString();
        button->setDown(false);
    }
}

TEST(AppTheme, WindowWithoutThemeCountsAsLight)
{
    QWidget window;
    EXPECT_EQ(AppTheme::of(&window), AppTheme::light());
    // A null widget is a valid argument and gets the same answer as a window without a theme.
    EXPECT_EQ(AppTheme::of(nullptr), AppTheme::light());
}

// A small window with the common widgets, a card, a divider, a snack bar and
// a patch of the reading surface, to look at each theme.
std::unique_ptr<QWidget> sampleWindow(const QString &themeId)
{
    // The caller owns the window, and the window owns the rest: adding a widget to its layout
    // makes the window the parent.
    auto window = std::make_unique<QWidget>();
    window->resize(420, 520);
    auto *layout = new QVBoxLayout(window.get());
    auto *title = new QLabel(QStringLiteral("Library — %1").arg(themeId));
    QFont titleFont = title->font();
    titleFont.setPointSize(16);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    // Mixes Japanese, Chinese, Korean and Greek, so a gap in the fallback fonts shows up as
    // missing glyphs in the picture.
    layout->addWidget(new QLabel(QStringLiteral("吾輩は猫である。名前はまだ無い。 我们的书 한국어 Ελληνικά")));
    auto *edit = new QLineEdit;
    edit->setPlaceholderText(QStringLiteral("Search books"));
    layout->addWidget(edit);
    auto *check = new QCheckBox(QStringLiteral("Upload imported books automatically"));
    check->setChecked(true);
    layout->addWidget(check);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(new QPushButton(QStringLiteral("Import")));
    auto *disabled = new QPushButton(QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    // The row of buttons has no parent until now; this call gives its widgets to the window.
    layout->addLayout(buttons);

    auto *card = new QFrame;
    card->setProperty("themeRole", QStringLiteral("card"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->addWidget(new QLabel(QStringLiteral("草枕 — 夏目漱石")));
    auto *divider = new QFrame;
    divider->setProperty("themeRole", QStringLiteral("divider"));
    cardLayout->addWidget(divider);
    cardLayout->addWidget(new QLabel(QStringLiteral("Progress 42%")));
    layout->addWidget(card);
    auto *link = new QLabel(QStringLiteral("A <a href=\"#\">link</a> in the app's own text."));
    layout->addWidget(link);

    auto *list = new QListWidget;
    list->addItems({QStringLiteral("Kokoro"), QStringLiteral("Pride and Prejudice"), QStringLiteral("紅樓夢")});
    // A selected row brings the selection colours into the picture.
    list->setCurrentRow(1);
    layout->addWidget(list);

    // The theme goes on before the reading palette is resolved, because resolve is given the
    // window as well as the id.
    AppTheme::apply(window.get(), AppTheme::forThemeId(themeId));

    const ReaderThemePalette reader = ReaderThemePalette::resolve(window.get(), themeId);
    auto *page = new QLabel(QStringLiteral("The reading surface of the book."));
    // HexArgb writes #AARRGGBB, a form style sheets accept, so any transparency in the reading
    // colours is kept.
    page->setStyleSheet(QStringLiteral("background-color: %1; color: %2; padding: 8px;")
                            .arg(reader.background.name(QColor::HexArgb), reader.text.name(QColor::HexArgb)));
    layout->addWidget(page);

    // The page and this bar join after the theme was applied, so the picture also shows widgets
    // added to a window that is already themed.
    auto *snack = new QFrame;
    snack->setProperty("themeRole", QStringLiteral("snackBar"));
    auto *snackLayout = new QHBoxLayout(snack);
    snackLayout->addWidget(new QLabel(QStringLiteral("Failed to open book: file is missing")));
    layout->addWidget(snack);
    return window;
}

TEST(AppTheme, SnapshotsOfTheThreeThemes)
{
    for (const QString &id : {QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("true_dark_red")}) {
        auto window = sampleWindow(id);
        window->show();
        const QString path = saveWidgetSnapshot(window.get(), QStringLiteral("app_theme_") + id);
        // An empty path means that nothing was saved; the test stops there, since the image checks
        // need the file.
        ASSERT_FALSE(path.isEmpty()) << qPrintable(id);
        EXPECT_TRUE(QFileInfo::exists(path));
        // Loaded back from the file, so the check covers what was written and not just what the
        // window drew.
        const QImage shot(path);
        // Pixel 2,2 lies in the margin the layout keeps around its contents, so it shows the plain
        // window background.
        EXPECT_EQ(QColor(shot.pixel(2, 2)), AppTheme::forThemeId(id).scaffoldBackgroundColor) << qPrintable(id);
    }
}

} // namespace
