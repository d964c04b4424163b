/*
 * Runs book imports end to end against a real database and library folder, and checks what each
 * leaves behind: the row, the folder, the lock, the cover and the error the caller gets. A test
 * puts a file in place with incoming() or incomingFixture(), awaits the outcome, and then reads
 * rows() and bookFolders(). Step hooks, keyed by the text of a progress message, stop, delay or
 * fail an import at a chosen point. Later tests cover restoring lost or damaged books, duplicates,
 * batches and catalogue books. Many tests loop over cases in one library, so rows and folders of
 * earlier cases are still there unless a case removes them.
 */
#include "book_import/import_test_support.h"

#include "core/database/database_error.h"
#include "core/utils/book_folders.h"
#include "core/utils/write_failure_error.h"
#include "features/books/book_import_lock.h"
#include "features/books/failed_import_cleanup.h"
#include "support/fixture_books.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorofuture.h>

namespace {

// The importStatus of a row whose import failed. A row being imported holds "processing", and a
// finished one holds no status at all, which is why success is checked below as an absent
// importStatus.
const QString kFailed = QStringLiteral("failed");

struct BookImportTest : ImportFixture, ::testing::Test
{
    // This body runs before the ImportFixture base is destroyed, so the workers are drained while
    // the database and the service they may still use exist.
    ~BookImportTest() override { drainWorkers(); }

    // As a damaged library leaves it: the book's rows gone, a note of it
    // kept under its uuid, its folder untouched.
    void keepANoteAndLoseTheBooksRows(const QString &uuid, const QString &noteId)
    {
        // The note points at the book by bookUuid alone, so it outlives the row deletes that
        // follow. The "guest" user and isDeleted = false matter: the tests count notes through
        // getAnnotationsForBookFiltered for "guest" and expect to find exactly this one.
        db.upsertHighlightSyncRecord(HighlightSyncRecord{.uuid = noteId,
                                                         .userId = QStringLiteral("guest"),
                                                         .bookUuid = uuid,
                                                         .type = QStringLiteral("note"),
                                                         .noteContent = QStringLiteral("kept"),
                                                         .createdAt = QDateTime::currentDateTime(),
                                                         .updateTime = QDateTime::currentDateTime(),
                                                         .isDeleted = false});
        loseTheBooksRows(uuid);
    }

    // As a new library leaves a book: its rows gone, its folder untouched.
    void loseTheBooksRows(const QString &uuid)
    {
        // Plain SQL is used instead of deleteBook so that nothing but the database changes. A book
        // is spread over three tables, and the last names its key book_uuid rather than uuid; a
        // row left in one of them would make the loss only partial.
        db.customStatement(QStringLiteral("DELETE FROM books WHERE uuid = ?"), {uuid});
        db.customStatement(QStringLiteral("DELETE FROM book_sync_records WHERE uuid = ?"), {uuid});
        db.customStatement(QStringLiteral("DELETE FROM book_local_records WHERE book_uuid = ?"), {uuid});
    }
};

// --- dispatch and progress ---------------------------------------------------------------------

struct DispatchCase
{
    const char *name;
    const char *fixture; // null: a generated EPUB
    const char *format;  // null: refused
    // Read only when format is null, and then compared in full with the outcome's error.
    const char *error;
    // The complete list of messages in the order they are reported, so a step that is added,
    // dropped or moved fails the case. The hooks of later tests match on these same texts.
    QStringList progress;
};

// Each case differs in its file name, and the format is chosen from the extension without regard
// to case: Capital.EPUB takes the EPUB branch and Lady.AZW the MOBI one. A refused name reports
// the first "Reading" message and then stops.
TEST_F(BookImportTest, DispatchesByExtensionAndReportsEachBranchsSteps)
{
    const std::vector<DispatchCase> cases = {
        {"Capital.EPUB", nullptr, "epub", nullptr,
         {"Reading Capital.EPUB...", "Reading file...", "Creating local storage...", "Parsing EPUB structure...",
          "Copying book to library...", "Saving to database..."}},
        {"notes.txt", nullptr, nullptr, "Unsupported format: .txt", {"Reading notes.txt..."}},
        {"book.azw3", nullptr, nullptr, "Unsupported format: .azw3", {"Reading book.azw3..."}},
        {"no-extension", nullptr, nullptr, "Unsupported format: ", {"Reading no-extension..."}},
        {"Lady.AZW", "books/mobi/jsebook-testbook-lady-susan.mobi", "epub", nullptr,
         {"Reading Lady.AZW...", "Converting MOBI to EPUB...", "Parsing EPUB structure...",
          "Saving book to library...", "Saving to database..."}},
        {"outline.pdf", "books/pdf/pypdf-sample-006-pdflatex-outline.pdf", "pdf", nullptr,
         {"Reading outline.pdf...", "Creating local storage...", "Rendering cover...", "Saving to database..."}},
    };
    for (const DispatchCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fixture && !fixturesPresent())
            continue; // the generated cases still run without the shared books
        // The list is shared by the whole fixture, so it has to be emptied before each case or the
        // messages of the previous import would be counted too.
        progress.clear();
        // Earlier cases have already added books, so a refusal is checked against the counts just
        // before it and not against an empty library.
        const size_t before = rows().size();
        const QStringList foldersBefore = bookFolders();
        // The cases without a fixture get the same generated EPUB bytes whatever their name.
        // notes.txt and book.azw3 therefore hold a book that would import under an .epub name,
        // which shows that the refusal rests on the extension alone.
        const QString path = c.fixture ? incomingFixture(QString::fromUtf8(c.fixture), QString::fromUtf8(c.name))
                                       : incoming(QString::fromUtf8(c.name), makeEpub());
        const TaskOutcome<Book> outcome = import(path, true);
        EXPECT_EQ(progress, c.progress);
        if (!c.format) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(*outcome.error, QString::fromUtf8(c.error));
            // A refused format must not even leave a failed row: the refusal comes before a
            // placeholder or a folder is made.
            EXPECT_EQ(rows().size(), before);
            EXPECT_EQ(bookFolders(), foldersBefore);
            continue;
        }
        ASSERT_TRUE(outcome.value) << outcome.error.value_or(QString()).toStdString();
        EXPECT_EQ(outcome.value->format, QString::fromUtf8(c.format));
        EXPECT_FALSE(outcome.value->importStatus);
        // The digest is that of the file the user chose. For Lady.AZW this is the MOBI's digest
        // although the library stores an EPUB.
        EXPECT_EQ(outcome.value->sourceMd5, HashUtils::md5Hex(readFile(path)));
    }
    // The check ignores case and looks at the whole extension, so azw3 is not taken for azw.
    EXPECT_TRUE(BookService::isMobiFileName(QStringLiteral("/x/a.Mobi")));
    EXPECT_TRUE(BookService::isMobiFileName(QStringLiteral("a.azw")));
    EXPECT_FALSE(BookService::isMobiFileName(QStringLiteral("a.azw3")));
}

// --- placeholder, finalisation, failure --------------------------------------------------------

