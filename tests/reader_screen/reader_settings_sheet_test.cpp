/*
 * Drives the reader's settings sheet through real clicks, keys and wheel events, and checks what
 * reaches the settings store, the database and the screen. Each fixture test gets its own
 * connection and stores, loads a book's settings, and then builds the sheet over a host window,
 * since the sheet reads its starting values from the loaded book. A control writes to the store,
 * and the sheet's rows, ranges and preset cards are then checked against the new state. Some tests
 * read the rows straight from the database, to tell a stored value from one merely shown. The last
 * test calls the sheet's static rules without a window or stores.
 */
#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "reader_stores/reader_settings_manager.h"
#include "core/theme/reader_theme_palette.h"
#include "features/reader_chrome/reader_bottom_sheet_slide.h"
#include "features/reader_chrome/reader_settings_sheet.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "services/theme_manager.h"
#include "support/temp_documents.h"
#include "support/wheel_event.h"
#include "support/widget_snapshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <map>

namespace {

// Becomes part of each settings key, as in "reader_b1_font_size", so bookSettings() and the tests
// that build keys by hand use this same constant.
const QString kBook = QStringLiteral("b1");

// The sheet over a page of the reading palette, with the stores of one book.
class SettingsSheetTest : public ::testing::Test
{
protected:
    // Declared before the database, so the temporary folder is set up before the connection opens
    // and outlives it: members are destroyed in reverse order.
    TempDocuments docs;
    AppDatabase db{AppDatabase::openConnection()};
    ReaderSettingsManager settings;
    ThemeManager themes;
    // Declared after the stores because its sheet holds on to them; the host, and the sheet with
    // it, is therefore destroyed while they still exist.
    std::unique_ptr<QWidget> host;
    // Owned by the host as its Qt parent, so it must not be deleted here. It is null until a test
    // builds the sheet.
    ReaderSettingsSheet *sheet = nullptr;

    void SetUp() override
    {
        // Both init calls are coroutines; waitFor runs the event loop until each is done, so no
        // test starts with half-loaded stores.
        QCoro::waitFor(settings.init(&db));
        QCoro::waitFor(themes.init(&db));
    }

    // Loads the book, then builds the sheet and shows the window, in that order. A row saved to
    // the database before this call is picked up by the load. The detected writing mode is passed
    // to the load, while hideWritingMode goes to the sheet alone.
    void open(bool hideWritingMode = false, const std::optional<QString> &detected = std::nullopt)
    {
        QCoro::waitFor(settings.loadBook(kBook, detected));
        host = std::make_unique<QWidget>();
        host->resize(640, 760);
        sheet = new ReaderSettingsSheet(settings, themes, QStringLiteral("ReaderSettingsSheet"), hideWritingMode,
                                        host.get());
        // Leaves 16 pixels free at the left, right and bottom of the 640 by 760 host: 640 - 2 * 16
        // gives the width of 608, and the top follows from the height the sheet asks for.
        sheet->setGeometry(16, 760 - 16 - sheet->sizeHint().height(), 608, sheet->sizeHint().height());
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }

    template <typename T>
    T *child(const QString &name) const
    {
        // Searches the whole tree below the sheet by object name and type, and answers null if
        // nothing matches. The test of the hidden choice relies on that null.
        return sheet->findChild<T *>(name);
    }

    // Asks whether the row is hidden within the sheet, whatever the state of the host window. The
    // named row must exist, as the pointer is used unchecked.
    bool rowShown(const QString &name) const { return child<QWidget>(name)->isVisibleTo(sheet); }

    // Goes through the store's setters, as the controls do, rather than the database. The values
    // land in the writing mode that is current, so switch the mode first.
    void setNumbers(const ReaderPresetValues &v)
    {
        settings.setFontSize(v.fontSize);
        settings.setLineSpacing(v.lineSpacing);
        settings.setBlockSpacing(v.blockSpacing);
        settings.setHorizontalPadding(v.horizontalPadding);
        settings.setVerticalPadding(v.verticalPadding);
    }

