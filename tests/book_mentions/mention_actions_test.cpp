/*
 * Tests the buttons beside a mentioned title, the dialogs that link the title to a book, and the
 * book picker. A press runs as a coroutine that writes the title's row in the database and then
 * reports through onChanged, so the tests wait for it and compare the row, the status cache and
 * the number of reports. Where a dialog is involved, the test starts the task, finds the dialog by
 * object name, clicks as a user would and only then awaits the result. The fixtures build on each
 * other, from MentionWorld through ActionsWorld to AssociateWorld, and share one database and one
 * host window per test.
 */
#include "mention_world.h"

#include "shared/widgets/copyable_snack_bar.h"
#include "features/book_mentions/book_mention_actions_row.h"
#include "features/book_mentions/book_mention_association.h"
#include "features/book_mentions/book_picker_dialog.h"
#include "support/widget_snapshot.h"
#include "core/theme/app_theme.h"
#include "shared/widgets/scheme_colors.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include <cmath>

namespace {

// The key is the title in lower case. Rows are stored and looked up by the key, while the title is
// only what they display.
const QString kKey = QStringLiteral("the name of the rose");
const QString kTitle = QStringLiteral("The Name of the Rose");

} // namespace

struct ActionsWorld : MentionWorld
{
    int changes = 0;

    // Puts the counter in place of any onChanged the caller has set. The row gets host as its
    // parent and is destroyed with it, so tests need not delete it.
    BookMentionActionsRow *row(BookMentionActionsRow::Inputs inputs)
    {
        inputs.onChanged = [this] { ++changes; };
        auto *made = new BookMentionActionsRow(services(), std::move(inputs), host.get());
        made->show();
        return made;
    }
    BookMentionActionsRow::Inputs inputs(std::optional<QString> link = std::nullopt)
    {
        BookMentionActionsRow::Inputs in;
        in.displayTitle = kTitle;
        in.titleKey = kKey;
        in.sideTitle = QStringLiteral("Vol. 1");
        in.linkedBookUuid = link;
        return in;
    }
    // The qualified name is needed because row() in this struct hides the function of the same
    // name in the base.
    std::optional<MentionedBook> stored() { return MentionWorld::row(kKey); }
};

TEST_F(ActionsWorld, FavourAndIgnoreToggleTheRowsStatus)
{
    BookMentionActionsRow *actions = row(inputs());
    EXPECT_FALSE(stored());
    EXPECT_EQ(actions->favorButton()->toolTip(), QStringLiteral("Favor this book"));
    EXPECT_EQ(actions->ignoreButton()->toolTip(), QStringLiteral("Ignore this book"));

    // The steps run in order on one widget, each starting from the status the last one left. A
    // second press on the same button returns the row to "active", and the row itself is kept.
    struct Step
    {
        const char *name;
        QCoro::Task<> (BookMentionActionsRow::*press)();
        const char *status;
    } steps[] = {
        {"favour a title without a row", &BookMentionActionsRow::toggleFavor, "favored"},
        {"favour again", &BookMentionActionsRow::toggleFavor, "active"},
        {"ignore", &BookMentionActionsRow::toggleIgnore, "dismissed"},
        {"un-ignore", &BookMentionActionsRow::toggleIgnore, "active"},
    };
    int expectedChanges = 0;
    for (const Step &s : steps) {
        // Waits until the coroutine has ended, so that the database, the cache and the busy flag
        // can be checked right after it.
        QCoro::waitFor((actions->*s.press)());
        const auto r = stored();
        ASSERT_TRUE(r) << s.name;
        EXPECT_EQ(r->status, QString::fromLatin1(s.status)) << s.name;
        EXPECT_EQ(r->displayTitle, kTitle) << s.name;
        EXPECT_EQ(statuses.statusOf(kUser, kKey), QString::fromLatin1(s.status)) << s.name;
        EXPECT_EQ(changes, ++expectedChanges) << s.name;
        EXPECT_FALSE(actions->isBusy());
    }
    // Four writes leave one record to sync, because they all changed the same row.
    EXPECT_EQ(db.getDirtyMentionedBookSyncRecords(kUser).size(), 1u);

    BookMentionActionsRow::Inputs favoured = inputs();
    // Both flags are set at once to show that each button takes its tooltip from its own flag.
    favoured.isFavored = true;
    favoured.isIgnored = true;
    BookMentionActionsRow *other = row(favoured);
    EXPECT_EQ(other->favorButton()->toolTip(), QStringLiteral("Unfavor"));
    EXPECT_EQ(other->ignoreButton()->toolTip(), QStringLiteral("Un-ignore"));
}