TEST_F(BookImportTest, ThePlaceholderIsShownFirstThenTheBookBecomesReadyWithItsMetadataAndCover)
{
    // The title differs from the file's base name only in its capital letter, so "kokoro" in the
    // database can only be the placeholder and "Kokoro" only the EPUB's own metadata. The spaces
    // around the file name show that the placeholder is trimmed.
    EpubSpec spec;
    spec.title = QStringLiteral("Kokoro");
    spec.creator = QStringLiteral("Natsume Soseki");
    spec.language = QStringLiteral("ja");
    spec.date = QStringLiteral("1914-09-20T00:00:00Z");
    spec.publisher = QStringLiteral("Iwanami");
    spec.description = QStringLiteral("A novel.");
    const QString path = incoming(QStringLiteral("  kokoro .epub"), makeEpub(spec));

    QStringList statusesSeen;
    // Each change signal takes a snapshot of the status and title of every row, because the
    // placeholder is overwritten later and could not be seen once the import has returned.
    QObject::connect(books.get(), &BookService::changed, [&] {
        for (const Book &book : rows())
            statusesSeen << book.importStatus.value_or(QStringLiteral("ready")) + QStringLiteral(":") + book.title;
    });
    const TaskOutcome<Book> outcome = import(path);
    ASSERT_TRUE(outcome.value) << outcome.error.value_or(QString()).toStdString();
    ASSERT_FALSE(statusesSeen.isEmpty());
    // Only the first and last snapshots are fixed. How many change signals come in between is left
    // open.
    EXPECT_EQ(statusesSeen.first(), QStringLiteral("processing:kokoro"));
    EXPECT_EQ(statusesSeen.last(), QStringLiteral("ready:Kokoro"));

    const Book book = *outcome.value;
    EXPECT_EQ(book.title, QStringLiteral("Kokoro"));
    EXPECT_EQ(book.author, QStringLiteral("Natsume Soseki"));
    EXPECT_EQ(book.language, QStringLiteral("ja"));
    EXPECT_EQ(book.publisher, QStringLiteral("Iwanami"));
    EXPECT_EQ(book.description, QStringLiteral("A novel."));
    ASSERT_TRUE(book.publishDate);
    // The time and the Z of the EPUB's date are dropped rather than converted, so the day stays
    // the 20th in a time zone behind UTC too.
    EXPECT_EQ(book.publishDate->date(), QDate(1914, 9, 20));
    EXPECT_EQ(book.userId, QStringLiteral("guest"));
    EXPECT_EQ(book.filePath, QDir(folderOf(book.uuid)).filePath(QStringLiteral("book.epub")));
    ASSERT_TRUE(book.coverPath);
    EXPECT_EQ(*book.coverPath, QDir(folderOf(book.uuid)).filePath(QStringLiteral("cover.png")));
    QImage cover;
    // Naming the format makes the load fail if the stored cover is not really PNG data, whatever
    // its file name says.
    ASSERT_TRUE(cover.load(*book.coverPath, "PNG"));
    EXPECT_EQ(cover.size(), QSize(60, 90));
    // The size is that of the copy in the library, which can differ from the chosen file's because
    // the import may rewrite the archive.
    EXPECT_EQ(books->getCachedStoredBookFileSize(book), QFileInfo(book.filePath).size());
    // The lock belongs to the running import and must be gone once the import has ended; the
    // failure tests check the same for failed rows.
    EXPECT_FALSE(QFileInfo::exists(BookImportLock::lockPath(documents, book.uuid)));
    // The split rows follow the finalised row.
    const auto local = db.selectSingleOrNull(db.bookLocalRecords(), Where::eq(QStringLiteral("book_uuid"), book.uuid));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->filePath, book.filePath);
}

// When the package names no title, the result is "Unknown Title" and not the placeholder "anon"
// from the file name. Other tests use that text as the sign of a bad file wrongly taken in as an
// untitled book.
TEST_F(BookImportTest, AnEpubWithoutTitleOrCreatorIsUnknown)
{
    EpubSpec spec;
    spec.title.reset();
    spec.creator.reset();
    spec.withCover = false;
    const TaskOutcome<Book> outcome = import(incoming(QStringLiteral("anon.epub"), makeEpub(spec)));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(outcome.value->title, QStringLiteral("Unknown Title"));
    EXPECT_EQ(outcome.value->author, QStringLiteral("Unknown Author"));
    EXPECT_FALSE(outcome.value->coverPath);
}

// A file that cannot be read still leaves a row, so that the user sees which import failed. The
// row must carry the same error text as the caller gets, and its lock must be released.
TEST_F(BookImportTest, MalformedEpubsFailTheirRowWithTheKindAndMessage)
{
    // Skips the whole test when the shared books are not there. Tests that also have generated
    // cases ask fixturesPresent() for each case instead, so that those still run.
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    struct Case
    {
        const char *fixture;
        // Only the start of the message is compared, so the detail after it may vary.
        const char *prefix;
    };
    const Case cases[] = {
        {"books/epub/epubcheck-ocf-zip-unreadable-no-end-header-fatal.epub", "ArchiveError: Not a readable EPUB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        const TaskOutcome<Book> outcome = import(incomingFixture(QString::fromUtf8(c.fixture)));
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(outcome.error->startsWith(QString::fromUtf8(c.prefix))) << outcome.error->toStdString();
        // The newest row comes last in rows(), which is how the tests find the row of the import
        // they have just run, since a failed outcome brings no book with it.
        const Book row = rows().back();
        EXPECT_EQ(row.importStatus, kFailed);
        EXPECT_EQ(row.importError, *outcome.error);
        EXPECT_FALSE(QFileInfo::exists(BookImportLock::lockPath(documents, row.uuid)));
    }
}

// A readable ZIP is a book only when it has a container (EPUB) or an HTML file
// (Aozora archive); a renamed word-processor file has neither.
TEST_F(BookImportTest, AZipThatIsNeitherEpubNorAozoraArchiveIsRefusedNamingWhatIsMissing)
{
    ZipBuilder docx;
    docx.add(QStringLiteral("[Content_Types].xml"), "<Types/>");
    docx.add(QStringLiteral("_rels/.rels"), "<Relationships/>");
    docx.add(QStringLiteral("word/document.xml"), "<w:document/>");
    const TaskOutcome<Book> refused = import(incoming(QStringLiteral("letter.epub"), docx.build()));
    ASSERT_TRUE(refused.error);
    // The message must name both things that were looked for, because either one would have made
    // the file a book.
    EXPECT_TRUE(refused.error->contains(QStringLiteral("META-INF/container.xml"))) << refused.error->toStdString();
    EXPECT_TRUE(refused.error->contains(QStringLiteral("HTML"))) << refused.error->toStdString();
    EXPECT_EQ(rows().back().importStatus, kFailed);
    // Guards against taking the ZIP in as an EPUB without metadata, which would give it the title
    // "Unknown Title" instead of keeping the placeholder.
    EXPECT_NE(rows().back().title, QStringLiteral("Unknown Title"));

    // Either half alone is enough to be taken in.
    ZipBuilder aozora;
    // The entry lies in a subfolder and has its extension in capitals, so the search for an HTML
    // file must cope with both.
    aozora.add(QStringLiteral("work/WORK.HTML"),
               "<html><head><title>t</title></head><body><div class=\"main_text\">本文</div></body></html>");
    const TaskOutcome<Book> taken = import(incoming(QStringLiteral("aozora.epub"), aozora.build()));
    ASSERT_TRUE(taken.value) << (taken.error ? taken.error->toStdString() : std::string());
    EXPECT_FALSE(rows().back().importStatus);
}

TEST_F(BookImportTest, AnEpubOverTheArchiveLimitsFailsInsteadOfBecomingAnUnknownBook)
{
    ArchiveLimits limits;
    // The generated EPUB has more than three entries, so this limit turns an otherwise good book
    // into one that is refused. The rest of the limits keep their defaults.
    limits.maxEntries = 3;
    books->setImportArchiveLimits(limits);
    const TaskOutcome<Book> outcome = import(incoming(QStringLiteral("big.epub"), makeEpub()));
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->startsWith(QStringLiteral("ArchiveLimitError: "))) << outcome.error->toStdString();
    EXPECT_EQ(rows().back().importStatus, kFailed);
    EXPECT_NE(rows().back().title, QStringLiteral("Unknown Title"));
}

// These books are odd in some way, such as a missing mimetype entry or external entities in the
// XML, yet each must import with a title and a stored file. They stand apart from the unreadable
// archive above, which must fail.
TEST_F(BookImportTest, TheRealFixtureEpubsImport)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QStringList fixtures = {
        QStringLiteral("idpf-kusamakura-japanese-vertical-writing.epub"), QStringLiteral("idpf-moby-dick.epub"),
        QStringLiteral("Metamorphosis-jackson.epub"), QStringLiteral("idpf-regime-anticancer-arabic.epub"),
        QStringLiteral("idpf-wasteland-otf-obf.epub"), QStringLiteral("w3c-epub-tests-xml-external-entities-001.epub"),
        QStringLiteral("epubcheck-ocf-mimetype-file-missing-error.epub")};
    for (const QString &name : fixtures) {
        SCOPED_TRACE(name.toStdString());
        const TaskOutcome<Book> outcome = import(incomingFixture(QStringLiteral("books/epub/") + name));
        ASSERT_TRUE(outcome.value) << outcome.error.value_or(QString()).toStdString();
        EXPECT_FALSE(outcome.value->importStatus);
        EXPECT_FALSE(outcome.value->title.isEmpty());
        EXPECT_TRUE(QFileInfo(outcome.value->filePath).isFile());
    }
    // One row was added for each file, in list order, so index 0 is the Japanese book and index 1
    // the one expected to have a cover. Reordering the names above would break these two checks.
    const std::vector<Book> all = rows();
    EXPECT_TRUE(all[0].language.value_or(QString()).startsWith(QStringLiteral("ja")));
    EXPECT_TRUE(all[1].coverPath);
}

// --- the time limit ----------------------------------------------------------------------------