    // Reads the rows from the database, past the settings manager, so the result shows what was
    // really saved. A null value becomes an empty string. Two results can be compared with ==.
    std::map<QString, QString> bookSettings()
    {
        std::map<QString, QString> stored;
        // The underscore after the book's id keeps out other ids that begin the same way:
        // "reader_b10_font_size" does not match "reader_b1_".
        for (const SettingEntry &entry : db.select(db.settingEntries()))
            if (entry.key.startsWith(QStringLiteral("reader_") + kBook + QLatin1Char('_')))
                stored[entry.key] = entry.value.value_or(QString());
        return stored;
    }

    void shot(const QString &name)
    {
        // The window follows the theme as a window's frame does; the page
        // behind the card is in the reading palette.
        AppTheme::apply(host.get(), AppTheme::forThemeId(themes.themeId()));
        // The background colour is put in after the theme is applied, so that the theme's own
        // palette does not replace it.
        host->setAutoFillBackground(true);
        QPalette p = host->palette();
        p.setColor(QPalette::Window, ReaderThemePalette::resolve(host.get(), themes.themeId()).background);
        host->setPalette(p);
        // Placed anew for each picture, because a switch of the writing mode shows or hides rows
        // and so changes the height the sheet asks for.
        sheet->setGeometry(16, host->height() - 16 - sheet->sizeHint().height(), 608, sheet->sizeHint().height());
        // Lets pending layout and style events run, so the picture doesn't catch the rows in their
        // old places.
        QCoreApplication::processEvents();
        EXPECT_FALSE(saveWidgetSnapshot(host.get(), name).isEmpty());
    }
};

// Switches to vertical and back by clicking the segments, so it covers both directions: rows that
// hide must return, and slider ranges must be restored.
TEST_F(SettingsSheetTest, VerticalModeHidesRowsSwitchesRangesAndPresets)
{
    open();
    EXPECT_TRUE(rowShown(QStringLiteral("ReaderSettingsAlignmentRow")));
    EXPECT_TRUE(rowShown(QStringLiteral("ReaderSettingsPaginationRow")));
    // A slider counts steps, not pixels of padding: its 120 steps of 2 reach a padding of 240.
    EXPECT_EQ(child<QSlider>(QStringLiteral("ReaderSettingsHorizontalPaddingSlider"))->maximum(), 120);
    EXPECT_EQ(child<QSlider>(QStringLiteral("ReaderSettingsVerticalPaddingSlider"))->maximum(), 40);
    EXPECT_EQ(sheet->selectedPresets(), QStringList{QStringLiteral("Normal")}); // the horizontal defaults

    QTest::mouseClick(child<QPushButton>(QStringLiteral("ReaderSettingsWritingMode_vertical-rl")), Qt::LeftButton);
    EXPECT_EQ(settings.writingMode(), QStringLiteral("vertical-rl"));
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("ReaderSettingsWritingMode_vertical-rl"))->isChecked());
    EXPECT_FALSE(rowShown(QStringLiteral("ReaderSettingsAlignmentRow")));
    EXPECT_FALSE(rowShown(QStringLiteral("ReaderSettingsPaginationRow")));
    EXPECT_EQ(child<QSlider>(QStringLiteral("ReaderSettingsHorizontalPaddingSlider"))->maximum(), 80);
    EXPECT_EQ(child<QSlider>(QStringLiteral("ReaderSettingsVerticalPaddingSlider"))->maximum(), 50);
    // The vertical defaults are the vertical Compact preset.
    EXPECT_EQ(sheet->selectedPresets(), QStringList{QStringLiteral("Compact")});
    shot(QStringLiteral("reader_settings_sheet_vertical_light"));

    QTest::mouseClick(child<QPushButton>(QStringLiteral("ReaderSettingsWritingMode_horizontal-tb")), Qt::LeftButton);
    EXPECT_EQ(settings.writingMode(), QStringLiteral("horizontal-tb"));
    EXPECT_TRUE(rowShown(QStringLiteral("ReaderSettingsAlignmentRow")));
    EXPECT_TRUE(rowShown(QStringLiteral("ReaderSettingsPaginationRow")));
    EXPECT_EQ(child<QSlider>(QStringLiteral("ReaderSettingsHorizontalPaddingSlider"))->maximum(), 120);
}