TEST_F(ActionsWorld, AFailingWriteKeepsTheStatusEndsBusyAndSkipsOnChanged)
{
    // Written straight to the database, past the status cache. The cache therefore knows nothing
    // of this title, and the last check shows that the failed presses put nothing into it.
    db.setMentionedBookStatus(kUser, kKey, kTitle, QStringLiteral("dismissed"));
    BookMentionActionsRow::Inputs in = inputs();
    in.isIgnored = true;
    BookMentionActionsRow *actions = row(in);
    readOnly(true);
    // An exception from the coroutine would be rethrown here, so the test also needs the failed
    // write to be handled inside the press.
    QCoro::waitFor(actions->toggleFavor());
    QCoro::waitFor(actions->toggleIgnore());
    readOnly(false);
    EXPECT_EQ(stored()->status, QStringLiteral("dismissed"));
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(actions->isBusy());
    EXPECT_TRUE(actions->favorButton()->isEnabled());
    EXPECT_FALSE(statuses.statusOf(kUser, kKey));
}

TEST_F(ActionsWorld, UnlinkAsksFirst)
{
    addBook(QStringLiteral("rose"), kTitle);
    db.setMentionedBookLink(kUser, kKey, kTitle, std::nullopt, QStringLiteral("rose"));
    BookMentionActionsRow *actions = row(inputs(QStringLiteral("rose")));
    // One button serves both purposes, and its object name tells which of them applies: with a
    // link in the inputs it is the one that unlinks.
    ASSERT_EQ(actions->linkButton()->objectName(), QStringLiteral("mentionUnlink"));
    EXPECT_EQ(actions->linkButton()->toolTip(), QStringLiteral("Unlink"));

    // Cancel comes first, so the second round also shows that the button still works and still
    // asks after a refusal.
    for (const char *answer : {"unlinkCancel", "unlinkConfirm"}) {
        actions->linkButton()->click();
        QDialog *dialog = waitForDialog(QStringLiteral("unlinkMentionedBookDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("unlinkQuestion"))->text(),
                  QStringLiteral("Remove the link to this book? The mention will return to unlinked."));
        dialog->findChild<QPushButton *>(QString::fromLatin1(answer))->click();
        // Lets the event loop finish with the closed dialog before the next round searches for one
        // of the same name.
        QTest::qWait(20);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 1; }, 5000));
    // Only the link is cleared. The row must still exist, or there would be nothing to read here.
    EXPECT_FALSE(stored()->linkedBookUuid);
}

TEST_F(ActionsWorld, UnlinkCancelledKeepsTheLink)
{
    db.setMentionedBookLink(kUser, kKey, kTitle, std::nullopt, QStringLiteral("rose"));
    BookMentionActionsRow *actions = row(inputs(QStringLiteral("rose")));
    actions->linkButton()->click();
    QDialog *dialog = waitForDialog(QStringLiteral("unlinkMentionedBookDialog"));
    ASSERT_NE(dialog, nullptr);
    // Leaves the dialog without pressing either of its buttons, which has to count as a refusal.
    dialog->reject();
    // There is no event to wait for when nothing should happen, so a short pause gives an unwanted
    // write the time to show.
    QTest::qWait(30);
    EXPECT_EQ(stored()->linkedBookUuid, QStringLiteral("rose"));
    EXPECT_EQ(changes, 0);
}