TEST_F(BookImportTest, ASlowImportTimesOutAndItsLateCompletionWritesNothing)
{
    // The promise holds one step of the import open for as long as the test wants: the hook awaits
    // its future, and the import goes on when finish() is called further down.
    QPromise<void> release;
    release.start();
    QFuture<void> released = release.future();
    bool delayed = false;
    // The import awaits the hook at each step, so a hook that does not return keeps the import at
    // that step. The delayed flag makes it wait once and let later steps through.
    books->setImportStepHook([&](const QString &step) -> QCoro::Task<> {
        if (step != QStringLiteral("Parsing EPUB structure...") || delayed)
            co_return;
        delayed = true;
        // The time limit runs out while this step waits.
        QTimer::singleShot(0, [this] { clock.advanceSeconds(61); });
        // The clock is moved from a zero timer, which fires only when control is back in the event
        // loop, that is, after this line has suspended the step. The limit of 60 seconds is then
        // passed by one second while the step is truly waiting.
        co_await released;
    });
    const TaskOutcome<Book> outcome = import(incoming(QStringLiteral("slow.epub"), makeEpub()), true);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->endsWith(QStringLiteral("Import timed out after 60s"))) << outcome.error->toStdString();
    Book row = rows().back();
    EXPECT_EQ(row.importStatus, kFailed);
    ASSERT_TRUE(row.importError);
    EXPECT_TRUE(row.importError->endsWith(QStringLiteral("Import timed out after 60s")));
    EXPECT_FALSE(QFileInfo::exists(BookImportLock::lockPath(documents, row.uuid)));
    // Kept to show later that the late steps did not replace the error that the time-out wrote.
    const QString errorBefore = *row.importError;

    // The steps go on and reach their finalisation, which writes nothing.
    release.finish();
    // The import's outcome has already been delivered, so there is nothing left to await. The last
    // progress message is the only sign that the late steps got as far as their finalisation, and
    // up to 30 real seconds are allowed for it.
    QTRY_VERIFY_WITH_TIMEOUT(progress.contains(QStringLiteral("Saving to database...")), 30000);
    drainWorkers();
    // Lets the event loop run once more after the workers are done, so that a result still queued
    // for this thread arrives before the row is read again. Without it the checks below could pass
    // just because the late write had not happened yet.
    QTest::qWait(0);
    row = rows().back();
    EXPECT_EQ(row.importStatus, kFailed);
    EXPECT_EQ(row.importError, errorBefore);
    // Still the placeholder from the file name; a late finalisation would have written the EPUB's
    // title, "A Small Book".
    EXPECT_EQ(row.title, QStringLiteral("slow"));
    // Files the late steps wrote stay in the folder.
    EXPECT_TRUE(QFileInfo(row.filePath).isFile());
}

// A book whose rows were all lost with a damaged library, its file still in
// its own folder: importing that file restores the book under its uuid, so
// that the highlights that kept the uuid belong to it again, with no second
// copy of the file; an import of it that cannot be written leaves the
// folder as it was.
TEST_F(BookImportTest, ABooksOwnFileImportedAgainAfterItsRowsWereLostRestoresTheBook)
{
    // The file name differs from the title in the EPUB, and the stored copy is called book.epub,
    // so the title checked after the restore can come from neither name.
    const QString first = incoming(QStringLiteral("Restored.epub"), makeEpub());
    const TaskOutcome<Book> imported = import(first);
    ASSERT_TRUE(imported.value) << imported.error.value_or(QString()).toStdString();
    const QString uuid = imported.value->uuid;
    const QString own = imported.value->filePath;
    const QByteArray ownBytes = readFile(own);
    // The library loses every row of the book; its folder stays.
    keepANoteAndLoseTheBooksRows(uuid, QStringLiteral("kept-note"));
    const QStringList folders = bookFolders();

    // A write that fails keeps the folder and the file.
    const WriteFailure full{WriteFailure::Reason::diskFull, own, QStringLiteral("No space left on device")};
    // Fails at the last step, when the import has done the rest of its work. This is the hardest
    // point to undo: cleaning up a failed new import removes its folder, but here the folder was
    // there before and holds the user's only copy.
    books->setImportStepHook([&](const QString &step) -> QCoro::Task<> {
        if (step == QStringLiteral("Saving to database..."))
            throw WriteFailureError(full);
        co_return;
    });
    EXPECT_TRUE(import(own).error);
    books->setImportStepHook({});
    EXPECT_EQ(bookFolders(), folders);
    EXPECT_EQ(readFile(own), ownBytes);
    // A write failure leaves no failed row either, unlike the other failures, which keep one.
    EXPECT_TRUE(rows().empty());

    const TaskOutcome<Book> restored = import(own);
    ASSERT_TRUE(restored.value) << restored.error.value_or(QString()).toStdString();
    EXPECT_EQ(restored.value->uuid, uuid);
    EXPECT_EQ(restored.value->filePath, own);
    EXPECT_EQ(restored.value->title, QStringLiteral("A Small Book"));
    EXPECT_FALSE(restored.value->importStatus);
    EXPECT_EQ(bookFolders(), folders) << "a second copy of the file was made";
    // The note was never moved or rewritten. It is found again because the restored row has the
    // uuid the note still points at.
    EXPECT_EQ(db.getAnnotationsForBookFiltered(uuid, QStringLiteral("guest"), {}, std::nullopt, std::nullopt).size(), 1u);

    // With its row back there is nothing to restore: importing the file
    // again is a new import, as it always was.
    const TaskOutcome<Book> again = import(own);
    ASSERT_TRUE(again.value);
    EXPECT_NE(again.value->uuid, uuid);
}

// After "Start a new library" the books' folders are all that is left, and
// the page says to import them again from there. A book imported from its
// own folder comes back as it was: the source MD5 of the file it came from
// (not of the sanitised copy), its title (a PDF's is its original file
// name, not "book"), its folder's source-md5 and cover left as they are;
// then its original file opens it instead of adding a second copy.
TEST_F(BookImportTest, ABookImportedFromItsKeptFolderComesBackAsItWasAndItsOriginalOpensIt)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    EpubSpec spec;
    // Asked for so that the EPUB case has a cover file for the test to replace below.
    spec.withCover = true;
    const struct
    {
        QString original;
        QString title;
    } cases[] = {
        {incoming(QStringLiteral("Small.epub"), makeEpub(spec)), QStringLiteral("A Small Book")},
        {incomingFixture(QStringLiteral("books/pdf/pypdf-sample-026-multicolumn.pdf"), QStringLiteral("Columns.pdf")),
         QStringLiteral("Columns")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.original.toStdString());
        const TaskOutcome<Book> imported = import(c.original);
        ASSERT_TRUE(imported.value) << imported.error.value_or(QString()).toStdString();
        const Book was = *imported.value;
        ASSERT_EQ(was.title, c.title);
        ASSERT_TRUE(was.coverPath);
        const QString folder = folderOf(was.uuid);
        // Read before the rows are lost. This file in the folder outlives them, and the import
        // must leave it exactly as it is.
        const QByteArray md5File = readFile(BookFolders::sourceMd5Path(folder));
        // A cover of the user's own, which the import must not paint over.
        writeFile(*was.coverPath, pngOf(30, 30, Qt::red));
        const QByteArray cover = readFile(*was.coverPath);
        // A new library: nothing of the book is left but its folder.
        loseTheBooksRows(was.uuid);

        const TaskOutcome<Book> restored = import(was.filePath);
        ASSERT_TRUE(restored.value) << restored.error.value_or(QString()).toStdString();
        EXPECT_EQ(restored.value->uuid, was.uuid);
        EXPECT_EQ(restored.value->title, was.title);
        // The file imported this time is the library's copy, whose own digest may differ from the
        // original's. The row must still get the digest of the file the book first came from, or
        // the original would not be recognised below.
        EXPECT_EQ(restored.value->sourceMd5, was.sourceMd5);
        EXPECT_EQ(readFile(BookFolders::sourceMd5Path(folder)), md5File);
        EXPECT_EQ(restored.value->coverPath, was.coverPath);
        EXPECT_EQ(readFile(*was.coverPath), cover);

        // Taken after the restore, so that the check at the end shows that opening the original
        // made no folder.
        const QStringList folders = bookFolders();
        const TaskOutcome<std::pair<std::optional<Book>, bool>> opened =
            awaitOutcome(books->importOrReuseFromPath(c.original));
        ASSERT_TRUE(opened.value && opened.value->first) << opened.error.value_or(QString()).toStdString();
        EXPECT_EQ(opened.value->first->uuid, was.uuid);
        // The second half of the pair tells whether a new import was made, and the first half is
        // the book. A reused book therefore comes with false.
        EXPECT_FALSE(opened.value->second) << "imported a second copy";
        EXPECT_EQ(bookFolders(), folders);
    }
}

