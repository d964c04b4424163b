// The annotation filters: the controller's notifications, and the sidebar's
// swatches, Reset, type-ahead fields and date range.
#include "annotations_test_support.h"

#include "features/book_library/presentation/widgets/annotations_filter_sidebar.h"
#include "features/book_library/presentation/widgets/date_range_picker_dialog.h"
#include "support/widget_snapshot.h"

#include "core/theme/app_theme.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

const QColor kYellow(0xFF, 0xEB, 0x3B);
const QColor kBlue(0x44, 0x8A, 0xFF);

// The default id is made anew at each call, so books without a given id stay distinct. Pass one
// when a test has to name the book by it.
Book titled(const QString &title, const QString &uuid = UuidUtils::v4())
{
    Book book;
    book.uuid = uuid;
    book.title = title;
    return book;
}

struct SidebarFixture
{
    // Declared before the sidebar, which is given a pointer to it: members are destroyed in
    // reverse order, so the sidebar goes first.
    AnnotationFilterController controller;
    std::unique_ptr<AnnotationsFilterSidebar> sidebar;

    // Tests may fill the controller before this call or change it afterwards. A second call
    // replaces the sidebar, so a reference from the first must not be used any more.
    AnnotationsFilterSidebar &open()
    {
        sidebar = std::make_unique<AnnotationsFilterSidebar>(&controller);
        sidebar->resize(280, 800);
        sidebar->show();
        // isVisible is true only once the window is shown, so the checks in the tests depend on
        // this wait. It is an EXPECT because ASSERT can't be used in a function that returns a
        // value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sidebar.get()));
        return *sidebar;
    }

    void type(AnnotationTypeAheadField *field, const QString &text)
    {
        field->lineEdit()->setFocus();
        QTest::keyClicks(field->lineEdit(), text);
    }
};

} // namespace

TEST(AnnotationFilterController, SettersNotifyOnlyOnChangeTogglesAndClearAlways)
{
    AnnotationFilterController c;
    // A setter signals for a new value and not for the same one again, which gives 3 after three
    // pairs of calls. Clearing signals even with nothing set, which makes 5, and so does each
    // toggle, which makes 7.
    QSignalSpy spy(&c, &AnnotationFilterController::changed);
    c.setSelectedAuthor(QStringLiteral("Sōseki"));
    c.setSelectedAuthor(QStringLiteral("Sōseki"));
    EXPECT_EQ(spy.count(), 1);
    c.setSelectedBookUuid(QStringLiteral("b"));
    c.setSelectedBookUuid(QStringLiteral("b"));
    c.setSelectedDateRange(AnnotationDateRange{QDate(2024, 3, 5), QDate(2024, 4, 1)});
    c.setSelectedDateRange(AnnotationDateRange{QDate(2024, 3, 5), QDate(2024, 4, 1)});
    EXPECT_EQ(spy.count(), 3);
    c.clearAllFilters();
    c.clearAllFilters();
    EXPECT_EQ(spy.count(), 5);
    EXPECT_FALSE(c.hasAnyFilterActive());

    // One swatch twice leaves none; three swatches stay selected in order.
    c.toggleColor(kYellow);
    c.toggleColor(kYellow);
    EXPECT_TRUE(c.selectedColors().isEmpty());
    EXPECT_EQ(spy.count(), 7);
    for (const QColor &color : {AnnotationsFilterSidebar::swatchColors()[0], AnnotationsFilterSidebar::swatchColors()[2],
                                AnnotationsFilterSidebar::swatchColors()[4]})
        c.toggleColor(color);
    // Each string is the colour's 32-bit ARGB value in decimal: FF EB 3B with alpha FF is
    // 0xFFFFEB3B, or 4294961979. The order is that of the toggles.
    EXPECT_EQ(c.selectedColorStrings(), QStringList({"4294961979", "4282682111", "4294945600"}));
    EXPECT_TRUE(c.hasAnyFilterActive());
}

TEST(AnnotationsFilterSidebar, SwatchChecksContrastWithTheirColours)
{
    const std::vector<QColor> &colors = AnnotationsFilterSidebar::swatchColors();
    // fromRgba keeps the alpha byte, so this is black at 221 of 255. The QColor constructor that
    // takes a QRgb ignores alpha, and the colour would no longer be equal.
    const QColor dark = QColor::fromRgba(0xDD000000);
    // Needs one entry for each swatch, in the order of swatchColors: the loop runs to the size of
    // that list, so a new swatch needs an entry here.
    const QColor expected[] = {dark, dark, Qt::white, Qt::white, dark};
    for (size_t i = 0; i < colors.size(); ++i)
        EXPECT_EQ(AnnotationsFilterSidebar::_getContrastingColor(colors[i]), expected[i]) << colors[i].name().toStdString();
}

