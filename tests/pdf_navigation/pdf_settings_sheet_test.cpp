// The PDF layout settings sheet over the screen's notifiers and a real theme
// manager: which rows show in page and reflow mode, the font-size slider,
// the callbacks and the theme choice.
#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "core/utils/bool_notifier.h"
#include "core/utils/double_notifier.h"
#include "core/theme/reader_theme_palette.h"
#include "features/reader_chrome/beta_badge.h"
#include "features/pdf_reader/pdf_settings_sheet.h"
#include "features/reader_chrome/reader_bottom_sheet_slide.h"
#include "services/theme_manager.h"
#include "support/temp_documents.h"
#include "support/wheel_event.h"
#include "support/widget_snapshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

class PdfSettingsSheetTest : public ::testing::Test
{
protected:
    TempDocuments docs;
    AppDatabase db{AppDatabase::openConnection()};
    ThemeManager themes;
    // The starting state the tests count on: page mode with the scaling locked. Tests that need
    // another one set the notifier before calling open().
    BoolNotifier lockMode{true};
    BoolNotifier reflowMode{false};
    DoubleNotifier fontSize{18};
    QList<bool> lockCalls;
    QList<bool> reflowCalls;
    QList<double> fontCalls;
    // The screen's callbacks store what they are given.
    bool storeValues = true;
    // Owns the sheet through Qt's parent link, which is why the sheet is a raw pointer. As it is
    // declared after the theme manager and the notifiers, it is destroyed before them, and the
    // sheet does not outlive what it refers to.
    std::unique_ptr<QWidget> host;
    PdfSettingsSheet *sheet = nullptr;

    void SetUp() override { QCoro::waitFor(themes.init(&db)); }

    // Kept apart from SetUp so that a test can change storeValues or a notifier before the sheet
    // exists and see how it opens in that state.
    void open()
    {
        host = std::make_unique<QWidget>();
        host->resize(460, 420);
        PdfSettingsSheet::Callbacks callbacks;
        // Each callback records the request first and then writes it to the notifier, as long as
        // storeValues is set. The flag is read when the callback runs, so the record grows even
        // when nothing is stored.
        callbacks.onLockModeChanged = [this](bool on) {
            lockCalls << on;
            if (storeValues)
                lockMode.setValue(on);
        };
        callbacks.onReflowModeChanged = [this](bool on) {
            reflowCalls << on;
            if (storeValues)
                reflowMode.setValue(on);
        };
        callbacks.onReflowFontSizeChanged = [this](double size) {
            fontCalls << size;
            if (storeValues)
                fontSize.setValue(size);
        };
        sheet = new PdfSettingsSheet(themes, lockMode, reflowMode, fontSize, callbacks,
                                     QStringLiteral("pdfSettingsSheet"), host.get());
        place();
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }
    void place()
    {
        // Puts the sheet at the bottom of the host at its preferred height. That height depends on
        // which rows are shown, so shot() calls this again before each picture.
        const int height = sheet->sizeHint().height();
        sheet->setGeometry(0, host->height() - height, host->width(), height);
    }
    // Asks whether the row would show if the sheet did, so the answer rests on the row's own state
    // and not on the host being on screen.
    bool shown(QWidget *row) const { return row->isVisibleTo(sheet); }

    void shot(const QString &name)
    {
        AppTheme::apply(host.get(), AppTheme::forThemeId(themes.themeId()));
        host->setAutoFillBackground(true);
        QPalette p = host->palette();
        // The host is painted in the theme's own background, so the strip above the sheet matches
        // it in the picture instead of keeping the default window colour.
        p.setColor(QPalette::Window, ReaderThemePalette::resolve(host.get(), themes.themeId()).background);
        host->setPalette(p);
        place();
        QCoreApplication::processEvents();
        EXPECT_FALSE(saveWidgetSnapshot(host.get(), name).isEmpty());
    }
};