// A PDF's folder made before the name of its file was kept there: imported
// from the folder, the PDF is titled as a user would expect, never after
// the stored copy's name ("book"): its own title, else the title the
// damaged library kept aside still holds, else its first page's first line.
TEST_F(BookImportTest, APdfFromAKeptFolderWithoutItsFileNameTakesATitleFromWhatItHolds)
{
    // Builds a one-page PDF in memory with two lines of text and the given document title. An
    // empty title stands for a PDF that has none of its own.
    const auto pdfWith = [](const QString &title) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        {
            // The inner scope ends the painter and then the writer before the buffer is read. The
            // writer completes the file when it goes, so bytes taken earlier would be a PDF cut
            // short.
            QPdfWriter writer(&buffer);
            // At 72 dots per inch one unit is one point, so the text positions below are points on
            // the 300 by 400 page. "Field Notes" is at height 60, above the other line at 120, and
            // so is the first line.
            writer.setResolution(72);
            writer.setPageSize(QPageSize(QSizeF(300, 400), QPageSize::Point));
            writer.setPageMargins(QMarginsF());
            writer.setTitle(title);
            QPainter painter(&writer);
            painter.setFont(QFont(QStringLiteral("Helvetica"), 14));
            painter.drawText(QPointF(30, 60), QStringLiteral("Field Notes"));
            painter.drawText(QPointF(30, 120), QStringLiteral("The second line"));
        }
        return buffer.data();
    };
    const struct
    {
        const char *name;
        QString ownTitle;
        // Whether a copy of the database from before the loss lies beside the current one. The
        // first case has both this and a title of its own, which shows that the PDF's title wins.
        bool damagedLibraryKept;
        QString expected;
    } cases[] = {
        {"ItsOwnTitle", QStringLiteral("A Title of Its Own"), true, QStringLiteral("A Title of Its Own")},
        {"TheDamagedLibrarysTitle", QString(), true, QStringLiteral("Walks 1921")},
        {"ItsFirstLine", QString(), false, QStringLiteral("Field Notes")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TaskOutcome<Book> imported =
            import(incoming(QStringLiteral("Walks 1921.pdf"), pdfWith(c.ownTitle)));
        ASSERT_TRUE(imported.value) << imported.error.value_or(QString()).toStdString();
        const Book was = *imported.value;
        // On a normal import the file name is the title even when the PDF has one of its own, so
        // the first case must change title when it is restored.
        ASSERT_EQ(was.title, QStringLiteral("Walks 1921"));
        // Removing the stored source name makes the folder look like an older one. With the name
        // still there, each case would simply come back as "Walks 1921".
        ASSERT_TRUE(QFile::remove(BookFolders::sourceNamePath(folderOf(was.uuid))));
        const QString kept = fresh.path() + QStringLiteral(".damaged-20260101-000000");
        if (c.damagedLibraryKept) {
            // The library as it stood, kept aside by a new start (with its
            // log, where its latest rows are).
            for (const char *suffix : {"", "-wal"}) {
                // QFile::copy refuses to overwrite, so a leftover under this name has to go first.
                // The copy is made before the rows are deleted, so the database kept aside still
                // holds this book's title.
                QFile::remove(kept + QLatin1String(suffix));
                if (QFileInfo::exists(fresh.path() + QLatin1String(suffix))) {
                    ASSERT_TRUE(QFile::copy(fresh.path() + QLatin1String(suffix), kept + QLatin1String(suffix)));
                }
            }
        }
        loseTheBooksRows(was.uuid);

        const TaskOutcome<Book> restored = import(was.filePath);
        ASSERT_TRUE(restored.value) << restored.error.value_or(QString()).toStdString();
        EXPECT_EQ(restored.value->uuid, was.uuid);
        EXPECT_EQ(restored.value->title, c.expected);
        // Takes the copy away again after each case; otherwise the last one, which must fall back
        // to the first line of the page, would find the title in it.
        for (const char *suffix : {"", "-wal"})
            QFile::remove(kept + QLatin1String(suffix));
    }
}

// A book whose library copy was damaged or lost since its import: opening
// its original file (the same source MD5) writes the copy again under the
// same row, so the book keeps its highlights and notes and no second copy
// is made; a whole copy is left as it is.
TEST_F(BookImportTest, TheOriginalFileMendsADamagedOrMissingLibraryCopyAndKeepsItsNotes)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // The state the library copy is put in before the original file is opened again. The trace
    // prints it as a number: 0 for whole, 1 for damaged, 2 for missing.
    enum class Copy { whole, damaged, missing };
    const struct
    {
        const char *fixture;
        Copy copy;
    } cases[] = {
        {"books/epub/Metamorphosis-jackson.epub", Copy::damaged},
        {"books/epub/Metamorphosis-jackson.epub", Copy::missing},
        {"books/epub/Metamorphosis-jackson.epub", Copy::whole},
        {"books/pdf/pypdf-sample-006-pdflatex-outline.pdf", Copy::damaged},
        {"books/pdf/pypdf-sample-006-pdflatex-outline.pdf", Copy::missing},
        {"books/pdf/pypdf-sample-006-pdflatex-outline.pdf", Copy::whole},
        {"books/mobi/jsebook-testbook-lady-susan.mobi", Copy::damaged},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(int(c.copy)));
        // The same fixture is used by several cases, and opening it looks for a row with its
        // digest. Rows of earlier cases would be found instead of this one's book and would also
        // upset the count of one row below.
        for (const Book &book : rows())
            db.customStatement(QStringLiteral("DELETE FROM books WHERE uuid = ?"), {book.uuid});
        const QString original = incomingFixture(QString::fromLatin1(c.fixture));
        const TaskOutcome<Book> imported = import(original);
        ASSERT_TRUE(imported.value) << imported.error.value_or(QString()).toStdString();
        const Book book = *imported.value;
        // The bytes of the library copy, not of the original: an EPUB may be rewritten on import
        // and a MOBI is converted. This is what the mended file must match.
        const QByteArray whole = readFile(book.filePath);
        db.upsertHighlightSyncRecord(HighlightSyncRecord{.uuid = QStringLiteral("note-of-") + book.uuid,
                                                         .userId = QStringLiteral("guest"),
                                                         .bookUuid = book.uuid,
                                                         .type = QStringLiteral("note"),
                                                         .highlightedText = QStringLiteral("words"),
                                                         .noteContent = QStringLiteral("my note"),
                                                         .createdAt = QDateTime::currentDateTime(),
                                                         .updateTime = QDateTime::currentDateTime(),
                                                         .isDeleted = false});
        // The damaged copy keeps its first third followed by 200 zero bytes, so the file exists
        // and starts correctly but has lost its end. A check that looked only at the file's
        // presence or its first bytes would miss this.
        if (c.copy == Copy::damaged)
            writeFile(book.filePath, whole.left(whole.size() / 3) + QByteArray(200, '\0'));
        else if (c.copy == Copy::missing)
            ASSERT_TRUE(QFile::remove(book.filePath));
        const QByteArray before = readFile(book.filePath);
        const QStringList folders = bookFolders();

        // Filled by the callback alone. It stays empty when nothing had to be mended, which is how
        // the whole copies are told from the others.
        std::optional<Book> restored;
        RestoredCopy how = RestoredCopy::none;
        const TaskOutcome<std::pair<std::optional<Book>, bool>> opened =
            awaitOutcome(books->importOrReuseFromPath(original, {}, [&](const Book &mended, RestoredCopy found) {
                restored = mended;
                how = found;
            }));
        ASSERT_TRUE(opened.value && opened.value->first) << opened.error.value_or(QString()).toStdString();
        EXPECT_EQ(opened.value->first->uuid, book.uuid);
        EXPECT_FALSE(opened.value->second) << "imported a second copy";
        EXPECT_EQ(bookFolders(), folders);
        EXPECT_EQ(rows().size(), 1u);
        // Mending must keep the book's uuid, since that is all that ties the note to it.
        EXPECT_EQ(db.getAnnotationsForBookFiltered(book.uuid, QStringLiteral("guest"), {}, std::nullopt, std::nullopt)
                      .size(),
                  1u);
        EXPECT_EQ(opened.value->first->filePath, book.filePath);
        if (c.copy == Copy::whole) {
            EXPECT_FALSE(restored);
            EXPECT_EQ(readFile(book.filePath), before);
        } else {
            // The callback tells the caller why the copy was written again, so missing and damaged
            // copies must be told apart.
            ASSERT_TRUE(restored);
            EXPECT_EQ(restored->uuid, book.uuid);
            EXPECT_EQ(how, c.copy == Copy::missing ? RestoredCopy::wasMissing : RestoredCopy::wasDamaged);
            // The copy the import made, byte for byte.
            EXPECT_EQ(readFile(book.filePath), whole);
        }
    }
}