namespace {

// Relative luminance of an sRGB colour, from 0 for black to 1 for white. Each channel is made
// linear first and then weighted, with green counting most.
double luminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The colour of an icon's most opaque pixel: the glyph's own colour.
QColor glyphColor(const QIcon &icon)
{
    const QImage image = icon.pixmap(QSize(18, 18)).toImage();
    // Starts with alpha 0, so an icon with nothing drawn on it returns a transparent colour. Of
    // several equally opaque pixels the first one is kept.
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > best.alpha())
                best = image.pixelColor(x, y);
    return best;
}

} // namespace

// The plain icons are drawn in the window's theme, also when the row was made
// before its window took that theme or the window switched since: near-black
// icons on a dark card could not be seen.
TEST_F(ActionsWorld, IconsStandOutInTheWindowsThemeAfterASwitch)
{
    // Each pair is the theme before the row is made and the one after. The empty name means that
    // no theme has been applied yet, which is true only for the first case, as the later ones
    // reuse the same host.
    const char *cases[][2] = {{"", "dark"}, {"light", "dark"}, {"dark", "light"}, {"light", "true_dark_red"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c[0]) + " -> " + c[1]);
        if (*c[0])
            AppTheme::apply(host.get(), AppTheme::forThemeId(QString::fromLatin1(c[0])));
        // The row is made before the second theme is applied, so its icons have to be redrawn to
        // pass.
        BookMentionActionsRow *actions = row(inputs());
        AppTheme::apply(host.get(), AppTheme::forThemeId(QString::fromLatin1(c[1])));
        const QColor surface =
            SchemeColors::fromPalette(AppTheme::paletteFor(AppTheme::forThemeId(QString::fromLatin1(c[1])))).surface;
        for (QToolButton *button : {actions->favorButton(), actions->ignoreButton()}) {
            const QColor glyph = glyphColor(button->icon());
            const double a = luminance(glyph), b = luminance(surface);
            // The contrast ratio puts the lighter colour on top, hence max and min: equal colours
            // give 1, and black on white gives 1.05 / 0.05 = 21. Taking the larger one first lets
            // the same check serve dark and light themes.
            EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 3.0)
                << button->objectName().toStdString() << " " << glyph.name().toStdString();
        }
        // Removes the row from the host, so that later theme changes do not have to reach rows of
        // finished cases.
        delete actions;
    }
}

TEST_F(ActionsWorld, TheAiButtonSaysWhetherAnAnalysisExists)
{
    struct Case
    {
        bool show;
        bool exists;
        const char *tooltip;
    } cases[] = {{false, false, nullptr}, {true, false, "AI Analysis"}, {true, true, "AI Analysis (already generated)"}};
    for (const Case &c : cases) {
        BookMentionActionsRow::Inputs in = inputs();
        in.showAiButton = c.show;
        in.aiAnalysisExists = c.exists;
        int asked = 0;
        in.onAiAnalysis = [&asked] { ++asked; };
        BookMentionActionsRow *actions = row(in);
        // Without showAiButton the button is not made at all, rather than made and hidden, so
        // there is no tooltip to compare in that case.
        ASSERT_EQ(actions->aiButton() != nullptr, c.show);
        if (!c.show)
            continue;
        EXPECT_EQ(actions->aiButton()->toolTip(), QString::fromLatin1(c.tooltip));
        actions->aiButton()->click();
        EXPECT_EQ(asked, 1);
    }
    BookMentionActionsRow::Inputs self = inputs();
    // A title that is the book's own gets no link button, since there is nothing to link it to.
    self.isSelf = true;
    EXPECT_EQ(row(self)->linkButton(), nullptr);
}

// --- associate -----------------------------------------------------------------

struct AssociateWorld : ActionsWorld
{
    // Starts the dialog and returns its task while it is open. The test has to answer the dialog
    // before it waits for the task, or the wait would not end. The result is true when a link was
    // stored.
    QCoro::Task<bool> associate()
    {
        return showAssociateBookDialog(host.get(), services(), kTitle, kKey, QStringLiteral("Vol. 1"));
    }
    void choose(const char *option)
    {
        QDialog *dialog = waitForDialog(QStringLiteral("associateBookDialog"));
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QPushButton *>(QString::fromLatin1(option))->click();
    }
};