TEST(AnnotationsFilterSidebar, ResetShowsOnlyWithAFilterAndClearsEverything)
{
    SidebarFixture f;
    AnnotationsFilterSidebar &s = f.open();
    EXPECT_FALSE(s.resetButton()->isVisible());
    // This filter comes from a click, the next two straight from the controller, so both
    // directions are covered: the sidebar changes the controller and follows its changes.
    QTest::mouseClick(s.swatch(1), Qt::LeftButton);
    EXPECT_TRUE(s.swatch(1)->isSelected());
    EXPECT_TRUE(s.resetButton()->isVisible());
    f.controller.setSelectedAuthor(QStringLiteral("Lu Xun"));
    f.controller.setSelectedDateRange(AnnotationDateRange{QDate(2024, 3, 5), QDate(2024, 4, 1)});
    EXPECT_EQ(s.authorField()->lineEdit()->text(), QStringLiteral("Lu Xun"));
    QTest::mouseClick(s.resetButton(), Qt::LeftButton);
    EXPECT_FALSE(f.controller.hasAnyFilterActive());
    EXPECT_FALSE(s.swatch(1)->isSelected());
    EXPECT_TRUE(s.authorField()->lineEdit()->text().isEmpty());
    EXPECT_EQ(s.dateButton()->text(), QStringLiteral("Select Range"));
    EXPECT_FALSE(s.resetButton()->isVisible());
}

TEST(AnnotationsFilterSidebar, BookFieldShowsTheChosenTitleOrSelectedBook)
{
    SidebarFixture f;
    const Book known = titled(QStringLiteral("Kokoro"));
    f.controller.setAllUserBooksAndAuthors({known}, {});
    AnnotationsFilterSidebar &s = f.open();
    f.controller.setSelectedBookUuid(known.uuid);
    EXPECT_EQ(s.bookField()->lineEdit()->text(), QStringLiteral("Kokoro"));
    // An id that matches no known book is still a selection, so the field shows a general text
    // instead of looking empty.
    f.controller.setSelectedBookUuid(QStringLiteral("not-a-book"));
    EXPECT_EQ(s.bookField()->lineEdit()->text(), QStringLiteral("Selected Book"));
    f.controller.setSelectedBookUuid(std::nullopt);
    EXPECT_TRUE(s.bookField()->lineEdit()->text().isEmpty());
}

TEST(AnnotationsFilterSidebar, TypingOffersOptionsButOnlyAChoiceOrAnEmptyFieldChangesTheFilter)
{
    SidebarFixture f;
    f.controller.setAllUserBooksAndAuthors({}, {QStringLiteral("Natsume Sōseki"), QStringLiteral("Mori Ōgai")});
    AnnotationsFilterSidebar &s = f.open();
    f.controller.setSelectedAuthor(QStringLiteral("Mori Ōgai"));

    // Typing a partial name leaves the filter as it was.
    QLineEdit *edit = s.authorField()->lineEdit();
    edit->setFocus();
    // The field already holds the chosen author; selecting its text lets the typed letters replace
    // it instead of being added to it.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("nat"));
    EXPECT_EQ(f.controller.selectedAuthor(), QStringLiteral("Mori Ōgai"));
    EXPECT_EQ(s.authorField()->options(), QStringList({"Natsume Sōseki"}));
    EXPECT_TRUE(s.authorField()->isOptionsOpen());
    // Choosing sets it.
    QListWidget *list = s.authorField()->optionsList();
    // An item view takes mouse events on its viewport, and visualItemRect gives viewport
    // coordinates, so the click is sent there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(f.controller.selectedAuthor(), QStringLiteral("Natsume Sōseki"));
    EXPECT_EQ(edit->text(), QStringLiteral("Natsume Sōseki"));
    EXPECT_FALSE(s.authorField()->isOptionsOpen());
    // Deleting the last character clears it.
    edit->setFocus();
    edit->end(false);
    // The chosen name has 14 characters (7, a blank, 6), so the last key press empties the field,
    // and an empty field clears the filter.
    for (int i = 0; i < 14; ++i)
        QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_EQ(f.controller.selectedAuthor(), std::nullopt);
}