TEST_F(PdfSettingsSheetTest, RowsFollowTheReflowMode)
{
    open();
    EXPECT_EQ(sheet->objectName(), "pdfSettingsSheet");
    EXPECT_TRUE(shown(sheet->lockRow()));
    EXPECT_FALSE(shown(sheet->fontSizeRow()));
    EXPECT_TRUE(sheet->lockSwitch()->isChecked());
    EXPECT_FALSE(sheet->reflowSwitch()->isChecked());
    EXPECT_EQ(sheet->betaBadge()->text(), "BETA");
    EXPECT_EQ(sheet->findChild<QLabel *>("PdfSettingsLockLabel")->text(), "Lock PDF Scaling");
    EXPECT_EQ(sheet->findChild<QLabel *>("PdfSettingsReflowLabel")->text(), "Text Reflow Mode");

    // Clicks near the left edge, where a checkbox has its indicator, because the middle of a wide
    // checkbox can be empty space that takes no click. The callback stores true, and the rows
    // change from the notifier.
    QTest::mouseClick(sheet->reflowSwitch(), Qt::LeftButton, {}, QPoint(10, sheet->reflowSwitch()->height() / 2));
    EXPECT_EQ(reflowCalls, QList<bool>{true});
    EXPECT_FALSE(shown(sheet->lockRow()));
    EXPECT_TRUE(shown(sheet->fontSizeRow()));

    // A change made elsewhere shows too.
    reflowMode.setValue(false);
    EXPECT_TRUE(shown(sheet->lockRow()));
    EXPECT_FALSE(shown(sheet->fontSizeRow()));
    EXPECT_FALSE(sheet->reflowSwitch()->isChecked());
}

TEST_F(PdfSettingsSheetTest, SwitchesShowTheNotifierNotTheirOwnState)
{
    storeValues = false;
    open();
    // The notifier starts at true, so the click asks for false. With storeValues off it keeps
    // true, and the switch has to go back to that although a checkbox flips itself when clicked.
    QTest::mouseClick(sheet->lockSwitch(), Qt::LeftButton, {}, QPoint(10, sheet->lockSwitch()->height() / 2));
    EXPECT_EQ(lockCalls, QList<bool>{false});
    // The screen did not store it: the switch still shows the stored value.
    EXPECT_TRUE(sheet->lockSwitch()->isChecked());
    lockMode.setValue(false);
    EXPECT_FALSE(sheet->lockSwitch()->isChecked());
}

TEST_F(PdfSettingsSheetTest, FontSizeSlider)
{
    reflowMode.setValue(true);
    struct Case
    {
        double stored;
        int position;
        QString label;
    };
    // Position is the rounded size minus 12, held within 0 to 16: 18.4 gives 18 and position 6,
    // 18.6 gives 19 and position 7. The label is rounded but not held in range, so 40 sits at the
    // end stop, position 16, and still reads "40"; 4 sits at 0 and reads "4".
    const QList<Case> cases{{12, 0, "12"}, {18, 6, "18"}, {18.4, 6, "18"}, {18.6, 7, "19"},
                            {28, 16, "28"}, {40, 16, "40"}, {4, 0, "4"}};
    open();
    QSlider *slider = sheet->fontSizeSlider();
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 16);
    for (const Case &c : cases) {
        fontSize.setValue(c.stored);
        EXPECT_EQ(slider->value(), c.position) << c.stored;
        EXPECT_EQ(sheet->fontSizeValue()->text(), c.label) << c.stored;
        EXPECT_EQ(slider->toolTip(), c.label) << c.stored;
    }
    // Showing a value calls nothing back.
    EXPECT_TRUE(fontCalls.isEmpty());

    // Starts from position 8. Each key press moves one step and the callback stores the new size,
    // so the calls read 21, 22, 23.
    fontSize.setValue(20);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(fontCalls, (QList<double>{21, 22, 23}));
    EXPECT_EQ(sheet->fontSizeValue()->text(), "23");
    // End jumps to position 16, size 28, in a single call, which makes four in total.
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(fontCalls.last(), 28);
    EXPECT_EQ(fontCalls.size(), 4);
}

// The wheel over the sheet changes nothing until a control is clicked: a
// reader scrolling past it would change the font size or the theme unseen.
TEST_F(PdfSettingsSheetTest, TheWheelChangesOnlyAFocusedControl)
{
    reflowMode.setValue(true);
    open();
    // Keyboard focus only takes effect in an active window, and the last part of the test depends
    // on the slider having it.
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    QSlider *slider = sheet->fontSizeSlider();
    QComboBox *theme = sheet->themeField();
    const QString themeId = themes.themeId();
    const int position = slider->value();
    // One notch up and one down would cancel out; the last three leave a net movement. The size
    // starts at 18, position 6, with room to move both ways, so an end stop cannot hide a change.
    for (const int notches : {1, -1, 3}) {
        wheelOver(slider, notches);
        wheelOver(theme, notches);
    }
    EXPECT_EQ(slider->value(), position);
    EXPECT_TRUE(fontCalls.isEmpty());
    EXPECT_EQ(themes.themeId(), themeId);
    EXPECT_EQ(theme->currentData().toString(), themeId);

    // Stands in for the click that lets the wheel through. From here one notch makes one callback.
    slider->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(wheelOver(slider, 1));
    EXPECT_EQ(fontCalls.size(), 1);
}

