// The metadata panel: its values (tags, publish dates, sizes, languages,
// sync states), the one-field editing and its writes, the rating, the
// collection suggestions, the file state, the download overlay, the sync
// menu, and a failed write.
#include "app/my_app.h"
#include "app/my_app_home.h"
#include "app/test_windows.h"
#include "core/database/app_database.h"
#include "core/database/sqlite_connection.h"
#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/widgets/collection_autocomplete_field.h"
#include "features/book_library/presentation/widgets/metadata_panel.h"
#include "features/book_library/presentation/widgets/reading_track_section.h"
#include "features/books/book_service.h"
#include "features/books/cached_file_existence.h"
#include "services/theme_manager.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"
#include "support/fixture_books.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// --- values ----------------------------------------------------------------------------------

TEST(MetadataPanelValues, TagsKeepTheFirstSpellingOfEachTagInOrder)
{
    // The text is cut at its commas, each piece trimmed, empty pieces dropped, and a piece equal
    // to an earlier one except for case left out. The first row gives the pieces "sci-fi",
    // "Space", "SCI-FI", "" and "space", of which the first two stay. The last row needs case
    // folding beyond ASCII, since "Æ" and "æ" must count as the same letter.
    const struct
    {
        const char *text;
        QStringList tags;
    } cases[] = {
        {"sci-fi, Space ,SCI-FI,, space", {"sci-fi", "Space"}},
        {"", {}},
        {" , ,", {}},
        {"B,a,b,A", {"B", "a"}},
        {"  one  ", {"one"}},
        {"Ærø,ærø", {"Ærø"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MetadataPanel::_parseTags(QString::fromUtf8(c.text)), c.tags) << c.text;
}

// Years are compared in astronomical counting, which has a year 0, so BC n is the year 1 - n:
// BC500 gives -499 and BC1 gives 0. The accepted rows also show what is lenient (lower case "bc",
// spaces around the parts, single-digit months and days), the refused ones what is not: a year 0,
// days the calendar lacks, seven-digit years, other separators.
TEST(MetadataPanelValues, PublishDatesParseStrictlyAndFormatWithBc)
{
    const struct
    {
        const char *input;
        // An empty year marks an input that must be refused; its shown text is then the empty
        // string.
        std::optional<int> astronomicalYear;
        const char *shown; // the formatted accepted date
    } cases[] = {
        {"bc500-1-1", -499, "BC500-01-01"},
        {"BC1-01-01", 0, "BC1-01-01"},
        {"bc100-12-31", -99, "BC100-12-31"},
        {"1887-3-5", 1887, "1887-03-05"},
        {" 2024 - 02 - 29 ", 2024, "2024-02-29"},
        {"12-01-01", 12, "12-01-01"},
        {"999999-12-31", 999999, "999999-12-31"},
        {"BC0-01-01", std::nullopt, ""},
        {"0-01-01", std::nullopt, ""},
        {"2021-13-01", std::nullopt, ""},
        {"2023-02-30", std::nullopt, ""},
        {"2023-02-29", std::nullopt, ""},
        {"2021-00-10", std::nullopt, ""},
        {"2021-01-00", std::nullopt, ""},
        {"1234567-01-01", std::nullopt, ""},
        {"2021/01/01", std::nullopt, ""},
        {"2021-01", std::nullopt, ""},
        {"CB2021-01-01", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto &c : cases) {
        const std::optional<QDate> date = MetadataPanel::_parsePublishDateInput(QString::fromUtf8(c.input));
        // A fatal check, because the comparison below reads the expected year whenever a date was
        // parsed, and a row that expects a refusal has none.
        ASSERT_EQ(date.has_value(), c.astronomicalYear.has_value()) << c.input;
        if (date) {
            EXPECT_EQ(MetadataPanel::astronomicalYear(*date), *c.astronomicalYear) << c.input;
        }
        // Refused rows pass through here as well, so the formatter must turn a missing date into
        // an empty text. Month and day are padded to two digits but the year is not, which is why
        // year 12 stays "12-01-01".
        EXPECT_EQ(MetadataPanel::_formatPublishDateInput(date), c.shown) << c.input;
    }
    // QDate counts 1 BC as -1: the astronomical year 0.
    EXPECT_EQ(MetadataPanel::_formatPublishDateInput(QDate(-1, 6, 1)), "BC1-06-01");
    // The formatter takes the BC number straight from QDate's negative year, so -100 is BC100,
    // although the astronomical year of the same date is -99. Mixing the two countings would shift
    // every BC date by one year.
    EXPECT_EQ(MetadataPanel::_formatPublishDateInput(QDate(-100, 1, 1)), "BC100-01-01");
    EXPECT_EQ(MetadataPanel::_formatPublishDateInput(std::nullopt), "");
}

// Units step by 1024. An amount under ten of its unit gets one decimal, from ten on it gets none:
// 1536 bytes are 1.5 of 1024 and read "1.5KB", while 10 * 1024 reads "10KB". Plain bytes have no
// decimal at all, and zero or less reads "0B". TB is the largest unit, so 5000 of them are not
// carried any further.
TEST(MetadataPanelValues, ProgressSizesTakeADecimalOnlyBelowTenOfAUnit)
{
    const struct
    {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {0, "0B"},
        {-5, "0B"},
        {512, "512B"},
        {1023, "1023B"},
        {1024, "1.0KB"},
        {1536, "1.5KB"},
        {10 * 1024, "10KB"},
        {qint64(1.2 * 1048576), "1.2MB"},
        {qint64(12.3 * 1048576), "12MB"},
        {qint64(45.0 * 1048576), "45MB"},
        {qint64(3) << 30, "3.0GB"},
        {qint64(5000) << 40, "5000TB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MetadataPanel::_formatProgressSize(c.bytes), c.text) << c.bytes;

    EXPECT_EQ(MetadataPanel::downloadOverlayText(std::nullopt), "Downloading...");
    // The cast cuts 1.2 * 1048576 = 1258291.2 down to 1258291 bytes, which still rounds to 1.2
    // when divided again. Each side of the slash picks its own unit and decimals.
    EXPECT_EQ(MetadataPanel::downloadOverlayText(std::pair<qint64, qint64>(qint64(1.2 * 1048576), qint64(4.5 * 1048576))),
              "1.2MB/4.5MB");
    EXPECT_EQ(MetadataPanel::downloadOverlayText(std::pair<qint64, qint64>(qint64(12.3 * 1048576), 45 * 1048576)),
              "12MB/45MB");
    // A total of zero or less means the size is not known, so the text holds only what has arrived
    // so far, without a slash.
    EXPECT_EQ(MetadataPanel::downloadOverlayText(std::pair<qint64, qint64>(2048, 0)), "2.0KB");
    EXPECT_EQ(MetadataPanel::downloadOverlayText(std::pair<qint64, qint64>(2048, -1)), "2.0KB");
}

// A code is trimmed, lowered and read with "_" as "-", then reduced to an option's code: "en-US"
// becomes "en" and "PT_br" becomes "pt". Chinese is the exception, as it keeps its script: "zh_CN"
// gives "zh-hans", while a bare "zh" gives "zh-hant". A code outside the options, such as "eo", is
// its own label.
TEST(MetadataPanelValues, LanguagesShowTheOptionNameOrTheRawText)
{
    const struct
    {
        const char *stored;
        const char *normalized;
        const char *shown;
    } cases[] = {
        {"zh_CN", "zh-hans", "简体中文"}, {"en-US", "en", "English"}, {"eo", "eo", "eo"},
        {"  ja ", "ja", "日本語"},       {"zh", "zh-hant", "繁體中文"}, {"zh-Hant-TW", "zh-hant", "繁體中文"},
        {"", "", ""},                    {"   ", "", ""},              {"PT_br", "pt", "Português"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MetadataPanel::_normalizeLanguageCode(QString::fromUtf8(c.stored)), QString::fromUtf8(c.normalized))
            << c.stored;
        EXPECT_EQ(MetadataPanel::_languageDisplayLabel(QString::fromUtf8(c.stored)), QString::fromUtf8(c.shown))
            << c.stored;
    }
    // Fatal, since first() and last() must not be called on an empty list. The count and order
    // matter elsewhere too: the drop-down test expects Japanese at index 3 and an unlisted code
    // behind the twelve, at index 12.
    ASSERT_EQ(MetadataPanel::languageOptions().size(), 12);
    EXPECT_EQ(MetadataPanel::languageOptions().first().code, "en");
    EXPECT_EQ(MetadataPanel::languageOptions().last().code, "ru");
}

// A book's description may be HTML: it is read as text, its paragraphs and
// line breaks kept, its entities decoded; scripts, styles and images leave
// nothing. Text without markup stands as it was typed.
TEST(MetadataPanelValues, DescriptionsShowAsTheirText)
{
    struct Case
    {
        const char *name;
        const char *stored;
        const char *shown;
    };
    // In the third row the div and the p open together yet leave a single blank line, and the br
    // gives one line break with the space before it dropped. In the fourth row "&lt;Second&gt;"
    // has to come out as visible text, so decoding an entity must not create a tag that is then
    // stripped.
    const Case cases[] = {
        {"plain text keeps its lines", "Line one\nLine two  ", "Line one\nLine two"},
        {"a lone angle bracket is no markup", "a < b and c > d", "a < b and c > d"},
        {"the Metamorphosis description",
         "A novella. (Wikipedia)<div style=\"text-align: center;\"><p>Download: <br /><strong><a href=\"\">PDF</a> | "
         "<a href=\"\">EPUB</a></strong></p></div>",
         "A novella. (Wikipedia)\n\nDownload:\nPDF | EPUB"},
        {"paragraphs stay apart, entities are decoded",
         "<p>Tom &amp; Jerry&nbsp;meet.</p>\n<p>&lt;Second&gt; &#8212; &#x263A;</p>",
         "Tom & Jerry meet.\n\n<Second> \u2014 \u263A"},
        {"scripts, styles and images say nothing",
         "<style>p { color: red }</style><p>Kept<img src=\"http://127.0.0.1:1/x.png\"> text</p>"
         "<script>alert('no')</script>",
         "Kept text"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MetadataPanel::_descriptionText(QString::fromUtf8(c.stored)), QString::fromUtf8(c.shown)) << c.name;
}

// The answer is found in steps. The transient states "syncing" and "failed" win over everything.
// Otherwise the book counts as being in the cloud when its flag is set or its transient state is
// "synced", and the file then decides between "synced" and "cloud_only". What remains is
// "local_only", even without a file, as the "opening" row shows.
TEST(MetadataPanelValues, TheSyncStateFollowsTransientStateCloudFlagAndFile)
{
    const struct
    {
        const char *transient;
        bool isSynced;
        bool fileExists;
        const char *state;
    } cases[] = {
        {"syncing", true, true, "syncing"},    {"failed", true, true, "failed"},
        {"idle", true, true, "synced"},        {"synced", false, true, "synced"},
        {"idle", true, false, "cloud_only"},   {"synced", false, false, "cloud_only"},
        {"idle", false, true, "local_only"},   {"opening", false, false, "local_only"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MetadataPanel::syncStateFor(c.transient, c.isSynced, c.fileExists), c.state)
            << c.transient << c.isSynced << c.fileExists;
    EXPECT_EQ(MetadataPanel::addedToLibraryText(std::nullopt), "—");
    EXPECT_EQ(MetadataPanel::addedToLibraryText(QDateTime(QDate(2024, 3, 5), QTime(10, 0))), "2024-03-05");
}

// --- the panel in a started main window --------------------------------------------------------

struct MetadataPanelTest : ::testing::Test
{
    // Members are destroyed from the last to the first, so the documents folder is declared before
    // the windows and outlives them.
    TempDocuments docs;
    TestWindows windows;
    // Borrowed from windows, which startMain() fills; it is set in SetUp() and not deleted here.
    WindowContext *main = nullptr;
    // The main window is the panel's QObject parent as well, so the panel has to go before the
    // window. If the window went first it would delete the panel, and this pointer would delete it
    // a second time.
    std::unique_ptr<MetadataPanel> panel;
    // The paths handed to the panel's file location opener, in the order of the calls.
    QStringList opened;

    void SetUp() override
    {
        // Fatal together with the next line, because everything after it works on the started
        // window.
        main = windows.startMain({}, false);
        ASSERT_NE(main, nullptr);
        windows.mainWindow->resize(1400, 1000);
        windows.mainWindow->show();
        QApplication::setActiveWindow(windows.mainWindow.get());
        // A widget gets the keyboard focus only in an active window. The tests check hasFocus() on
        // the input fields, so the window must be active before the first click.
        ASSERT_TRUE(QTest::qWaitForWindowActive(windows.mainWindow.get()));
        panel = std::make_unique<MetadataPanel>(*main, windows.mainWindow.get());
        // The panel covers the right part of the 1400 pixel wide window, from x 900 to 1300, over
        // its full height.
        panel->setGeometry(900, 0, 400, 1000);
        // Replaces the opener with one that only records, so a test can check the path and no file
        // manager comes up.
        panel->setFileLocationOpener([this](const QString &path) { opened << path; });
        // A child added to a window that is already visible stays hidden until it is shown itself,
        // and raise() then puts it above the window's other children.
        panel->show();
        panel->raise();
    }

    void TearDown() override
    {
        // The hook is removed before the panel goes: a test that stopped at a fatal check may have
        // left it in place, and it would fail the writes made while closing.
        db().connection().setStatementHook({});
        panel.reset();
    }

    // This and db() go through main, so they work only once SetUp() has started the window.
    BookService &books() const { return *main->bookService(); }
    AppDatabase &db() const { return *main->database(); }

    // A book row of the guest; its file is on disk when asked.
    Book addBook(const QString &title, bool withFile, BooksCompanion others = {}, QString uuid = {})
    {
        // A test passes its own uuid when other rows must name the book before it exists, as the
        // reading sessions of the library screen do; otherwise each book gets a fresh one.
        if (uuid.isEmpty())
            uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Every book has its own folder, named by its uuid, so books with the same title do not
        // share a file. The path is stored even when no file is copied there, which is how a book
        // without a local file is made.
        const QString folder = QDir(docs.documentsFolder()).filePath("books/" + uuid);
        QDir().mkpath(folder);
        const QString filePath = folder + "/book.epub";
        if (withFile)
            QFile::copy(fixturePath("books/epub/idpf-moby-dick.epub"), filePath);
        // Set here whatever the caller passed, because stored() looks the row up under the same
        // user id.
        others.userId = books().currentUserId();
        db().addBook(BooksCompanion::insert(uuid, title, filePath, "epub", others));
        // The row is read back instead of being built here, so the test starts from the values as
        // the database returns them.
        return stored(uuid);
    }

    // Reads the database anew at each call, so the tests compare with what was written and not
    // with the panel's own copy. The row must exist, as the result is dereferenced unchecked.
    Book stored(const QString &uuid) const { return *db().getBookByUuid(uuid, books().currentUserId()); }

    void show(const Book &book)
    {
        panel->setBook(book);
        // The file answer arrives from a worker.
        const bool exists = QFileInfo::exists(book.filePath);
        // The panel must agree with the disk before a test looks at anything that depends on the
        // file, such as the read button or the sync section. A fatal check in a helper ends only
        // the helper, and the calling test goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->fileExists() == exists; }, 5000));
        QTest::qWait(0);
    }

    // Looks through all levels below the panel for an object with this name and this type; a right
    // name with a wrong type counts as not found. The check is not fatal because the fatal macros
    // cannot be used in a function that returns a value.
    template<class T = QWidget>
    T *child(const char *name) const
    {
        T *found = panel->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QString text(const char *name) const { return child<QLabel>(name)->text(); }

    // Aims 4 pixels from the left edge at half the height, where mouseClick would take the centre
    // by default.
    void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(4, widget->height() / 2)); }

    // Ends the edit as a click on the panel's background does.
    void clickOutside()
    {
        QWidget *content = child("metadataPanelContent");
        // The click is sent to the content widget itself, at a point in its corner. The turn of
        // the event loop after it lets queued work finish before the test reads the database.
        QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(2, 2));
        QTest::qWait(0);
    }

    QString snackText() const
    {
        // With no notice on screen the result is an empty string, so a comparison with an expected
        // message fails instead of crashing.
        CopyableSnackBar *bar = CopyableSnackBar::current(panel.get());
        return bar ? bar->message() : QString();
    }
};

// The two columns treat an emptied field differently: a book must have a title, so the old one
// stays, while an author may be missing and becomes null. The two edits also end in different
// ways, one by a click outside and one by Return.
TEST_F(MetadataPanelTest, AClearedTitleKeepsTheOldOneAndAClearedAuthorStoresNull)
{
    BooksCompanion others;
    others.author = QStringLiteral("Herman Melville");
    const Book book = addBook("Moby-Dick", true, others);
    show(book);
    EXPECT_EQ(text("titleView"), "Moby-Dick");

    click(child("titleView"));
    EXPECT_EQ(panel->editingField(), MetadataPanel::kTitle);
    auto *title = child<QLineEdit>("titleInput");
    EXPECT_TRUE(title->hasFocus());
    title->clear();
    clickOutside();
    EXPECT_FALSE(panel->editingField().has_value());
    EXPECT_EQ(stored(book.uuid).title, "Moby-Dick");
    EXPECT_EQ(text("titleView"), "Moby-Dick");

    click(child("authorView"));
    auto *author = child<QLineEdit>("authorInput");
    ASSERT_TRUE(author->isVisible());
    author->selectAll();
    QTest::keyClick(author, Qt::Key_Delete);
    QTest::keyClick(author, Qt::Key_Return);
    EXPECT_FALSE(panel->editingField().has_value());
    EXPECT_EQ(stored(book.uuid).author, std::nullopt);
    EXPECT_EQ(text("authorView"), "Add Author");
    // The property tells the hint from a value, which the text alone could not do for an author
    // really called "Add Author".
    EXPECT_TRUE(child<QLabel>("authorView")->property("showsHint").toBool());

    // A new title is trimmed and stored; the panel reports the written row.
    QList<Book> reported;
    // Connected only now, so the author written above is not counted and exactly one report is
    // expected for the new title.
    QObject::connect(panel.get(), &MetadataPanel::bookUpdated, panel.get(),
                     [&](const Book &row) { reported << row; });
    click(child("titleView"));
    title->setText("  Moby Dick; or, The Whale ");
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_EQ(stored(book.uuid).title, "Moby Dick; or, The Whale");
    ASSERT_EQ(reported.size(), 1);
    // The reported row equals the one in the database, trimmed title included, so listeners can
    // take it over without reading it again.
    EXPECT_EQ(reported.first(), stored(book.uuid));
    saveWidgetSnapshot(panel.get(), "metadata-panel-view");
}

TEST_F(MetadataPanelTest, TagsAreAddedAtCommaAndEnterDedupedAndRemovedAtOnce)
{
    const Book book = addBook("Solaris", true);
    show(book);
    EXPECT_EQ(text("tagHint"), "Add Tags");
    click(child("tagHint"));
    EXPECT_EQ(panel->editingField(), MetadataPanel::kTags);
    auto *input = child<QLineEdit>("tagInput");
    ASSERT_TRUE(input->hasFocus());

    // The keys arrive one by one, so every comma acts at once: "sci-fi" and "Space" are stored,
    // "SCI-FI" is a repeat, and the fourth comma finds nothing before it. The last piece has no
    // comma behind it and waits in the input.
    QTest::keyClicks(input, "sci-fi, Space ,SCI-FI,, space");
    // Each comma stored what came before it.
    EXPECT_EQ(stored(book.uuid).tags, "sci-fi, Space");
    EXPECT_EQ(input->text(), " space");
    // Return takes the waiting " space" as a tag too, finds it equal to "Space" and ends the edit,
    // so the stored text does not change.
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_FALSE(panel->editingField().has_value());
    EXPECT_EQ(stored(book.uuid).tags, "sci-fi, Space");
    EXPECT_EQ(panel->tagList(), QStringList({"sci-fi", "Space"}));

    // Backspace in the empty input removes the last tag, stored at once.
    click(child("tagPreview"));
    ASSERT_TRUE(input->hasFocus());
    QTest::keyClicks(input, "Lem");
    saveWidgetSnapshot(panel.get(), "metadata-panel-tags-editing");
    // Backspace removes a tag only when the input is empty; with "Lem" still there it would just
    // delete a letter.
    input->clear();
    QTest::keyClick(input, Qt::Key_Backspace);
    EXPECT_EQ(stored(book.uuid).tags, "sci-fi");
    EXPECT_EQ(panel->editingField(), MetadataPanel::kTags);

    // A chip's close mark removes its tag and leaves the focus in the input.
    QTest::keyClicks(input, "classic,");
    EXPECT_EQ(stored(book.uuid).tags, "sci-fi, classic");
    QTest::qWait(0); // new chips show in the next turn
    QList<QToolButton *> marks;
    // Marks that belong to hidden chips can still be among the children, so only the visible ones
    // are counted.
    for (QToolButton *mark : child("tagEditor")->findChildren<QToolButton *>("tagChipRemove")) {
        if (mark->isVisible())
            marks << mark;
    }
    ASSERT_EQ(marks.size(), 2);
    // The first mark belongs to "sci-fi", the older of the two tags, so "classic" is what must
    // remain.
    QTest::mouseClick(marks.first(), Qt::LeftButton);
    QTest::qWait(0);
    EXPECT_EQ(stored(book.uuid).tags, "classic");
    EXPECT_TRUE(input->hasFocus());
    EXPECT_EQ(panel->editingField(), MetadataPanel::kTags);

    // Text left in the input is added when the edit ends elsewhere.
    QTest::keyClicks(input, "novel");
    clickOutside();
    EXPECT_EQ(stored(book.uuid).tags, "classic, novel");

    // Removing the last tag stores null.
    click(child("tagPreview"));
    QTest::keyClick(input, Qt::Key_Backspace);
    // The first Backspace takes "novel", the second "classic". An empty list is stored as null and
    // not as an empty text, so the book counts as having no tags.
    QTest::keyClick(input, Qt::Key_Backspace);
    EXPECT_EQ(stored(book.uuid).tags, std::nullopt);
}

TEST_F(MetadataPanelTest, PublishDatesAreAcceptedRefusedWithTheMessageOrCleared)
{
    BooksCompanion others;
    others.publishDate = QDateTime(QDate(1851, 10, 18), QTime(0, 0));
    const Book book = addBook("Moby-Dick", true, others);
    show(book);
    EXPECT_EQ(text("publishDateView"), "1851-10-18");
    // The input exists all the time and is only hidden between edits, so one pointer serves for
    // the whole test.
    auto *input = child<QLineEdit>("publishDateInput");

    click(child("publishDateView"));
    EXPECT_EQ(input->text(), "1851-10-18");
    input->setText("bc500-1-1");
    QTest::keyClick(input, Qt::Key_Return);
    // Read from the database, so this also shows that a BC date survives being stored and loaded:
    // BC500 comes back as the astronomical year -499.
    const Book bc = stored(book.uuid);
    ASSERT_TRUE(bc.publishDate.has_value());
    EXPECT_EQ(MetadataPanel::astronomicalYear(bc.publishDate->date()), -499);
    EXPECT_EQ(bc.publishDate->date().month(), 1);
    EXPECT_EQ(text("publishDateView"), "BC500-01-01");

    // One input for each reason to refuse: a BC year of zero, a month above 12, and a day that
    // February never has.
    for (const char *refused : {"BC0-01-01", "2021-13-01", "2023-02-30"}) {
        click(child("publishDateView"));
        EXPECT_EQ(input->text(), "BC500-01-01");
        input->setText(refused);
        QTest::keyClick(input, Qt::Key_Return);
        EXPECT_EQ(snackText(), "Use YYYY-MM-DD for AD dates or BCYYYY-MM-DD for BC dates") << refused;
        EXPECT_FALSE(panel->editingField().has_value());
        EXPECT_EQ(stored(book.uuid).publishDate, bc.publishDate) << refused;
        // A refused date is dropped and the field returns to the stored one. This differs from a
        // failed write, where the typed text is kept for another try.
        EXPECT_EQ(input->text(), "BC500-01-01");
        // The notice is taken away so that the next round cannot pass on the message left by this
        // one.
        if (CopyableSnackBar *bar = CopyableSnackBar::current(panel.get()))
            bar->dismiss();
    }

    // Only the date's characters can be typed, 15 at most.
    click(child("publishDateView"));
    input->clear();
    // The letters and spaces are rejected as they are typed, which leaves "2024-02-29-1234567890".
    // The ten characters of the date and the next five, "-1234", fill the limit of 15, and the
    // remaining digits are not taken.
    QTest::keyClicks(input, "2x0a2 4-0 2-29-1234567890");
    EXPECT_EQ(input->text(), "2024-02-29-1234");
    input->clear();
    clickOutside();
    EXPECT_EQ(stored(book.uuid).publishDate, std::nullopt);
    EXPECT_EQ(text("publishDateView"), "Add Publish Date");
}

TEST_F(MetadataPanelTest, TheSameStarAgainClearsTheRating)
{
    BooksCompanion others;
    others.rate = 3;
    const Book book = addBook("Dune", true, others);
    show(book);
    EXPECT_TRUE(child("ratingStar3")->property("filled").toBool());
    EXPECT_FALSE(child("ratingStar4")->property("filled").toBool());
    EXPECT_EQ(child("ratingStar2")->toolTip(), "Set rating to 2");
    // The book has three stars, so a click on the third clears the rating. The column then holds 0
    // and not null.
    click(child("ratingStar3"));
    QTest::qWait(0);
    EXPECT_EQ(stored(book.uuid).rate, 0);
    EXPECT_FALSE(child("ratingStar1")->property("filled").toBool());
    click(child("ratingStar5"));
    QTest::qWait(0);
    EXPECT_EQ(stored(book.uuid).rate, 5);
    EXPECT_EQ(panel->book()->rate, 5);
    // Going from five stars to two is a new rating, since only the star equal to the current
    // rating clears it.
    click(child("ratingStar2"));
    QTest::qWait(0);
    EXPECT_EQ(stored(book.uuid).rate, 2);
}

TEST_F(MetadataPanelTest, LanguagesShowTheirNameAndAnUnlistedCodeIsAnExtraOption)
{
    const struct
    {
        const char *stored;
        const char *shown;
    } cases[] = {{"zh_CN", "简体中文"}, {"en-US", "English"}, {"eo", "eo"}};
    // Each round adds a new book and shows it. The last one, with the unlisted "eo", stays in the
    // panel for the checks below.
    for (const auto &c : cases) {
        BooksCompanion others;
        others.language = QString::fromUtf8(c.stored);
        show(addBook("Book", false, others));
        EXPECT_EQ(text("languageView"), QString::fromUtf8(c.shown)) << c.stored;
    }
    // "eo" is shown last in the drop-down, as stored.
    click(child("languageView"));
    auto *box = child<QComboBox>("languageInput");
    ASSERT_TRUE(box->isVisible());
    EXPECT_EQ(box->height(), 40);
    ASSERT_EQ(box->count(), 13);
    EXPECT_EQ(box->itemText(12), "eo");
    EXPECT_EQ(box->currentIndex(), 12);
    EXPECT_EQ(box->itemText(3), "日本語");
    // Choosing an option stores its code and ends the edit.
    box->setCurrentIndex(3);
    // Setting the index in code does not emit activated(), which Qt sends only when the user
    // chooses an item, so the signal is sent by hand.
    emit box->activated(3);
    EXPECT_FALSE(panel->editingField().has_value());
    EXPECT_EQ(stored(panel->book()->uuid).language, "ja");
    EXPECT_EQ(text("languageView"), "日本語");

    // A book without a language offers the twelve and the hint.
    show(addBook("No language", false));
    EXPECT_EQ(text("languageView"), "Add UI Language");
    click(child("languageView"));
    // The extra "eo" entry belonged to the earlier book only: the box is back to its twelve
    // options, and index -1 lets the placeholder show.
    EXPECT_EQ(box->count(), 12);
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->placeholderText(), "Select language");
}

TEST_F(MetadataPanelTest, CollectionSuggestionsListAllRightAfterFocusingThenFilter)
{
    // "Classics" is used by several books but must be offered once. The list comes sorted, with
    // "Sci-Fi" before "Science" because "-" sorts before "e".
    for (const char *name : {"Sci-Fi", "Classics", "Science", "Classics"}) {
        BooksCompanion others;
        others.collection = QString::fromLatin1(name);
        addBook(name, false, others);
    }
    BooksCompanion others;
    others.collection = QStringLiteral("Classics");
    const Book book = addBook("Moby-Dick", true, others);
    show(book);
    EXPECT_EQ(panel->collections(), QStringList({"Classics", "Sci-Fi", "Science"}));
    EXPECT_EQ(text("collectionView"), "Classics");

    click(child("collectionView"));
    auto *field = child<CollectionAutocompleteField>("collectionInput");
    ASSERT_TRUE(field->hasFocus());
    // The text already in the field does not filter the first list.
    EXPECT_EQ(field->text(), "Classics");
    EXPECT_EQ(field->suggestions(), QStringList({"Classics", "Sci-Fi", "Science"}));
    EXPECT_EQ(field->suggestionList()->width(), field->width());
    EXPECT_LE(field->suggestionList()->height(), CollectionAutocompleteField::kListMaxHeight);
    saveWidgetSnapshot(windows.mainWindow.get(), "metadata-panel-collection-suggestions");

    // With all of "Classics" selected the first key replaces it, so the filter sees just "sci" and
    // matches it without regard to case.
    field->selectAll();
    QTest::keyClicks(field, "sci");
    EXPECT_EQ(field->suggestions(), QStringList({"Sci-Fi", "Science"}));
    QTest::keyClicks(field, "zzz");
    EXPECT_TRUE(field->suggestions().isEmpty());
    // Three Backspaces turn "scizzz" back into "sci", so the list holds "Sci-Fi" and "Science"
    // again. Index 1 below counts in this filtered list and means "Science"; in the full list it
    // would be "Sci-Fi".
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    // Picking a suggestion stores it and ends the edit.
    field->pickSuggestion(1);
    QTest::qWait(0);
    EXPECT_FALSE(panel->editingField().has_value());
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(stored(book.uuid).collection, "Science");
    EXPECT_EQ(text("collectionView"), "Science");

    // A typed name is stored on Enter; an empty one clears the column.
    click(child("collectionView"));
    field->setText("  Whales ");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(stored(book.uuid).collection, "Whales");
    click(child("collectionView"));
    field->clear();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(stored(book.uuid).collection, std::nullopt);
}

TEST_F(MetadataPanelTest, TheFileStateDrivesTheReadButtonTheSyncSectionAndShowInFinder)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // A local book: "Read Now", local only, the file can be shown.
    const Book local = addBook("Local", true);
    show(local);
    EXPECT_EQ(child<QPushButton>("readButton")->text(), "Read Now");
    EXPECT_EQ(panel->shownSyncState(), "local_only");
    EXPECT_EQ(text("syncTitle"), "Local Only");
    EXPECT_EQ(text("syncDescription"), "Click to sync to cloud");
    auto *showButton = child<QToolButton>("showInFinderButton");
    EXPECT_EQ(showButton->text(), "Show in Finder/Explorer");
    ASSERT_TRUE(showButton->isEnabled());
    // Goes to the recording opener set in SetUp(), which must get the full path of the book's
    // file.
    click(showButton);
    EXPECT_EQ(opened, QStringList({local.filePath}));
    EXPECT_EQ(child<QLabel>("filePathLabel")->toolTip(), local.filePath);

    // A cloud-only book: no file to show, "Download and Read".
    BooksCompanion cloud;
    cloud.isSynced = true;
    cloud.cloudId = QStringLiteral("c-1");
    const Book cloudOnly = addBook("Cloud", false, cloud);
    show(cloudOnly);
    EXPECT_EQ(panel->shownSyncState(), "cloud_only");
    EXPECT_EQ(text("syncTitle"), "Cloud Only");
    EXPECT_FALSE(showButton->isEnabled());
    // A disabled button takes no clicks, so the method is called directly. It has to refuse by
    // itself when there is no file, which leaves the one earlier path in the list.
    panel->_openFileLocation();
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(child<QPushButton>("readButton")->text(), "Download and Read");
    saveWidgetSnapshot(child("syncSection"), "metadata-panel-sync-cloud_only");

    // Synced with the file on disk.
    cloud.cloudId = QStringLiteral("c-2");
    show(addBook("Synced", true, cloud));
    EXPECT_EQ(text("syncTitle"), "Synced to Cloud");
    EXPECT_EQ(text("syncDescription"), "Local and cloud copies are ready");
    saveWidgetSnapshot(child("syncSection"), "metadata-panel-sync-synced");

    // The transient states come first.
    books().setSyncState(panel->book()->uuid, "failed", "boom");
    // Nothing waits here: the panel changes its texts while setSyncState() is still running. This
    // book is synced and has its file, so without the transient state it would read "Synced to
    // Cloud".
    EXPECT_EQ(text("syncTitle"), "Sync Failed");
    EXPECT_TRUE(child("syncMenuButton")->isVisible());
    saveWidgetSnapshot(child("syncSection"), "metadata-panel-sync-failed");
    books().setSyncState(panel->book()->uuid, "syncing");
    EXPECT_EQ(text("syncTitle"), "Syncing...");
    EXPECT_EQ(text("syncDescription"), "File is syncing, please wait.");
    // While a sync runs the spinner is shown and the menu button is hidden, so no second action
    // can be started from it.
    EXPECT_FALSE(child("syncMenuButton")->isVisible());
    EXPECT_TRUE(child("syncSpinner")->isVisible());
    saveWidgetSnapshot(child("syncSection"), "metadata-panel-sync-syncing");
    // The transient state is kept by uuid, so this one is set back before another book is shown.
    books().setSyncState(panel->book()->uuid, "idle");
    show(local);
    saveWidgetSnapshot(child("syncSection"), "metadata-panel-sync-local_only");

    // Opening: a spinner and the fixed text, disabled.
    books().setBookOpening(local.uuid);
    EXPECT_EQ(child<QPushButton>("readButton")->text(), "Opening...");
    EXPECT_FALSE(child<QPushButton>("readButton")->isEnabled());
    // Once the opening is over, the button's text again depends on whether the file exists.
    books().setBookOpened(local.uuid);
    EXPECT_EQ(child<QPushButton>("readButton")->text(), "Read Now");
}

TEST_F(MetadataPanelTest, ADownloadShowsItsProgressOverTheCoverUntilTheFileExists)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    BooksCompanion cloud;
    cloud.isSynced = true;
    cloud.cloudId = QStringLiteral("c-1");
    const Book book = addBook("Cloud", false, cloud);
    show(book);
    auto *overlay = child("downloadOverlay");
    EXPECT_FALSE(overlay->isVisible());

    books().setSyncState(book.uuid, "syncing");
    // The overlay appears with the sync state alone, before any byte count is known, and until
    // then shows the fixed text.
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(text("downloadProgressText"), "Downloading...");
    books().setDownloadProgress(book.uuid, qint64(1.2 * 1048576), qint64(4.5 * 1048576));
    EXPECT_EQ(text("downloadProgressText"), "1.2MB/4.5MB");
    EXPECT_TRUE(child("downloadProgressBar")->isVisible());
    books().setDownloadProgress(book.uuid, qint64(12.3 * 1048576), 45 * 1048576);
    EXPECT_EQ(text("downloadProgressText"), "12MB/45MB");
    EXPECT_EQ(child<QPushButton>("readButton")->text(), "Download and Read");
    saveWidgetSnapshot(child("coverBox"), "metadata-panel-download-overlay");
    // 3000 / 1024 is 2.93, shown as "2.9KB". Without a total there is no share to draw, so the bar
    // is hidden and the text has no second part.
    books().setDownloadProgress(book.uuid, 3000, 0);
    EXPECT_EQ(text("downloadProgressText"), "2.9KB");
    EXPECT_FALSE(child("downloadProgressBar")->isVisible());

    // The file arrives: the overlay goes, the button reads "Read Now".
    QFile::copy(fixturePath("books/epub/idpf-moby-dick.epub"), book.filePath);
    // The earlier answer, that the file is missing, is cached. It must be dropped after the copy
    // and before the state changes, or the panel would go on using the old answer.
    main->cachedFileExistence().invalidate(book.filePath);
    books().clearDownloadProgress(book.uuid);
    books().setSyncState(book.uuid, "synced");
    // The new answer comes from a worker, so the overlay and the button are checked only after it
    // has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->fileExists(); }, 5000));
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(child<QPushButton>("readButton")->text(), "Read Now");
    EXPECT_EQ(panel->shownSyncState(), "synced");
}

// A write that fails shows the stored row and says why in plain words, with
// the technical text behind Details; what was typed stays in its field for
// one more try, then goes with the notice; writes work again afterwards.
TEST_F(MetadataPanelTest, AFailedWriteKeepsWhatWasTypedAndShowsTheStoredRow)
{
    BooksCompanion others;
    others.author = QStringLiteral("Herman Melville");
    others.rate = 2;
    const Book book = addBook("Moby-Dick", true, others);
    show(book);
    // Every statement that begins with UPDATE fails, while reads still work, so stored() can show
    // that the row did not change. The hook stays in place for all the failures below.
    db().connection().setStatementHook([](const QString &sql) {
        if (sql.startsWith(QLatin1String("UPDATE")))
            throw std::runtime_error("disk I/O error");
    });
    // Collects the rows reported as written. It must stay empty through all the failures, so that
    // no listener takes over a value that was not stored.
    QList<Book> reported;
    QObject::connect(panel.get(), &MetadataPanel::bookUpdated, panel.get(),
                     [&](const Book &row) { reported << row; });
    const AppLocalizations &l10n = AppLocalizations::english();
    // Asks for the current notice at each call, because a later failure may have replaced the one
    // seen before.
    const auto details = [&] {
        CopyableSnackBar *bar = CopyableSnackBar::current(panel.get());
        return bar ? bar->content()->details() : QString();
    };

    click(child("authorView"));
    auto *author = child<QLineEdit>("authorInput");
    author->setText("Someone Else");
    QTest::keyClick(author, Qt::Key_Return);
    EXPECT_EQ(stored(book.uuid).author, "Herman Melville");
    EXPECT_EQ(panel->book()->author, "Herman Melville");
    // After the first failure the panel already holds the stored author again, but the field stays
    // open with the typed text, so another Return is enough to try once more.
    EXPECT_EQ(panel->editingField(), MetadataPanel::kAuthor);
    EXPECT_EQ(author->text(), "Someone Else");
    EXPECT_TRUE(snackText().startsWith(l10n.saveFailedChange() + " ")) << snackText().toStdString();
    EXPECT_FALSE(snackText().contains("disk I/O error"));
    EXPECT_TRUE(details().contains("disk I/O error"));
    EXPECT_TRUE(reported.isEmpty());

    // Tried again and failed again: the field closes on the stored value
    // and the typed text goes with the notice.
    QTest::keyClick(author, Qt::Key_Return);
    EXPECT_FALSE(panel->editingField().has_value());
    EXPECT_EQ(text("authorView"), "Herman Melville");
    // The typed text now stands at the start of the details, ahead of the technical reason, so the
    // user can still copy it from there after the field has closed.
    EXPECT_TRUE(details().startsWith("Someone Else")) << details().toStdString();

    // The rating and the tags the same way.
    if (CopyableSnackBar *bar = CopyableSnackBar::current(panel.get()))
        bar->dismiss();
    click(child("ratingStar4"));
    QTest::qWait(0);
    EXPECT_EQ(stored(book.uuid).rate, 2);
    // The stars go back from four to the stored two, so the panel does not show a rating that was
    // never saved.
    EXPECT_TRUE(child("ratingStar2")->property("filled").toBool());
    EXPECT_FALSE(child("ratingStar4")->property("filled").toBool());
    EXPECT_TRUE(snackText().startsWith(l10n.saveFailedRating() + " ")) << snackText().toStdString();
    EXPECT_TRUE(details().contains("disk I/O error"));
    click(child("tagHint"));
    // The comma starts the write. When it fails, the tag is not added to the list but returns to
    // the input without its comma, as "whales".
    QTest::keyClicks(child<QLineEdit>("tagInput"), "whales,");
    EXPECT_TRUE(panel->tagList().isEmpty());
    EXPECT_EQ(stored(book.uuid).tags, std::nullopt);
    EXPECT_EQ(child<QLineEdit>("tagInput")->text(), "whales");
    EXPECT_TRUE(reported.isEmpty());

    // Writes work again afterwards: the kept tag is saved with its comma.
    db().connection().setStatementHook({});
    // One comma completes the kept "whales" and starts the write again. The single report shows
    // that the list was empty up to here and that none of the failures was announced.
    QTest::keyClicks(child<QLineEdit>("tagInput"), ",");
    EXPECT_EQ(stored(book.uuid).tags, "whales");
    EXPECT_EQ(reported.size(), 1);
}

TEST_F(MetadataPanelTest, AnEditOpenWhenAnotherBookArrivesIsSavedForItsOwnBook)
{
    const Book first = addBook("First", true);
    const Book second = addBook("Second", true);
    show(first);
    click(child("publisherView"));
    auto *publisher = child<QLineEdit>("publisherInput");
    QTest::keyClicks(publisher, "Harper");
    // Sets the book directly, without waiting as show() does, because the open edit must be saved
    // before setBook() returns. The text belongs to the first book, so it has to be written under
    // that uuid although the panel already moves on to the second.
    panel->setBook(second);
    EXPECT_EQ(stored(first.uuid).publisher, "Harper");
    EXPECT_EQ(stored(second.uuid).publisher, std::nullopt);
    EXPECT_FALSE(panel->editingField().has_value());
    EXPECT_EQ(text("publisherView"), "Add Publisher");

    // Another row of the same book keeps the edit open, and its text.
    click(child("descriptionView"));
    QTest::keyClicks(child<QPlainTextEdit>("descriptionInput"), "Line one");
    // In the description Return starts a new line instead of ending the edit as it does in the
    // one-line fields, so only a click outside ends it.
    QTest::keyClick(child<QPlainTextEdit>("descriptionInput"), Qt::Key_Return);
    QTest::keyClicks(child<QPlainTextEdit>("descriptionInput"), "Line two");
    EXPECT_EQ(panel->editingField(), MetadataPanel::kDescription);
    // A changed copy with the same uuid, as the panel would get after a write made elsewhere. The
    // uuid decides that the edit goes on; the different progress must not reset the field.
    Book newer = stored(second.uuid);
    newer.progress = 0.5;
    panel->setBook(newer);
    EXPECT_EQ(panel->editingField(), MetadataPanel::kDescription);
    EXPECT_EQ(child<QPlainTextEdit>("descriptionInput")->toPlainText(), "Line one\nLine two");
    clickOutside();
    EXPECT_EQ(stored(second.uuid).description, "Line one\nLine two");
    EXPECT_FALSE(panel->editingField().has_value());
}

TEST_F(MetadataPanelTest, AnHtmlDescriptionShowsAsTextAndIsEditedAsStored)
{
    const QString html = QStringLiteral("<p><b>Bold</b> start.</p><p>Second.</p>");
    BooksCompanion others;
    others.description = std::optional<QString>(html);
    show(addBook("Tagged", true, others));
    auto *view = child<QLabel>("descriptionView");
    // As plain text the label does not interpret what it is given, so text that looks like markup
    // after decoding is shown as it is.
    EXPECT_EQ(view->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->text(), "Bold start.\n\nSecond.");
    click(view);
    EXPECT_EQ(child<QPlainTextEdit>("descriptionInput")->toPlainText(), html);
    clickOutside();
    // Ending the edit without a change must leave the markup in the column, not the plain text
    // shown in the view.
    EXPECT_EQ(stored(panel->book()->uuid).description, html);
}

TEST_F(MetadataPanelTest, ThePanelTakesTheWindowsThemeInDarkAndTrueDark)
{
    BooksCompanion others;
    others.tags = QStringLiteral("classic, whales");
    others.rate = 3;
    show(addBook("Moby-Dick", true, others));
    for (const char *themeId : {"dark", "true_dark_red"}) {
        main->themeManager().setThemeId(themeId);
        const QColor background = AppTheme::forThemeId(themeId).scaffoldBackgroundColor;
        // Waits until the panel's own palette has the theme's background, since the change may
        // arrive some turns later and a snapshot taken before would show the old colours.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->palette().color(QPalette::Window) == background; }, 3000))
            << themeId;
        saveWidgetSnapshot(panel.get(), QStringLiteral("metadata-panel-%1").arg(themeId));
    }
    main->themeManager().setThemeId("light");
}

TEST_F(MetadataPanelTest, WithoutABookThePanelShowsItsEmptyState)
{
    // Set directly, because show() needs a book whose file it can wait for.
    panel->setBook(std::nullopt);
    EXPECT_TRUE(child("metadataEmptyState")->isVisible());
    EXPECT_FALSE(child("metadataPanelScroll")->isVisible());
    EXPECT_EQ(text("emptyTitle"), "No Book Selected");
    EXPECT_EQ(text("emptyDescription"), "Select a book from the library to view details.");
    saveWidgetSnapshot(panel.get(), "metadata-panel-empty");
}

// --- the panel of the library screen ---------------------------------------------------------

struct LibraryDetailPanelTest : MetadataPanelTest
{
    // Null as long as the main window's root is not the app or the app has no home yet; the
    // helpers below rely on it being there.
    BookManageScreen *screen() const
    {
        auto *app = qobject_cast<MyApp *>(main->root());
        return app && app->home() ? app->home()->libraryScreen() : nullptr;
    }

    // The library screen's own panel, not the separate one the fixture builds in SetUp().
    MetadataPanel *screenPanel() const { return screen()->metadataPanel(); }

    void select(const Book &book)
    {
        // The book was written straight to the database, so the screen has to list it before it
        // can be selected. After the selection a second wait makes sure that the panel holds this
        // book and not the one before it.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (const Book &listed : screen()->orderedBooks()) {
                if (listed.uuid == book.uuid)
                    return true;
            }
            return false;
        }, 5000));
        screen()->selectBook(book);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return screenPanel() && screenPanel()->book() && screenPanel()->book()->uuid == book.uuid;
        }, 5000));
    }
};