// The sheet as the readers place it, over the bottom of the reading area:
// the rows a switch of the writing mode shows or hides resize the sheet, so
// no row is squeezed over another and every control lies inside the card.
TEST_F(SettingsSheetTest, ASwitchOfTheWritingModeResizesThePlacedSheet)
{
    // With no mode saved for this book yet, the detected one is taken, so the sheet starts out
    // with the vertical rows.
    QCoro::waitFor(settings.loadBook(kBook, QStringLiteral("vertical-rl")));
    ASSERT_EQ(settings.writingMode(), QStringLiteral("vertical-rl"));
    host = std::make_unique<QWidget>();
    host->resize(900, 760);
    // Shown before the sheet exists, unlike in open(), so that the sheet slides in over a window
    // already on screen.
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    sheet = new ReaderSettingsSheet(settings, themes, QStringLiteral("ReaderSettingsSheet"), false, host.get());
    ReaderBottomSheetSlide::slideIn(host.get(), sheet);
    QCoreApplication::processEvents();

    // Walks the rows from top to bottom and then the controls at any depth. Row geometry is
    // relative to the sheet, so this can run while the sheet is still sliding.
    const auto checkRows = [&] {
        QCoreApplication::processEvents();
        QLayout *rows = sheet->layout();
        // An empty QRect has its bottom at -1, so the first row is merely required to start at 0
        // or below.
        QRect above;
        for (int i = 0; i < rows->count(); ++i) {
            QLayoutItem *item = rows->itemAt(i);
            // Hidden rows and plain spacers count as empty; their geometry may be stale and would
            // give false overlaps.
            if (item->isEmpty())
                continue;
            const QRect r = item->geometry();
            EXPECT_GE(r.height(), item->minimumSize().height()) << "row " << i;
            // bottom() is the last pixel inside a rectangle: a row covering 0 to 39 has its bottom
            // at 39, and the next may start at 40.
            EXPECT_GE(r.top(), above.bottom() + 1) << "row " << i << " lies over the one above";
            EXPECT_TRUE(sheet->rect().contains(r)) << "row " << i;
            above = r;
        }
        const QList<QWidget *> controls = sheet->findChildren<QWidget *>();
        for (QWidget *control : controls) {
            if (!control->isVisibleTo(sheet) ||
                !(qobject_cast<QAbstractButton *>(control) || qobject_cast<QSlider *>(control) ||
                  qobject_cast<QComboBox *>(control)))
                continue;
            // A control's own position is relative to its direct parent, which may be a row, so it
            // is mapped to the sheet before the comparison.
            const QRect r(control->mapTo(sheet, QPoint(0, 0)), control->size());
            EXPECT_TRUE(sheet->rect().contains(r)) << control->objectName().toStdString();
            EXPECT_GE(control->height(), control->minimumSizeHint().height()) << control->objectName().toStdString();
        }
    };
    // Waits for the slide to end. In a host 760 high the last pixel row is 759, so the sheet's
    // bottom must come to 759 less the margin.
    const auto atTheBottom = [&] {
        return QTest::qWaitFor(
            [&] { return sheet->geometry().bottom() == host->height() - 1 - ReaderBottomSheetSlide::kMargin; }, 2000);
    };
    // Still sliding up when the mode changes.
    QTest::mouseClick(child<QPushButton>(QStringLiteral("ReaderSettingsWritingMode_horizontal-tb")), Qt::LeftButton);
    ASSERT_EQ(settings.writingMode(), QStringLiteral("horizontal-tb"));
    EXPECT_TRUE(rowShown(QStringLiteral("ReaderSettingsPaginationRow")));
    checkRows();
    EXPECT_TRUE(atTheBottom());
    // Stricter than rowShown(): isVisible() also needs the sheet and the window to be shown.
    EXPECT_TRUE(child<QCheckBox>(QStringLiteral("ReaderSettingsPagination"))->isVisible());
    checkRows();

    // Settled: back to vertical, the card shrinks to its rows at the bottom.
    QTest::mouseClick(child<QPushButton>(QStringLiteral("ReaderSettingsWritingMode_vertical-rl")), Qt::LeftButton);
    QCoreApplication::processEvents();
    // The height must fit after a single pass of events, while the position is given time to
    // settle in the next check.
    EXPECT_EQ(sheet->height(), ReaderBottomSheetSlide::geometryFor(host.get(), sheet).height());
    EXPECT_TRUE(atTheBottom());
    checkRows();
}