// A restore killed before its rename (the process ended between the write
// aside and the rename) leaves the bytes it wrote beside the copy under a
// made-up name; the next restore of the book takes them away, and nothing
// else of the folder.
TEST_F(BookImportTest, TheNextRestoreTakesAwayWhatAKilledRestoreWroteAside)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QString original = incomingFixture(QStringLiteral("books/epub/Metamorphosis-jackson.epub"));
    const TaskOutcome<Book> imported = import(original);
    ASSERT_TRUE(imported.value) << imported.error.value_or(QString()).toStdString();
    const Book book = *imported.value;
    const QByteArray whole = readFile(book.filePath);
    const QDir folder = QFileInfo(book.filePath).dir();
    // The folder's files as the import left them, listed before the test adds its own. The end
    // state must be these plus the user's file.
    const QStringList kept = folder.entryList(QDir::Files);
    // The copy is damaged so that opening the original really starts a restore; a whole copy would
    // be left alone, and so would the leftover beside it.
    writeFile(book.filePath, whole.left(whole.size() / 3));
    // Both extra files start with "book.epub.", so the prefix alone cannot decide what is removed.
    // This one ends in six letters, as Qt's temporary file names do; the user's file below ends in
    // "notes", which has five.
    writeFile(folder.filePath(QStringLiteral("book.epub.WFKTzx")), whole);
    writeFile(folder.filePath(QStringLiteral("book.epub.notes")), "the user's own");

    const TaskOutcome<std::pair<std::optional<Book>, bool>> opened =
        awaitOutcome(books->importOrReuseFromPath(original));
    ASSERT_TRUE(opened.value && opened.value->first) << opened.error.value_or(QString()).toStdString();
    EXPECT_EQ(readFile(book.filePath), whole);
    QStringList expected = kept;
    expected << QStringLiteral("book.epub.notes");
    // Both lists are sorted because the added name was simply put at the end of the expected one.
    expected.sort();
    QStringList found = folder.entryList(QDir::Files);
    found.sort();
    EXPECT_EQ(found, expected);
}

// A restore that fails for a reason other than a write (a book that cannot
// be read, a time-out) leaves a failed tile under the restored uuid. What
// comes after it, Remove on that tile, a copy of the file imported from
// elsewhere, or the book's own file imported again, never takes the book's
// file or the highlights that kept its uuid.
TEST_F(BookImportTest, AFailedRestoreNeverTakesTheBooksFileOrHighlights)
{
    // What happens after the failed restore. Each path could delete the folder as the remains of a
    // failed import, which is right for a new import but would here destroy a book that was there
    // before.
    enum class Then { remove, copyImported, restoredAgain };
    const struct
    {
        const char *name;
        Then then;
    } cases[] = {{"Remove on the tile", Then::remove},
                 {"a copy imported from elsewhere", Then::copyImported},
                 {"its own file imported again", Then::restoredAgain}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TaskOutcome<Book> imported = import(incoming(QStringLiteral("Restored.epub"), makeEpub()));
        ASSERT_TRUE(imported.value) << imported.error.value_or(QString()).toStdString();
        const QString uuid = imported.value->uuid;
        const QString own = imported.value->filePath;
        const QByteArray ownBytes = readFile(own);
        // The cases share one database, so the note's id includes the book's uuid. With a fixed
        // id, each case would overwrite the note of the one before.
        keepANoteAndLoseTheBooksRows(uuid, QStringLiteral("kept-note-") + uuid);
        const auto notesKept = [&] {
            return db.getAnnotationsForBookFiltered(uuid, QStringLiteral("guest"), {}, std::nullopt, std::nullopt).size();
        };
        ASSERT_EQ(notesKept(), 1u);

        // A plain runtime_error is no write failure, so the import keeps its failed row instead of
        // taking it back. That row, under the restored book's own uuid, is the starting point of
        // all three cases.
        books->setImportStepHook([](const QString &step) -> QCoro::Task<> {
            if (step == QStringLiteral("Saving to database..."))
                throw std::runtime_error("the package could not be read");
            co_return;
        });
        EXPECT_TRUE(import(own).error);
        books->setImportStepHook({});
        const std::optional<Book> failed = db.getBookByUuid(uuid, QStringLiteral("guest"));
        ASSERT_TRUE(failed);
        ASSERT_EQ(failed->importStatus, kFailed);

        switch (c.then) {
        case Then::remove:
            // deleteBook must succeed and take the row away, and yet leave the file and the note,
            // which the checks after the switch look at.
            ASSERT_FALSE(awaitOutcome(books->deleteBook(*failed)).error);
            EXPECT_FALSE(db.getBookByUuid(uuid, QStringLiteral("guest")));
            break;
        case Then::copyImported: {
            // The bytes are those of the library copy, brought in from outside its folder. This is
            // therefore a new import with a uuid of its own, and its success clears away the
            // failed tile but not that tile's folder.
            const TaskOutcome<Book> copy = import(incoming(QStringLiteral("Copy.epub"), ownBytes));
            ASSERT_TRUE(copy.value) << copy.error.value_or(QString()).toStdString();
            EXPECT_FALSE(db.getBookByUuid(uuid, QStringLiteral("guest"))) << "the failed tile stayed beside the copy";
            break;
        }
        case Then::restoredAgain: {
            const TaskOutcome<Book> restored = import(own);
            ASSERT_TRUE(restored.value) << restored.error.value_or(QString()).toStdString();
            EXPECT_EQ(restored.value->uuid, uuid);
            EXPECT_FALSE(restored.value->importStatus);
            // The marker on disk says that a restore is under way. It must be gone after a
            // successful restore, or the finished book would still count as being restored.
            EXPECT_FALSE(QFileInfo::exists(FailedImportCleanup::restoringMarkerPath(documents, uuid)));
            break;
        }
        }
        // Checked for all three cases, since whatever came after the failure must not have touched
        // the book's file or its note.
        EXPECT_EQ(readFile(own), ownBytes);
        EXPECT_EQ(notesKept(), 1u);
    }
}

