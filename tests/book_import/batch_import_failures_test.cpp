// A batch from the import button through the real book service: the files
// that fail are shown once when the batch ends, the others stay imported.
#include "book_import/import_test_support.h"
#include "library_import/library_import_test_support.h"

#include "features/book_library/presentation/library_import_flow.h"
#include "features/book_library/presentation/widgets/mobi_convert_dialog.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "support/fixture_books.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// The flow's fake services, but the import goes to a real book service.
class ServiceImportBackend : public FakeImportBackend
{
public:
    // Only a reference is kept, so the service has to outlive this backend and the flow that owns
    // it.
    explicit ServiceImportBackend(BookService &books)
        : _books(books)
    {
    }
    QCoro::Task<std::vector<BookImportFailure>> importBooksInBackground(
        std::vector<ChosenBookFile> files, std::function<void(const Book &)> onImported) override
    {
        // Named locals live in the coroutine's frame, so the files and the callback stay valid
        // until the awaited import has ended.
        const std::vector<ChosenBookFile> chosen = files;
        const std::function<void(const Book &)> callback = onImported;
        std::vector<BookImportFailure> failures = co_await _books.importBooksInBackground(chosen, callback);
        co_return failures;
    }

private:
    BookService &_books;
};

// Construction order matters: ImportFixture comes first because flow needs its book service, and
// host stands before flow so that it is destroyed after it.
struct BatchImportFailuresTest : ImportFixture, ::testing::Test
{
    QWidget host;
    LibraryImportFlow flow{std::make_unique<ServiceImportBackend>(*books), &host};

    BatchImportFailuresTest()
    {
        host.resize(900, 700);
        host.show();
    }
    // Waits for the workers while flow, host and the service are still alive.
    ~BatchImportFailuresTest() override { drainWorkers(); }

    // Stores the bytes as a file through incoming and takes the size from disk.
    ChosenBookFile chosen(const QString &name, const QByteArray &bytes)
    {
        const QString path = incoming(name, bytes);
        return ChosenBookFile{name, path, QFileInfo(path).size()};
    }

    // Runs the flow, answers "Convert" when asked about MOBI files.
    void run(const std::vector<ChosenBookFile> &files)
    {
        // Has to be in place before the flow starts, or an early signal would be missed.
        QSignalSpy handled(&flow, &LibraryImportFlow::importHandled);
        flow._handleImportFiles(files);
        const bool asks = std::any_of(files.begin(), files.end(),
                                      [](const ChosenBookFile &f) { return BookService::isMobiFileName(f.name); });
        if (asks) {
            MobiConvertDialog *dialog = nullptr;
            // Runs the event loop for up to 15 seconds until the dialog is visible; the lambda
            // also stores the pointer that the click needs.
            ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = visibleDialog<MobiConvertDialog>(QString())); }, 15000));
            dialog->findChild<QPushButton *>("convert")->click();
        }
        // The count is looked at first because wait() only notices signals sent after it is
        // called. If the batch already ended during the dialog step, waiting alone would time out.
        ASSERT_TRUE(handled.count() > 0 || handled.wait(60000));
    }

    // Gives an empty text when no bar is shown.
    QString snackMessage()
    {
        CopyableSnackBar *bar = CopyableSnackBar::current(&host);
        return bar ? bar->message() : QString();
    }

    // Counts the rows without an import status, which are the finished books.
    int readyBooks()
    {
        int ready = 0;
        for (const Book &book : rows())
            ready += book.importStatus ? 0 : 1;
        return ready;
    }
};

TEST_F(BatchImportFailuresTest, RefusedFilesAreNamedOnceWithTheirReasonsAndTheOthersStay)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    EpubSpec second;
    second.title = QStringLiteral("Second");
    const QString drm = QStringLiteral("locked.mobi");
    const QString corrupt = QStringLiteral("broken.mobi");
    // Good and bad files alternate, so a failure that ended the batch early would cost second.epub
    // and show in the count of ready books.
    run({chosen(QStringLiteral("first.epub"), makeEpub()),
         chosen(drm, readFile(fixturePath(QStringLiteral("books/mobi/libmobi-sample-drm_pidLTKULBB^5V-v2.mobi")))),
         chosen(QStringLiteral("second.epub"), makeEpub(second)),
         chosen(corrupt, QByteArray("BOOKMOBI and nothing a MOBI file holds"))});

    EXPECT_EQ(readyBooks(), 2);
    const QStringList lines = snackMessage().split(QLatin1Char('\n'));
    // One heading and one line for each of the two failed files; the indexing below needs all
    // three.
    ASSERT_EQ(lines.size(), 3) << snackMessage().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("2 books could not be imported:"));
    EXPECT_EQ(lines[1], drm + QStringLiteral(": This book is DRM-protected and cannot be converted."));
    EXPECT_TRUE(lines[2].startsWith(corrupt + QStringLiteral(": "))) << lines[2].toStdString();
    // The name and ": " take up size + 2 characters, so anything longer means that a reason
    // follows. Its wording is left open.
    EXPECT_GT(lines[2].size(), corrupt.size() + 2);
}

TEST_F(BatchImportFailuresTest, ABatchWithoutFailuresShowsNothing)
{
    EpubSpec second;
    second.title = QStringLiteral("Second");
    // Neither name is a MOBI one, so run does not wait for the convert dialog.
    run({chosen(QStringLiteral("first.epub"), makeEpub()), chosen(QStringLiteral("second.epub"), makeEpub(second))});
    EXPECT_EQ(readyBooks(), 2);
    // Asks for the bar itself, as snackMessage would give the same empty text for no bar and for a
    // bar without a message.
    EXPECT_EQ(CopyableSnackBar::current(&host), nullptr);
}

} // namespace