TEST_F(LibraryDetailPanelTest, TheSelectedBookShowsBesideTheGridAndItsCloseButtonDismissesIt)
{
    // The fixture's own panel lies over the same window and would cover the one under test.
    panel.reset();
    // A few finished reading sessions for the activity section, there before
    // the book shows.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDateTime now = QDateTime::currentDateTime();
    for (int daysBack : {1, 2, 9, 20, 21, 40}) {
        ReadingSessionRecordsCompanion session;
        session.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The sessions name the book by a uuid chosen in advance, and addBook() below is given the
        // same one.
        session.bookUuid = uuid;
        session.userId = QStringLiteral("guest");
        session.startAt = now.addDays(-daysBack);
        session.lastActiveAt = now.addDays(-daysBack).addSecs(900);
        session.activeSeconds = qint64(300 * daysBack);
        session.isFinished = true;
        db().insertReadingSession(session);
    }
    const Book book = addBook("Moby-Dick", true, {}, uuid);
    select(book);
    MetadataPanel *shown = screenPanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->readingTrackSection()->isVisible(); }, 5000));
    // Each finished session counts as one open, and the loop above wrote six.
    EXPECT_EQ(shown->readingTrackSection()->opensChip()->text(), "6 opens");
    EXPECT_TRUE(shown->showsCloseButton());
    EXPECT_EQ(shown->findChild<QToolButton *>("closeDetailsButton")->toolTip(), "Close Details");
    EXPECT_EQ(shown->width(), int(screen()->detailPanelWidth()));

    // A write selects the written row.
    shown->findChild<QToolButton *>("ratingStar4")->click();
    // Waits for the selection and not just the database, as this shows that the row reported by
    // the panel has reached the screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen()->selectedBook() && screen()->selectedBook()->rate == 4; }, 5000));
    saveWidgetSnapshot(windows.mainWindow.get(), "library-with-metadata-panel");

    shown->findChild<QToolButton *>("closeDetailsButton")->click();
    EXPECT_TRUE(screen()->isPanelDismissed());
    // Closing hides the panel without deleting it, so the same pointer can be checked again.
    // Selecting the same book once more brings the panel back, so the dismissal does not stick to
    // the book.
    EXPECT_FALSE(shown->isVisible());
    select(book);
    EXPECT_TRUE(shown->isVisible());
}