// A write that fails (a full disk) at any step after the folder is made:
// the import leaves neither a row nor a folder behind, and its failure
// reaches the caller as thrown, so that it can say why in plain words.
TEST_F(BookImportTest, AnImportThatCannotWriteLeavesNoRowAndNoFolder)
{
    const WriteFailure full{WriteFailure::Reason::diskFull, QStringLiteral("/x/book.epub"),
                            QStringLiteral("No space left on device")};
    const struct
    {
        const char *name;
        const char *fixture; // null: a generated EPUB
        QString step;
        // Throws the failure of this case from inside the hook, and so from within the import at
        // the chosen step. The cases use two different exception types, and both must reach the
        // caller as a writeFailure with the reason diskFull.
        std::function<void()> raise;
    } cases[] = {
        {"book.epub", nullptr, QStringLiteral("Parsing EPUB structure..."), [&] { throw WriteFailureError(full); }},
        {"cover.epub", nullptr, QStringLiteral("Saving to database..."),
         [] { throw DatabaseError(QStringLiteral("SQL failed: database or disk is full"), 13); }},
        {"outline.pdf", "books/pdf/pypdf-sample-006-pdflatex-outline.pdf", QStringLiteral("Rendering cover..."),
         [&] { throw WriteFailureError(full); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fixture && !fixturesPresent())
            continue;
        // Taken for each case, because the import must leave the library exactly as it found it,
        // whatever was there.
        const size_t before = rows().size();
        const QStringList foldersBefore = bookFolders();
        books->setImportStepHook([&](const QString &step) -> QCoro::Task<> {
            if (step == c.step)
                c.raise();
            co_return;
        });
        const QString path = c.fixture ? incomingFixture(QString::fromUtf8(c.fixture), QString::fromUtf8(c.name))
                                       : incoming(QString::fromUtf8(c.name), makeEpub());
        // The batch call does not fail as a whole but returns a list of failures. If the outcome
        // has no value, an empty list takes its place and the size check below reports it.
        const std::vector<BookImportFailure> failures =
            awaitOutcome(books->importBooksInBackground({ChosenBookFile{QString::fromUtf8(c.name), path, 1}}, {}))
                .value.value_or(std::vector<BookImportFailure>());
        EXPECT_EQ(rows().size(), before);
        EXPECT_EQ(bookFolders(), foldersBefore);
        ASSERT_EQ(failures.size(), 1u);
        ASSERT_TRUE(failures.front().writeFailure);
        EXPECT_EQ(failures.front().writeFailure->reason, WriteFailure::Reason::diskFull);
        // With the row gone, the title in the failure is what is left to tell the user which book
        // it was.
        EXPECT_EQ(failures.front().title, QFileInfo(QString::fromUtf8(c.name)).completeBaseName());
    }
    // Removes the hook before the local cases it refers to go out of scope, since the service
    // lives longer than they do.
    books->setImportStepHook({});
}

// Bytes that are no readable archive (an EPUB cut short, a text file named
// .epub) are marked as such, so that the user reads plain words; a file
// that fails for another reason is not.
TEST_F(BookImportTest, AFileThatIsNoReadableArchiveIsMarkedAsDamaged)
{
    const QByteArray epub = makeEpub();
    const struct
    {
        const char *name;
        QByteArray bytes;
        // Whether the failure is to be marked as a damaged archive. The PDF case fails too, but it
        // is not an archive, so its failure must stay unmarked.
        bool damaged;
    } cases[] = {
        {"cut.epub", epub.left(epub.size() / 2), true},
        {"text.epub", QByteArray("just some words"), true},
        {"empty.pdf", QByteArray("%PDF-1.4\n%%EOF\n"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = incoming(QString::fromUtf8(c.name), c.bytes);
        const std::vector<BookImportFailure> failures =
            awaitOutcome(books->importBooksInBackground({ChosenBookFile{QString::fromUtf8(c.name), path, 1}}, {}))
                .value.value_or(std::vector<BookImportFailure>());
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures.front().damagedArchive, c.damaged) << failures.front().error.toStdString();
        EXPECT_FALSE(failures.front().error.isEmpty()) << "the technical text is kept for the details";
    }
}

// The row can change while an import runs. The hook plays that part by marking the row failed just
// before the finalisation, which must then keep the row's state and report the error found there
// instead of turning the row into a finished book.
TEST_F(BookImportTest, AFinalisationThatFindsTheRowNoLongerProcessingRaisesWithItsError)
{
    books->setImportStepHook([&](const QString &step) -> QCoro::Task<> {
        if (step == QStringLiteral("Saving to database...")) {
            BooksCompanion fields;
            fields.importStatus = std::optional<QString>(kFailed);
            fields.importError = std::optional<QString>(QStringLiteral("Exception: stopped elsewhere"));
            // Written straight to the database, behind the service's back. The import in progress
            // is the newest one, so its row is the last.
            db.updateBookFields(rows().back().uuid, QStringLiteral("guest"), fields);
        }
        co_return;
    });
    const QString path = incoming(QStringLiteral("stopped.epub"), makeEpub());
    const TaskOutcome<Book> outcome = import(path);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, QStringLiteral("Exception: stopped elsewhere"));
    EXPECT_EQ(rows().back().importError, QStringLiteral("Exception: stopped elsewhere"));
    // Still the placeholder title, so none of the parsed metadata was written.
    EXPECT_EQ(rows().back().title, QStringLiteral("stopped"));

    // The hook is still set, so a new attempt is stopped in the same way. A failed import comes
    // back from this call as a value with no book and false, not as an error.
    const auto reused = awaitOutcome(books->importOrReuseFromPath(path));
    ASSERT_TRUE(reused.value);
    EXPECT_FALSE(reused.value->first);
    EXPECT_FALSE(reused.value->second);
}

// --- dates -------------------------------------------------------------------------------------

TEST(ParseDateFieldTest, Table)
{
    struct Case
    {
        std::optional<QString> text;
        // The expected day, or none when the text is not a date.
        std::optional<QDate> date;
    };
    // Missing parts count as 1, so "2001-07" gives 1 July. Parts out of range roll over instead of
    // failing: month 13 of 2001 becomes January 2002, and 30 February 2001 becomes 2 March, since
    // that February has 28 days. A part that is not a number makes the whole text no date.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("2003-05-17T00:00:00Z"), QDate(2003, 5, 17)},
        {QStringLiteral("  1999 "), QDate(1999, 1, 1)},
        {QStringLiteral("2001-07"), QDate(2001, 7, 1)},
        {QStringLiteral("May 2001"), std::nullopt},
        {QStringLiteral("2001-xx-01"), std::nullopt},
        {QStringLiteral("2001-13-01"), QDate(2002, 1, 1)},
        {QStringLiteral("2001-02-30"), QDate(2001, 3, 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.value_or(QStringLiteral("<none>")).toStdString());
        const std::optional<QDateTime> parsed = BookService::_parseDateField(c.text);
        // Stops the test when the two sides disagree, so the expected date read below is there
        // whenever a date was parsed.
        ASSERT_EQ(parsed.has_value(), c.date.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->date(), *c.date);
            EXPECT_EQ(parsed->time(), QTime(0, 0));
            // The result is midnight in local time even for text ending in Z, so the day shown
            // does not shift with the time zone.
            EXPECT_EQ(parsed->timeSpec(), Qt::LocalTime);
        }
    }
    // The extension is dropped and the rest trimmed. When nothing would be left, as for " .pdf",
    // the whole file name is kept untouched, so a title is never empty.
    EXPECT_EQ(BookService::_placeholderTitleFromFileName(QStringLiteral("  Name  .pdf")), QStringLiteral("Name"));
    EXPECT_EQ(BookService::_placeholderTitleFromFileName(QStringLiteral(" .pdf")), QStringLiteral(" .pdf"));
}

// --- PDF ---------------------------------------------------------------------------------------

TEST_F(BookImportTest, PdfsGetTheirFileNameAsTitleACoverAndALanguage)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const TaskOutcome<Book> outcome =
        import(incomingFixture(QStringLiteral("books/pdf/pypdf-sample-026-multicolumn.pdf"), QStringLiteral(" Columns .pdf")));
    ASSERT_TRUE(outcome.value) << outcome.error.value_or(QString()).toStdString();
    EXPECT_EQ(outcome.value->title, QStringLiteral("Columns"));
    EXPECT_EQ(outcome.value->format, QStringLiteral("pdf"));
    EXPECT_EQ(outcome.value->language, QStringLiteral("en"));
    // A PDF without a known author keeps the field empty, where an EPUB gets "Unknown Author".
    EXPECT_FALSE(outcome.value->author);
    ASSERT_TRUE(outcome.value->coverPath);
    QImage cover;
    ASSERT_TRUE(cover.load(*outcome.value->coverPath));
    // Checks the width alone; the height is left to the shape of the page.
    EXPECT_EQ(cover.width(), 400);
}

TEST_F(BookImportTest, PdfsWithoutReadablePagesImportWithoutCoverOrLanguage)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // A PDF with a catalogue and a page tree that openly says it has no pages. It also has no
    // cross-reference table, so the reader has to find its objects by itself.
    const QByteArray noPages = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                               "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                               "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
    struct Case
    {
        QString name;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("empty.pdf"), noPages},
        // Locked: the reader asks for the password when the book opens.
        {QStringLiteral("locked.pdf"),
         readFile(fixturePath(QStringLiteral("books/pdf/pypdf-sample-005-libreoffice-writer-password.pdf")))},
        {QStringLiteral("scanned.pdf"), readFile(fixturePath(QStringLiteral("books/pdf/ocrmypdf-c02-22-scanned.pdf")))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const TaskOutcome<Book> outcome = import(incoming(c.name, c.bytes));
        ASSERT_TRUE(outcome.value) << outcome.error.value_or(QString()).toStdString();
        EXPECT_EQ(outcome.value->title, QFileInfo(c.name).completeBaseName());
        EXPECT_FALSE(outcome.value->language);
        // A PDF that gives no cover or language is still a finished book, not a failed import.
        EXPECT_FALSE(outcome.value->importStatus);
        // The scan can be drawn, so it has a cover though no language is found. The empty and the
        // locked file have no page that can be drawn at import.
        if (c.name != QStringLiteral("scanned.pdf")) {
            EXPECT_FALSE(outcome.value->coverPath);
        } else {
            EXPECT_TRUE(outcome.value->coverPath);
        }
    }
}

TEST_F(BookImportTest, HostileAndBrokenPdfsEndWithoutHanging)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // It claims 213 million pages and none of them loads: refused with its
    // reason, as a file that is no PDF at all is.
    const TaskOutcome<Book> hostile = import(incomingFixture(QStringLiteral("books/pdf/pdfjs-poppler-85140-0.pdf")));
    ASSERT_TRUE(hostile.error);
    // The difference from empty.pdf above, which imports, is that this file claims pages and none
    // can be read, while that one claims none.
    EXPECT_EQ(*hostile.error, QStringLiteral("Exception: This PDF has no readable pages."));
    EXPECT_EQ(rows().back().importStatus, kFailed);
    EXPECT_EQ(rows().back().importError, *hostile.error);

    const TaskOutcome<Book> broken = import(incoming(QStringLiteral("broken.pdf"), "this is no PDF at all"));
    ASSERT_TRUE(broken.error);
    // Only the start is compared, as the reason after it may vary.
    EXPECT_TRUE(broken.error->startsWith(QStringLiteral("Exception: Cannot open the PDF"))) << broken.error->toStdString();
    EXPECT_EQ(rows().back().importStatus, kFailed);
}