TEST_F(AssociateWorld, TheDialogClosedOrThePickCancelledStoresNothing)
{
    QCoro::Task<bool> closed = associate();
    QDialog *dialog = waitForDialog(QStringLiteral("associateBookDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Associate \"The Name of the Rose\""));
    dialog->reject();
    EXPECT_FALSE(QCoro::waitFor(std::move(closed)));

    addBook(QStringLiteral("rose"), kTitle);
    QCoro::Task<bool> cancelled = associate();
    choose("associatePick");
    auto *picker = waitForDialog<BookPickerDialog>(QStringLiteral("bookPickerDialog"));
    ASSERT_NE(picker, nullptr);
    picker->findChild<QPushButton *>(QStringLiteral("bookPickerCancel"))->click();
    EXPECT_FALSE(QCoro::waitFor(std::move(cancelled)));

    // No file stands for a file chooser that was cancelled.
    pickedFile.reset();
    QCoro::Task<bool> noFile = associate();
    choose("associateImport");
    EXPECT_FALSE(QCoro::waitFor(std::move(noFile)));
    // Checked after all three attempts: none of them left even a row without a link.
    EXPECT_FALSE(stored());
}

TEST_F(AssociateWorld, PickingABookStoresTheLinkWithTheSideTitle)
{
    addBook(QStringLiteral("rose"), kTitle, QStringLiteral("Umberto Eco"));
    addBook(QStringLiteral("pendulum"), QStringLiteral("Foucault's Pendulum"), QStringLiteral("Umberto Eco"));
    QCoro::Task<bool> linking = associate();
    choose("associatePick");
    auto *picker = waitForDialog<BookPickerDialog>(QStringLiteral("bookPickerDialog"));
    ASSERT_NE(picker, nullptr);
    picker->searchField()->setText(QStringLiteral("pendul"));
    ASSERT_EQ(picker->list()->count(), 1);
    // The signal is emitted directly, which takes the place of a mouse click on the entry. The
    // click alone decides, without a button to confirm it.
    emit picker->list()->itemClicked(picker->list()->item(0));
    EXPECT_TRUE(QCoro::waitFor(std::move(linking)));
    const auto r = stored();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->linkedBookUuid, QStringLiteral("pendulum"));
    EXPECT_EQ(r->sideTitle, QStringLiteral("Vol. 1"));
    EXPECT_EQ(r->displayTitle, kTitle);
    // The title had no row before, so linking it creates one, and it starts out as "active".
    EXPECT_EQ(r->status, QStringLiteral("active"));
}

TEST_F(AssociateWorld, AnImportedBookIsLinkedAndAFailedImportSaysWhy)
{
    // No importer has been set yet, so the import of this path fails, and the reason has to reach
    // the user in the snack bar.
    pickedFile = docs.root() + QStringLiteral("/broken.epub");
    QCoro::Task<bool> failing = associate();
    choose("associateImport");
    EXPECT_FALSE(QCoro::waitFor(std::move(failing)));
    CopyableSnackBar *bar = CopyableSnackBar::current(host.get());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), QStringLiteral("Import failed: no importer"));
    EXPECT_FALSE(stored());

    QStringList imported;
    importer = [&](const QString &path) {
        imported << path;
        return addBook(QStringLiteral("new-rose"), kTitle);
    };
    QCoro::Task<bool> importing = associate();
    choose("associateImport");
    EXPECT_TRUE(QCoro::waitFor(std::move(importing)));
    // The path is still the one from the failed attempt. The importer must receive it exactly once
    // and unchanged.
    EXPECT_EQ(imported, QStringList{*pickedFile});
    EXPECT_EQ(stored()->linkedBookUuid, QStringLiteral("new-rose"));
}