TEST_F(LibraryDetailPanelTest, DeletingTheBookEverywhereFromThePanelsMenuClosesThePanel)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    panel.reset();
    const Book book = addBook("Doomed", true);
    select(book);
    MetadataPanel *shown = screenPanel();
    // The file answer comes from a worker, and the menu is opened only after the panel knows that
    // the file is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->isVisible() && shown->fileExists(); }, 5000));
    shown->findChild<QToolButton *>("syncMenuButton")->click();
    QMenu *menu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The menu is looked up again on every poll, as it may not exist yet right after the
        // click.
        menu = shown->findChild<QMenu *>("bookSyncMenu");
        return menu && menu->isVisible();
    }, 5000));
    QAction *deleteAll = nullptr;
    // The action is found by its data and not by its label, so the test does not depend on the
    // wording of the menu.
    for (QAction *action : menu->actions()) {
        if (action->data().toString() == "delete_everywhere")
            deleteAll = action;
    }
    ASSERT_NE(deleteAll, nullptr);
    deleteAll->trigger();
    // trigger() runs the action without closing the menu as a real click would, so it is closed by
    // hand before the dialog is used.
    menu->close();
    QDialog *confirm = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The confirmation is looked up under the main window, not under the panel.
        confirm = windows.mainWindow->findChild<QDialog *>("bookActionConfirmDialog");
        return confirm && confirm->isVisible();
    }, 5000));
    QTest::mouseClick(confirm->findChild<QPushButton *>("confirmYes"), Qt::LeftButton);
    // The lookup comes back empty once the row is gone. The panel is dismissed in reaction to
    // that, possibly some turns later, so the next line waits for it separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !db().getBookByUuid(book.uuid, books().currentUserId()); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen()->isPanelDismissed(); }, 5000));
    EXPECT_FALSE(shown->isVisible());
}

} // namespace