// --- MOBI --------------------------------------------------------------------------------------

TEST_F(BookImportTest, AMobiIsConvertedAndFoundAgainByItsOwnMd5)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QString path = incomingFixture(QStringLiteral("books/mobi/jsebook-testbook-lady-susan.mobi"));
    const TaskOutcome<Book> outcome = import(path);
    ASSERT_TRUE(outcome.value) << outcome.error.value_or(QString()).toStdString();
    EXPECT_EQ(outcome.value->title, QStringLiteral("Lady Susan"));
    EXPECT_EQ(outcome.value->format, QStringLiteral("epub"));
    EXPECT_TRUE(outcome.value->filePath.endsWith(QStringLiteral("/book.epub")));
    // Were the digest taken from the stored EPUB, the MOBI could not be found again when the user
    // opens it a second time.
    EXPECT_EQ(outcome.value->sourceMd5, HashUtils::md5Hex(readFile(path)));

    const auto duplicate = awaitOutcome(books->findDuplicateByMD5({QFileInfo(path).fileName(), path, QFileInfo(path).size()}));
    ASSERT_TRUE(duplicate.value);
    // Two layers are checked: the outcome has a value when the search itself worked, and that
    // value holds a book only when a duplicate was found.
    ASSERT_TRUE(*duplicate.value);
    EXPECT_EQ((*duplicate.value)->uuid, outcome.value->uuid);
}

// As an EPUB or a PDF that cannot be read, a MOBI that cannot be converted
// keeps a failed tile with its reason, which Remove takes away.
TEST_F(BookImportTest, AMobiThatCannotBeConvertedKeepsAFailedTile)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QByteArray whole = readFile(fixturePath(QStringLiteral("books/mobi/jsebook-testbook-lady-susan.mobi")));
    struct Case
    {
        QString name;
        QByteArray bytes;
        // The expected start of the error. The DRM case gives its full sentence, while the short
        // file fixes only the kind of error.
        QString error;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Locked.mobi"),
         readFile(fixturePath(QStringLiteral("books/mobi/libmobi-sample-drm_pidLTKULBB^5V-v2.mobi"))),
         QStringLiteral("MobiConversionException: This book is DRM-protected and cannot be converted.")},
        // A download cut short: the header is there, the text records are not.
        {QStringLiteral("Cut short.mobi"), whole.left(whole.size() / 8), QStringLiteral("MobiConversionException: ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const TaskOutcome<Book> outcome = import(incoming(c.name, c.bytes));
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(outcome.error->startsWith(c.error)) << outcome.error->toStdString();
        // Exactly one row, because each case ends by removing its own.
        ASSERT_EQ(rows().size(), 1u);
        const Book failed = rows().front();
        EXPECT_EQ(failed.importStatus, kFailed);
        EXPECT_EQ(failed.importError, std::optional<QString>(*outcome.error));
        EXPECT_EQ(failed.title, QFileInfo(c.name).completeBaseName());
        // The failed row keeps the digest of the chosen file, so a later good import of the same
        // file can find this row and take its place.
        EXPECT_EQ(failed.sourceMd5, std::optional<QString>(HashUtils::md5Hex(c.bytes)));
        // No folder may be left behind by a conversion that failed, so the row is all there is to
        // remove; deleteBook below must cope with that.
        EXPECT_TRUE(bookFolders().isEmpty());

        ASSERT_FALSE(awaitOutcome(books->deleteBook(failed)).error);
        EXPECT_TRUE(rows().empty());
    }
}

// --- duplicates --------------------------------------------------------------------------------

TEST_F(BookImportTest, TheSameFileTwiceIsReusedAndAFailedFirstImportGivesWayToTheGoodCopy)
{
    const QByteArray epub = makeEpub();
    const QString path = incoming(QStringLiteral("twice.epub"), epub);
    // An earlier import of the same file failed.
    BooksCompanion failed;
    // The failed row gets the digest of the very file that is opened next. That digest is what
    // links the two.
    failed.sourceMd5 = std::optional<QString>(HashUtils::md5Hex(epub));
    failed.importStatus = std::optional<QString>(kFailed);
    failed.importError = std::optional<QString>(QStringLiteral("Exception: earlier"));
    const QString failedUuid = UuidUtils::v4();
    addBook(failedUuid, failed);
    const QString failedFolder = BookFolders::bookFolder(documents, failedUuid);
    // Makes sure the failed import has a folder, so that its removal at the end is a real result
    // and not something that was never there.
    ASSERT_TRUE(QDir().mkpath(failedFolder));

    const auto first = awaitOutcome(books->importOrReuseFromPath(path));
    ASSERT_TRUE(first.value && first.value->first);
    // True: a failed row with the same digest does not count as a copy to reuse, so a new import
    // is made. The second call finds the good row and returns false.
    EXPECT_TRUE(first.value->second);
    const auto second = awaitOutcome(books->importOrReuseFromPath(path));
    ASSERT_TRUE(second.value && second.value->first);
    EXPECT_FALSE(second.value->second);
    EXPECT_EQ(second.value->first->uuid, first.value->first->uuid);
    // The copy that imported took the failed tile's place.
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows().front().uuid, first.value->first->uuid);
    EXPECT_FALSE(QFileInfo::exists(failedFolder));

    // A path with no file gives neither an error nor a book, the same answer as for an import that
    // failed.
    const auto missing = awaitOutcome(books->importOrReuseFromPath(QDir(fresh.home.root()).filePath("gone.epub")));
    ASSERT_TRUE(missing.value);
    EXPECT_FALSE(missing.value->first);
    EXPECT_FALSE(missing.value->second);
}

// A kill between a copy's import and the removal of the failed imports of
// its file leaves both rows; the next start keeps only the good copy (and a
// failed import of a file without a good copy stays, shown as failed).
TEST_F(BookImportTest, AStartRemovesFailedImportsOfAFileThatHasAGoodCopy)
{
    // Makes the fields of a row with the given digest and status. Rows with a status also get the
    // error of an interrupted import; without one the row is a finished book.
    const auto companion = [](const QString &md5, const std::optional<QString> &status) {
        BooksCompanion fields;
        fields.sourceMd5 = std::optional<QString>(md5);
        fields.importStatus = status;
        if (status)
            fields.importError = std::optional<QString>(BookService::kInterruptedImportError);
        return fields;
    };
    // Three rows share the digest "aaaa": a failed one, a good one and one still marked as
    // processing. "bbbb" has a failed row only, so nothing can replace it.
    const Book failedBeside = addBook(UuidUtils::v4(), companion(QStringLiteral("aaaa"), kFailed));
    const Book good = addBook(UuidUtils::v4(), companion(QStringLiteral("aaaa"), std::nullopt));
    const Book failedAlone = addBook(UuidUtils::v4(), companion(QStringLiteral("bbbb"), kFailed));
    const Book interrupted = addBook(UuidUtils::v4(), companion(QStringLiteral("aaaa"), QStringLiteral("processing")));

    // The row left in "processing" belongs to an import that died with the last run. It must go as
    // well, since the good copy covers its file.
    books->recoverInterruptedImports();
    QStringList left;
    for (const Book &row : rows())
        left << row.uuid;
    EXPECT_EQ(left, (QStringList{good.uuid, failedAlone.uuid}));
    EXPECT_FALSE(QFileInfo::exists(folderOf(failedBeside.uuid)));
    EXPECT_FALSE(QFileInfo::exists(folderOf(interrupted.uuid)));
    EXPECT_TRUE(QFileInfo::exists(folderOf(failedAlone.uuid)));
}