// Without the choice the row and its buttons are not created at all, rather than hidden, so
// looking them up gives null.
TEST_F(SettingsSheetTest, HiddenWritingModeChoiceHasNoSegments)
{
    open(/*hideWritingMode=*/true);
    EXPECT_EQ(child<QWidget>(QStringLiteral("ReaderSettingsWritingModeRow")), nullptr);
    EXPECT_EQ(child<QPushButton>(QStringLiteral("ReaderSettingsWritingMode_vertical-rl")), nullptr);
    EXPECT_EQ(sheet->objectName(), QStringLiteral("ReaderSettingsSheet"));
}

TEST_F(SettingsSheetTest, PresetSelectedWithinATenthOfEachValue)
{
    open();
    // In order: font size, line spacing, block spacing, horizontal padding and vertical padding.
    // These are the horizontal Normal numbers.
    const ReaderPresetValues normal{22, 1.7, 1.6, 120, 30};
    struct Case
    {
        double fontSize;
        // 22.05 is 0.05 away from Normal's 22 and still selects it; 22.2 is 0.2 away, more than a
        // tenth, and selects nothing.
        QStringList selected;
    } cases[] = {{22.0, {QStringLiteral("Normal")}}, {22.05, {QStringLiteral("Normal")}}, {22.2, {}}};
    for (const Case &c : cases) {
        ReaderPresetValues v = normal;
        v.fontSize = c.fontSize;
        setNumbers(v);
        EXPECT_EQ(sheet->selectedPresets(), c.selected) << c.fontSize;
    }
    // The same numbers in vertical mode select no card.
    settings.setWritingMode(QStringLiteral("vertical-rl"));
    // Set again after the switch, since vertical mode keeps numbers of its own and its defaults
    // would select Compact.
    setNumbers(normal);
    EXPECT_TRUE(sheet->selectedPresets().isEmpty());
}

TEST_F(SettingsSheetTest, LargeInVerticalModeWritesTheVerticalKeysOnly)
{
    open();
    settings.setWritingMode(QStringLiteral("vertical-rl"));
    // Taken after the switch to vertical, so that saving the mode itself does not count as a
    // change made by the preset.
    const auto before = bookSettings();
    QTest::mouseClick(child<QPushButton>(QStringLiteral("ReaderSettingsPresetLarge")), Qt::LeftButton);
    const auto after = bookSettings();
    const QString prefix = QStringLiteral("reader_") + kBook;
    // In the last key the first "vertical" stands for the writing mode and the second for the side
    // of the padding. Values are compared as numbers, so "24" and "24.0" are equal.
    const std::map<QString, double> expected = {{prefix + QStringLiteral("_vertical_font_size"), 24},
                                                {prefix + QStringLiteral("_vertical_line_spacing"), 1.6},
                                                {prefix + QStringLiteral("_vertical_block_spacing"), 1.5},
                                                {prefix + QStringLiteral("_vertical_horizontal_padding"), 112},
                                                {prefix + QStringLiteral("_vertical_vertical_padding"), 56}};
    for (const auto &[key, value] : expected) {
        ASSERT_TRUE(after.count(key)) << key.toStdString();
        EXPECT_DOUBLE_EQ(after.at(key).toDouble(), value) << key.toStdString();
    }
    // Nothing else changed: no horizontal key was written.
    for (const auto &[key, value] : after)
        if (!expected.count(key)) {
            // A key outside the expected five must have been there before the click, with the same
            // value; a newly written horizontal key fails here.
            ASSERT_TRUE(before.count(key)) << key.toStdString();
            EXPECT_EQ(before.at(key), value) << key.toStdString();
        }
    EXPECT_EQ(sheet->selectedPresets(), QStringList{QStringLiteral("Large")});
}