TEST(AnnotationsFilterSidebar, BookOptionsAreAtMostTenTitlesContainingTheTextInListOrder)
{
    std::vector<Book> books;
    for (int i = 0; i < 14; ++i)
        books.push_back(titled(i % 2 ? QStringLiteral("Volume %1 of NIGHT").arg(i) : QStringLiteral("Night %1").arg(i)));
    // Placed among the first ten so that a title without the text has to be skipped without using
    // up a place: the options are numbers 0 to 9, and 10 to 13 are cut off.
    books.insert(books.begin() + 3, titled(QStringLiteral("Daybreak")));
    const std::vector<Book> options = AnnotationsFilterSidebar::bookOptionsFor(QStringLiteral("nIgHt"), books);
    ASSERT_EQ(options.size(), 10u);
    QStringList titles;
    for (const Book &book : options)
        titles << book.title;
    QStringList expected;
    for (const Book &book : books) {
        if (book.title != QStringLiteral("Daybreak") && expected.size() < 10)
            expected << book.title;
    }
    EXPECT_EQ(titles, expected);
    // Every title contains the empty string, so empty text needs a rule of its own: no options at
    // all.
    EXPECT_TRUE(AnnotationsFilterSidebar::bookOptionsFor(QString(), books).empty());
    EXPECT_TRUE(AnnotationsFilterSidebar::authorOptionsFor(QString(), {QStringLiteral("A")}).isEmpty());
}

TEST(AnnotationsFilterSidebar, DateRangeDialogLimitsThePeriodAndOnlyOkApplies)
{
    SidebarFixture f;
    AnnotationsFilterSidebar &s = f.open();
    auto findDialog = [] {
        // Visibility is checked because the cancelled dialog may still exist when the second one
        // is looked for.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<DateRangePickerDialog *>(w); d && d->isVisible())
                return d;
        }
        return static_cast<DateRangePickerDialog *>(nullptr);
    };

    QTest::mouseClick(s.dateButton(), Qt::LeftButton);
    DateRangePickerDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = findDialog()) != nullptr; }, 5000));
    EXPECT_EQ(dialog->startCalendar()->minimumDate(), QDate(2000, 1, 1));
    EXPECT_EQ(dialog->endCalendar()->maximumDate(), QDate(2100, 1, 1));
    dialog->startCalendar()->setSelectedDate(QDate(2024, 3, 5));
    dialog->endCalendar()->setSelectedDate(QDate(2024, 4, 1));
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    // Leaves time for a range that arrives late; a check made at once could miss it and pass.
    QTest::qWait(50);
    EXPECT_EQ(f.controller.selectedDateRange(), std::nullopt);

    QTest::mouseClick(s.dateButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = findDialog()) != nullptr; }, 5000));
    // The start is set first because it bounds the end calendar: with 2024-03-05 as the start, the
    // end can't go below that day.
    dialog->startCalendar()->setSelectedDate(QDate(2024, 3, 5));
    dialog->endCalendar()->setSelectedDate(QDate(1999, 1, 1)); // refused: before the start
    EXPECT_EQ(dialog->endCalendar()->selectedDate(), QDate(2024, 3, 5));
    dialog->endCalendar()->setSelectedDate(QDate(2024, 4, 1));
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    // The range may arrive after the click has returned, so the button is read only once the
    // controller has it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.controller.selectedDateRange().has_value(); }, 5000));
    EXPECT_EQ(s.dateButton()->text(), QStringLiteral("2024-03-05 - 2024-04-01"));
    EXPECT_TRUE(s.dateButton()->property("rangeSet").toBool());
    EXPECT_TRUE(s.resetButton()->isVisible());
}

TEST(AnnotationsFilterSidebar, Screenshots)
{
    for (const char *theme : {"light", "true_dark_red"}) {
        // A fresh fixture for each theme starts with no filter; on a shared one, the second round
        // of toggles would remove the colours again.
        SidebarFixture f;
        const Book kokoro = titled(QStringLiteral("Kokoro"));
        f.controller.setAllUserBooksAndAuthors({kokoro, titled(QStringLiteral("Kusamakura"))},
                                               {QStringLiteral("Natsume Sōseki")});
        AnnotationsFilterSidebar &s = f.open();
        AppTheme::apply(&s, AppTheme::forThemeId(QString::fromLatin1(theme)));
        f.controller.toggleColor(AnnotationsFilterSidebar::swatchColors()[0]);
        f.controller.toggleColor(AnnotationsFilterSidebar::swatchColors()[2]);
        f.controller.setSelectedAuthor(QStringLiteral("Natsume Sōseki"));
        f.controller.setSelectedDateRange(AnnotationDateRange{QDate(2024, 3, 5), QDate(2024, 4, 1)});
        // Both titles start with K, so this one letter matches both books.
        f.type(s.bookField(), QStringLiteral("k"));
        QTest::qWait(300);
        // Checks that a snapshot was saved, not what it looks like. The theme in the name keeps
        // the two pictures apart.
        EXPECT_FALSE(saveWidgetSnapshot(&s, QStringLiteral("annotation-filters-%1").arg(QLatin1String(theme))).isEmpty());
    }
}