// A user may pick a file inside the library folder itself. The book must then be found by where
// the file lies, because the digest kept in the row is that of the original and not of the stored
// copy.
TEST_F(BookImportTest, OpeningTheLibrarysOwnCopyOfABookOpensThatBook)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // A real book: the sanitiser rewrites its archive.
    const QString path = incomingFixture(QStringLiteral("books/epub/idpf-regime-anticancer-arabic.epub"));
    const auto first = awaitOutcome(books->importOrReuseFromPath(path));
    ASSERT_TRUE(first.value && first.value->first);
    const Book book = *first.value->first;
    // The library keeps the sanitised bytes: the digest alone cannot find the book.
    ASSERT_NE(HashUtils::md5Hex(readFile(book.filePath)), book.sourceMd5);

    const auto reopened = awaitOutcome(books->importOrReuseFromPath(book.filePath));
    ASSERT_TRUE(reopened.value && reopened.value->first);
    EXPECT_FALSE(reopened.value->second);
    EXPECT_EQ(reopened.value->first->uuid, book.uuid);
    // The same file reached through another spelling of its path.
    const QString dotted = QDir(folderOf(book.uuid)).filePath(QStringLiteral("../%1/book.epub").arg(book.uuid));
    // The path leaves the book's folder and comes straight back into it, so it names the same file
    // in other words. The size given is 1, which is wrong, so the match cannot rest on it.
    const auto found = awaitOutcome(books->findDuplicateByMD5({QStringLiteral("book.epub"), dotted, 1}));
    ASSERT_TRUE(found.value && *found.value);
    EXPECT_EQ((*found.value)->uuid, book.uuid);
    EXPECT_EQ(rows().size(), 1u);
}

// Rows without a digest can only be compared by reading their files. Comparing sizes first saves
// reading those that cannot match, and a digest worked out on the way is stored in the row.
TEST_F(BookImportTest, RowsWithoutMd5AreHashedOnlyWhenTheirSizeMatches)
{
    const QByteArray chosen = "the chosen book bytes";
    const QString path = incoming(QStringLiteral("old.epub"), chosen);
    // The same 21 bytes in length as the chosen file but in capitals, so it passes the size check
    // and only its digest tells it apart. The next row has 5 bytes and must not be read at all.
    const Book sameSizeOther = addBook(UuidUtils::v4(), {}, QStringLiteral("book.epub"), "THE CHOSEN BOOK BYTES");
    const Book otherSize = addBook(UuidUtils::v4(), {}, QStringLiteral("book.epub"), "short");
    const Book match = addBook(UuidUtils::v4(), {}, QStringLiteral("book.epub"), chosen);
    BooksCompanion gutenberg;
    // This row has the same bytes as the chosen file, but its field is already filled with a
    // catalogue id. It must be neither matched nor overwritten with a digest.
    gutenberg.sourceMd5 = std::optional<QString>(QStringLiteral("gutenberg:84"));
    const Book catalogue = addBook(UuidUtils::v4(), gutenberg, QStringLiteral("book.epub"), chosen);

    const auto found = awaitOutcome(books->findDuplicateByMD5({QStringLiteral("old.epub"), path, chosen.size()}));
    ASSERT_TRUE(found.value && *found.value);
    EXPECT_EQ((*found.value)->uuid, match.uuid);
    EXPECT_EQ(reload(match).sourceMd5, HashUtils::md5Hex(chosen));
    EXPECT_EQ(reload(sameSizeOther).sourceMd5, HashUtils::md5Hex("THE CHOSEN BOOK BYTES"));
    // The missing digest is the proof that this file was never hashed.
    EXPECT_FALSE(reload(otherSize).sourceMd5);
    EXPECT_EQ(reload(catalogue).sourceMd5, QStringLiteral("gutenberg:84"));

    // A chosen file without a path cannot be hashed, so the answer is that no duplicate was found,
    // not an error.
    const auto none = awaitOutcome(books->findDuplicateByMD5({QStringLiteral("x"), QString(), 3}));
    ASSERT_TRUE(none.value);
    EXPECT_FALSE(*none.value);
}

TEST_F(BookImportTest, ABatchGoesOnAfterAFailedFile)
{
    std::vector<ChosenBookFile> files;
    const QString a = incoming(QStringLiteral("a.epub"), makeEpub());
    const QString b = incoming(QStringLiteral("b.epub"), "not a zip");
    EpubSpec other;
    other.title = QStringLiteral("Third");
    const QString c = incoming(QStringLiteral("c.epub"), makeEpub(other));
    files.push_back({QStringLiteral("a.epub"), a, QFileInfo(a).size()});
    // An entry with an empty path is skipped: it makes no row and no failure.
    files.push_back({QStringLiteral("nowhere.epub"), QString(), 0});
    files.push_back({QStringLiteral("b.epub"), b, QFileInfo(b).size()});
    files.push_back({QStringLiteral("c.epub"), c, QFileInfo(c).size()});
    QStringList imported;
    const auto done = awaitOutcome(
        books->importBooksInBackground(files, [&](const Book &book) { imported << book.title; }));
    ASSERT_TRUE(done.value) << done.error.value_or(QString()).toStdString();
    ASSERT_EQ(done.value->size(), 1u) << "a file without a path is no failure";
    EXPECT_EQ(done.value->front().name, QStringLiteral("b.epub"));
    EXPECT_FALSE(done.value->front().error.isEmpty());
    // The callback gets the imported books alone, in the order of the list. c.epub comes after the
    // failed b.epub, so its title here shows that the batch went on.
    EXPECT_EQ(imported, (QStringList{QStringLiteral("A Small Book"), QStringLiteral("Third")}));
    // Three rows from four entries: a.epub, the failed b.epub at index 1, and c.epub.
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_EQ(rows()[1].importStatus, kFailed);
}

// --- public catalogues -------------------------------------------------------------------------

TEST_F(BookImportTest, AGutenbergBookTakesTheCataloguesMetadata)
{
    // The arguments are the author, the catalogue id, the bytes, the languages and the title. What
    // the catalogue says wins over the EPUB, whose own title is "A Small Book".
    const TaskOutcome<Book> outcome = awaitOutcome(books->importGutenbergBookFromEpubBytes(
        QStringLiteral("Lewis Carroll"), QStringLiteral("11"), makeEpub(), {}, QStringLiteral("Alice")));
    ASSERT_TRUE(outcome.value) << outcome.error.value_or(QString()).toStdString();
    EXPECT_EQ(outcome.value->title, QStringLiteral("Alice"));
    EXPECT_EQ(outcome.value->author, QStringLiteral("Lewis Carroll"));
    EXPECT_EQ(outcome.value->language, QStringLiteral("en"));
    EXPECT_EQ(outcome.value->cloudId, QStringLiteral("gutenberg:11"));
    // The digest field holds the catalogue id with its prefix instead of a digest, so the book can
    // be recognised by its id.
    EXPECT_EQ(outcome.value->sourceMd5, QStringLiteral("gutenberg:11"));
    EXPECT_EQ(outcome.value->collection, QStringLiteral("Project Gutenberg"));
    EXPECT_FALSE(outcome.value->isSynced);
    EXPECT_TRUE(outcome.value->coverPath);

    const TaskOutcome<Book> french = awaitOutcome(books->importGutenbergBookFromEpubBytes(
        QStringLiteral("Hugo"), QStringLiteral("135"), makeEpub(), {QStringLiteral("fr"), QStringLiteral("en")},
        QStringLiteral("Les Misérables")));
    ASSERT_TRUE(french.value);
    // Of several languages the first in the list is taken.
    EXPECT_EQ(french.value->language, QStringLiteral("fr"));
}

// The row is there but its EPUB is not. Installing new bytes must fill in the file, the cover and
// the local record under the same uuid instead of adding a book.
TEST_F(BookImportTest, AMissingEpubIsPutBackUnderItsRow)
{
    const Book book = addBook(UuidUtils::v4(), {}, QStringLiteral("book.epub"), QByteArray());
    // Created after the book was added, so it counts only the signals of the installation.
    QSignalSpy changed(books.get(), &BookService::changed);
    const QByteArray epub = makeEpub();
    const TaskOutcome<QString> outcome = awaitOutcome(books->installEpubBytesForBook(book, epub));
    ASSERT_TRUE(outcome.value) << outcome.error.value_or(QString()).toStdString();
    EXPECT_EQ(*outcome.value, QDir(folderOf(book.uuid)).filePath(QStringLiteral("book.epub")));
    EXPECT_EQ(readFile(*outcome.value), epub);
    const Book stored = reload(book);
    EXPECT_EQ(stored.filePath, *outcome.value);
    EXPECT_EQ(stored.coverPath, QDir(folderOf(book.uuid)).filePath(QStringLiteral("cover.png")));
    const auto local = db.selectSingleOrNull(db.bookLocalRecords(), Where::eq(QStringLiteral("book_uuid"), book.uuid));
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->isFileAvailable);
    // One signal for the whole installation, though the file path, the cover and the local record
    // all change.
    EXPECT_EQ(changed.count(), 1);
    // The size must be that of the new file and not one remembered from before the installation.
    EXPECT_EQ(books->getCachedStoredBookFileSize(stored), epub.size());
}

} // namespace