TEST_F(SettingsSheetTest, StoredValueOutsideTheRangeSitsAtTheEnd)
{
    // A value the store holds for the book (written by another version or by hand).
    QCoro::waitFor(settings.loadBook(kBook));
    // Written straight to the database, past the manager, so the 60 is seen once open() loads the
    // book again.
    db.saveSetting(QStringLiteral("reader_") + kBook + QStringLiteral("_font_size"), QStringLiteral("60"));
    open();
    auto *slider = child<QSlider>(QStringLiteral("ReaderSettingsFontSizeSlider"));
    // The slider stops at its end while the label and the store keep the real 60: the limit
    // applies to the handle, not to the value.
    EXPECT_EQ(slider->value(), slider->maximum());
    EXPECT_EQ(child<QLabel>(QStringLiteral("ReaderSettingsFontSizeValue"))->text(), QStringLiteral("60.0"));
    EXPECT_DOUBLE_EQ(settings.fontSize(), 60.0); // showing it wrote nothing
}

TEST_F(SettingsSheetTest, SlidersWriteEachStepThroughTheStore)
{
    open();
    auto *fontSize = child<QSlider>(QStringLiteral("ReaderSettingsFontSizeSlider"));
    fontSize->setFocus();
    // One key press is one step: the default 22 becomes 23, and below, the line spacing goes from
    // 1.7 to 1.6.
    QTest::keyClick(fontSize, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(settings.fontSize(), 23.0);
    EXPECT_EQ(child<QLabel>(QStringLiteral("ReaderSettingsFontSizeValue"))->text(), QStringLiteral("23.0"));
    auto *lineSpacing = child<QSlider>(QStringLiteral("ReaderSettingsLineSpacingSlider"));
    QTest::keyClick(lineSpacing, Qt::Key_Left);
    // Compared with a tolerance, because steps of a tenth have no exact binary form.
    EXPECT_NEAR(settings.lineSpacing(), 1.6, 1e-9);
    auto *padding = child<QSlider>(QStringLiteral("ReaderSettingsHorizontalPaddingSlider"));
    QTest::keyClick(padding, Qt::Key_End);
    // The End key jumps to the last position, 120, which at 2 per step is 240.
    EXPECT_DOUBLE_EQ(settings.horizontalPadding(), 240.0);
    EXPECT_TRUE(sheet->selectedPresets().isEmpty());
}

// The wheel over the sheet changes nothing until a control is clicked: a
// reader scrolling over it would change the layout unseen.
TEST_F(SettingsSheetTest, TheWheelChangesOnlyAFocusedControl)
{
    open();
    host->activateWindow();
    // Keyboard focus takes hold only in an active window, and the last part of the test depends on
    // the slider really having it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    const std::map<QString, QString> stored = bookSettings();
    const QString themeId = themes.themeId();
    const QList<QSlider *> sliders = sheet->findChildren<QSlider *>();
    const QList<QComboBox *> boxes = sheet->findChildren<QComboBox *>();
    // The counts guard the loops below, which would pass without checking anything if no control
    // were found.
    ASSERT_EQ(sliders.size(), 5);
    ASSERT_EQ(boxes.size(), 2);
    QList<int> positions;
    for (QSlider *slider : sliders)
        positions << slider->value();
    // The turns add up to 1 - 1 + 2 = 2 notches, so a control that wrongly reacted would not
    // simply end up back where it began.
    for (const int notches : {1, -1, 2}) {
        for (QSlider *slider : sliders)
            wheelOver(slider, notches);
        for (QComboBox *box : boxes)
            wheelOver(box, notches);
    }
    for (int i = 0; i < sliders.size(); ++i)
        EXPECT_EQ(sliders[i]->value(), positions[i]) << sliders[i]->objectName().toStdString();
    EXPECT_EQ(bookSettings(), stored);
    // The theme is kept by its own manager, outside the book's keys, so it needs a check apart
    // from the stored settings.
    EXPECT_EQ(themes.themeId(), themeId);

    auto *fontSize = child<QSlider>(QStringLiteral("ReaderSettingsFontSizeSlider"));
    // Gives the slider focus as a click would, but without moving its handle, so the change that
    // follows comes from the wheel.
    fontSize->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(wheelOver(fontSize, 1));
    EXPECT_NE(fontSize->value(), positions[sliders.indexOf(fontSize)]);
}

TEST_F(SettingsSheetTest, AlignmentPaginationAndThemeChoices)
{
    open();
    auto *alignment = child<QComboBox>(QStringLiteral("ReaderSettingsAlignment"));
    EXPECT_EQ(alignment->currentData().toString(), QStringLiteral("default"));
    alignment->setCurrentIndex(alignment->findData(QStringLiteral("justify")));
    // Setting the index from code does not emit activated(), which Qt sends for a user's choice,
    // so the test emits it to stand in for the pick.
    emit alignment->activated(alignment->currentIndex());
    EXPECT_EQ(settings.textAlign(), QStringLiteral("justify"));

    auto *pagination = child<QWidget>(QStringLiteral("ReaderSettingsPagination"));
    const bool was = settings.horizontalPaginationEnabled();
    // Aims near the left edge, at the check mark: a checkbox ignores clicks in the empty space
    // beyond its label, where the middle of a wide one may lie.
    QTest::mouseClick(pagination, Qt::LeftButton, {}, QPoint(8, pagination->height() / 2));
    EXPECT_EQ(settings.horizontalPaginationEnabled(), !was);

    auto *theme = child<QComboBox>(QStringLiteral("ReaderSettingsTheme"));
    EXPECT_EQ(theme->count(), 3);
    EXPECT_EQ(theme->itemText(2), QStringLiteral("True Dark(Beta)"));
    shot(QStringLiteral("reader_settings_sheet_horizontal_light"));
    theme->setCurrentIndex(theme->findData(QStringLiteral("dark")));
    emit theme->activated(theme->currentIndex());
    // The theme change may finish later than the signal, and shot() reads the current theme id, so
    // the dark picture has to wait for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return themes.themeId() == QLatin1String("dark"); }, 5000));
    EXPECT_EQ(theme->currentData().toString(), QStringLiteral("dark"));
    shot(QStringLiteral("reader_settings_sheet_horizontal_dark"));
    settings.setWritingMode(QStringLiteral("vertical-rl"));
    shot(QStringLiteral("reader_settings_sheet_vertical_dark"));
}

// Uses no fixture, as the functions under test are static and take what they need as arguments.
// The true or false passed along means vertical or horizontal mode.
TEST(ReaderSettingsSheetRules, ThemeLabelsAndPresetTable)
{
    const AppLocalizations &en = lookupAppLocalizations(AppLocale::parse(QStringLiteral("en")));
    EXPECT_EQ(ReaderSettingsSheet::_themePresetLabel(QStringLiteral("light"), en), QStringLiteral("Light"));
    EXPECT_EQ(ReaderSettingsSheet::_themePresetLabel(QStringLiteral("dark"), en), QStringLiteral("Dark"));
    // An id without a label of its own is shown as it is.
    EXPECT_EQ(ReaderSettingsSheet::_themePresetLabel(QStringLiteral("sepia_night"), en), QStringLiteral("sepia_night"));
    // Any name but Compact and Normal means Large.
    EXPECT_EQ(ReaderSettingsSheet::_getPresetValues(QStringLiteral("Huge"), true),
              (ReaderPresetValues{24, 1.6, 1.5, 112, 56}));
    EXPECT_EQ(ReaderSettingsSheet::_getPresetValues(QStringLiteral("Compact"), false),
              (ReaderPresetValues{20, 1.5, 1.2, 80, 20}));
    const auto range = ReaderSettingsSheet::horizontalPaddingRange(false);
    // Values outside the range are held at its ends: -5 gives the first position and 999 the last,
    // 120.
    EXPECT_EQ(ReaderSettingsSheet::sliderPosition(range, -5), 0);
    EXPECT_EQ(ReaderSettingsSheet::sliderPosition(range, 121), 61); // nearest step of 2
    EXPECT_EQ(ReaderSettingsSheet::sliderPosition(range, 999), 120);
}

} // namespace