TEST_F(PdfSettingsSheetTest, ChoosingAThemeStoresItAndTheSheetFollows)
{
    open();
    QComboBox *theme = sheet->themeField();
    // Must hold before the items are read by index below.
    ASSERT_EQ(theme->count(), 3);
    EXPECT_EQ(theme->itemData(0).toString(), "light");
    EXPECT_EQ(theme->itemText(1), "Dark");
    EXPECT_EQ(theme->itemText(2), "True Dark(Beta)");
    EXPECT_EQ(theme->currentData().toString(), themes.themeId());
    const ReaderThemePalette before = sheet->readerPalette();
    const QColor badgeBefore = sheet->betaBadge()->accent();
    shot(QStringLiteral("pdf_settings_sheet_page_light"));
    reflowMode.setValue(true);
    shot(QStringLiteral("pdf_settings_sheet_reflow_light"));

    theme->setCurrentIndex(theme->findData(QStringLiteral("dark")));
    // A combo box emits activated only when the user picks an item, not when code sets the index,
    // so the test emits it by hand. Storing the theme finishes later, hence the wait.
    emit theme->activated(theme->currentIndex());
    EXPECT_TRUE(QTest::qWaitFor([&] { return themes.themeId() == QLatin1String("dark"); }, 5000));
    EXPECT_EQ(theme->currentData().toString(), "dark");
    const ReaderThemePalette dark = ReaderThemePalette::resolve(host.get(), QStringLiteral("dark"));
    EXPECT_EQ(sheet->readerPalette(), dark);
    EXPECT_NE(sheet->readerPalette(), before);
    EXPECT_EQ(sheet->betaBadge()->accent(), dark.accent);
    shot(QStringLiteral("pdf_settings_sheet_reflow_dark"));
    reflowMode.setValue(false);
    shot(QStringLiteral("pdf_settings_sheet_page_dark"));

    // A change made elsewhere reaches the field and the colours too.
    QCoro::waitFor(themes.setThemeId(QStringLiteral("true_dark_red")));
    EXPECT_EQ(theme->currentData().toString(), "true_dark_red");
    // Compared with the colour from before the first change, so a badge that kept its first accent
    // would be caught even if the field had followed.
    EXPECT_NE(sheet->betaBadge()->accent(), badgeBefore);
    EXPECT_EQ(sheet->betaBadge()->accent(),
              ReaderThemePalette::resolve(host.get(), QStringLiteral("true_dark_red")).accent);
    shot(QStringLiteral("pdf_settings_sheet_page_true_dark"));
    reflowMode.setValue(true);
    shot(QStringLiteral("pdf_settings_sheet_reflow_true_dark"));
}

} // namespace

// The reading area between the contents and AI panels of a 1000 px window
// is about 360 px wide: the sheet and all it holds fit inside it.
TEST_F(PdfSettingsSheetTest, FitsANarrowReadingArea)
{
    open();
    for (const int width : {360, 320}) {
        for (const bool reflow : {false, true}) {
            reflowMode.setValue(reflow);
            host->resize(width, 600);
            // Takes the geometry from ReaderBottomSheetSlide rather than from place(), so the
            // width being tested is the one that class works out for a narrow host.
            sheet->setGeometry(ReaderBottomSheetSlide::geometryFor(host.get(), sheet));
            QCoreApplication::processEvents();
            const std::string name = std::to_string(width) + (reflow ? " reflow" : " page");
            // QRect::right() is left + width - 1, so the last column of a 360 wide host is 359.
            EXPECT_LE(sheet->geometry().right(), host->width() - 1) << name;
            EXPECT_GE(sheet->geometry().left(), 0) << name;
            for (QWidget *child : sheet->findChildren<QWidget *>()) {
                // Hidden rows may keep geometry from an earlier layout, and child windows such as
                // popups have their own coordinates; neither says anything about the fit.
                if (!child->isVisibleTo(sheet) || child->isWindow())
                    continue;
                // A child's own geometry is relative to its direct parent, so nested widgets are
                // mapped to the sheet before the comparison.
                const QRect inSheet(child->mapTo(sheet, QPoint(0, 0)), child->size());
                EXPECT_TRUE(sheet->rect().contains(inSheet))
                    << name << ": " << child->metaObject()->className() << "#"
                    << child->objectName().toStdString() << " at " << inSheet.x() << "+" << inSheet.width()
                    << " in " << sheet->width();
            }
        }
    }
}