// A book does not mention itself: the books a title was found in are not
// offered, and a link to one of them, however it was reached, is refused.
TEST_F(AssociateWorld, TheBooksATitleWasFoundInAreNeitherOfferedNorLinked)
{
    addBook(QStringLiteral("abbey"), QStringLiteral("Abbey Notes"));
    addBook(QStringLiteral("library"), QStringLiteral("The Library of Babel"));
    addBook(QStringLiteral("rose"), kTitle);
    // The set holds the uuids of the books the title was found in, and it is checked twice: for
    // the list of the picker and again for the book an import returns.
    const QSet<QString> foundIn{QStringLiteral("abbey"), QStringLiteral("library")};
    const auto associateFoundIn = [&] {
        return showAssociateBookDialog(host.get(), services(), kTitle, kKey, std::nullopt, foundIn);
    };

    QCoro::Task<bool> picking = associateFoundIn();
    choose("associatePick");
    auto *picker = waitForDialog<BookPickerDialog>(QStringLiteral("bookPickerDialog"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->listedTitles(), QStringList{kTitle});
    emit picker->list()->itemClicked(picker->list()->item(0));
    EXPECT_TRUE(QCoro::waitFor(std::move(picking)));
    EXPECT_EQ(stored()->linkedBookUuid, QStringLiteral("rose"));
    // Clears the link but keeps the row, so the last check can read it and any link found there
    // must come from the import.
    db.clearMentionedBookLink(kUser, kKey);

    // An import that turns out to be a book the title was found in.
    pickedFile = docs.root() + QStringLiteral("/abbey.epub");
    // Returns a book that is already in the library, as happens when its file is imported again.
    importer = [&](const QString &) { return *db.getBookByUuid(QStringLiteral("abbey"), kUser); };
    QCoro::Task<bool> importing = associateFoundIn();
    choose("associateImport");
    EXPECT_FALSE(QCoro::waitFor(std::move(importing)));
    CopyableSnackBar *bar = CopyableSnackBar::current(host.get());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), QStringLiteral("A title cannot be linked to the book it was found in."));
    EXPECT_FALSE(stored()->linkedBookUuid);
}

TEST_F(MentionWorld, ThePickerFiltersTheUsersBooksByTitleOrAuthor)
{
    const std::vector<Book> books{addBook(QStringLiteral("a"), QStringLiteral("Kokoro"), QStringLiteral("Natsume Sōseki")),
                                  addBook(QStringLiteral("b"), QStringLiteral("Sanshirō"), QStringLiteral("Natsume Sōseki")),
                                  addBook(QStringLiteral("c"), QStringLiteral("Rashōmon"), std::nullopt)};
    // This book belongs to another user. The query "else" would match its title, so an empty
    // result shows that it is not in the list.
    addBook(QStringLiteral("d"), QStringLiteral("Someone else's book"), std::nullopt, QStringLiteral("u2"));
    BookPickerDialog picker(db.getAllBooks(kUser), host.get());
    picker.show();
    EXPECT_EQ(picker.searchField()->placeholderText(), QStringLiteral("Search by title or author"));
    EXPECT_EQ(picker.list()->size(), QSize(420, 420));

    // The query is trimmed and compared without regard to case, also for letters with a macron: "
    // SŌSEKI " finds both books by that author. "shō" is in Rashōmon but not in Sanshirō, and the
    // missing author of Rashōmon does no harm.
    struct Case
    {
        const char *query;
        QStringList titles;
    } cases[] = {
        {"", {"Kokoro", "Sanshirō", "Rashōmon"}},
        {"  SŌSEKI ", {"Kokoro", "Sanshirō"}},
        {"shō", {"Rashōmon"}},
        {"else", {}},
    };
    for (const Case &c : cases) {
        picker.searchField()->setText(QString::fromUtf8(c.query));
        QStringList listed = picker.listedTitles();
        // Both lists are sorted because the order of the entries is not what this test is about.
        listed.sort();
        QStringList expected = c.titles;
        expected.sort();
        EXPECT_EQ(listed, expected) << c.query;
        // The list and the label take turns: whichever is not needed is hidden, so an empty result
        // does not show as a blank list.
        EXPECT_EQ(picker.emptyLabel()->isVisibleTo(&picker), c.titles.isEmpty()) << c.query;
        EXPECT_EQ(picker.list()->isVisibleTo(&picker), !c.titles.isEmpty()) << c.query;
    }
    EXPECT_EQ(picker.emptyLabel()->text(), QStringLiteral("No books found"));
}
