// What the damaged-library page says once Recover has run: the counts read
// as what the library holds (a note is a highlight with a note, never a
// second half of them), and a file of which nothing could be read is not
// said to be damaged only in part.
#include "app/library_problem_page.h"
#include "app/window_context.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct CountsCase
{
    const char *name;
    qint64 books;
    // Highlights without a note, and those with one.
    qint64 highlights;
    qint64 notes;
    qint64 collections;
    const char *said;
};

void PrintTo(const CountsCase &row, std::ostream *out)
{
    *out << row.name;
}

class RecoveredCounts : public ::testing::TestWithParam<CountsCase>
{
};

TEST_P(RecoveredCounts, SayWhatTheLibraryHolds)
{
    const CountsCase &c = GetParam();
    LibraryProblemPage page(LibraryProblemPage::Kind::damaged,
                            {WriteFailure::Reason::damaged, QStringLiteral("/home/reader/quorvel.sqlite"), {}},
                            QStringLiteral("light"), nullptr);
    LibraryRecovery recovery;
    recovery.schemaRead = true;
    recovery.keptPath = QStringLiteral("/home/reader/quorvel.sqlite.damaged-20260314-091502");
    recovery.books = c.books;
    recovery.highlights = c.highlights;
    recovery.notes = c.notes;
    recovery.collections = c.collections;
    page.showRecovered(recovery, QStringLiteral("/home/reader/books"));
    EXPECT_TRUE(page.message().startsWith(QString::fromUtf8(c.said))) << page.message().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Page, RecoveredCounts,
    ::testing::Values(
        CountsCase{"HalfOfThemWithNotes", 3, 4, 4, 2,
                   "The recovered library holds 3 books, 8 highlights (4 with notes) and 2 collections."},
        CountsCase{"NoNotes", 1, 1, 0, 1, "The recovered library holds 1 book, 1 highlight and 1 collection."},
        CountsCase{"OnlyNotes", 2, 0, 1, 0,
                   "The recovered library holds 2 books, 1 highlight (1 with a note) and 0 collections."},
        CountsCase{"Nothing", 0, 0, 0, 0, "The recovered library holds 0 books, 0 highlights and 0 collections."}),
    [](const auto &info) { return std::string(info.param.name); });

// What a state shows stands where it belongs as soon as the state is set
// (not once a later turn of the event loop lays it out): the text under the
// title at the column's spacing, the one button left at the column's edge.
void expectLaidOutAtOnce(LibraryProblemPage &page)
{
    const auto *title = page.findChild<QLabel *>(QStringLiteral("libraryProblemTitle"));
    const auto *body = page.findChild<QLabel *>(QStringLiteral("libraryProblemMessage"));
    ASSERT_TRUE(title && body);
    EXPECT_LE(body->y() - (title->y() + title->height()), 16);
    EXPECT_EQ(page.startNewButton()->x(), body->x());
    EXPECT_LE(page.startNewButton()->y() - (body->y() + body->height()), 16 + 16 + 4);
}

// A library file of random bytes (seeded), with a database's header when
// asked for.
QString writeRandomLibrary(const QString &folder, bool withHeader)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    QRandomGenerator random(158);
    QByteArray bytes(64 * 1024, '\0');
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / int(sizeof(quint32)));
    if (withHeader) {
        const QByteArray magic("SQLite format 3\0", 16);
        bytes.replace(0, magic.size(), magic);
        bytes[16] = 0x10; // pages of 4096 bytes, none reserved
        bytes[17] = 0;
        bytes[20] = 0;
    }
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
}

// A library file whose header is whole but whose pages are random bytes:
// Recover finds nothing, and the page then says that none of the file
// could be read, with the one way left.
TEST(RecoveredNothing, ThePageSaysNoneOfTheFileCouldBeRead)
{
    TempDocuments home;
    const QString folder = home.documentsFolder();
    const QString path = writeRandomLibrary(folder, true);
    StartedMainWindow w{QSize(1000, 700)};
    QPointer<LibraryProblemPage> page = w.problemPage();
    ASSERT_NE(page, nullptr) << w.context->startupError().toStdString();
    ASSERT_TRUE(page->recoverButton()->isVisible()) << "a header is something to recover from";
    QTest::mouseClick(page->recoverButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !page || page->state() == LibraryProblemPage::State::nothingReadable; }) && page)
        << (page ? page->message().toStdString() : std::string());
    const QString file = QDir::toNativeSeparators(path);
    EXPECT_TRUE(page->message().startsWith(QStringLiteral("None of the library file %1 could be read").arg(file)))
        << page->message().toStdString();
    EXPECT_FALSE(page->message().contains(QStringLiteral("Part of the library file"))) << page->message().toStdString();
    EXPECT_TRUE(page->startNewButton()->isVisible());
    EXPECT_FALSE(page->recoverButton()->isVisible());
    expectLaidOutAtOnce(*page);
    saveWidgetSnapshot(&w.host, QStringLiteral("recovered-nothing-readable"));
}

// A file with nothing of a library in it (no header, no page of rows): the
// first page already says so, and offers no Recover that could only fail.
TEST(RecoveredNothing, AFileWithNothingOfALibraryIsSaidSoFromTheStart)
{
    TempDocuments home;
    const QString path = writeRandomLibrary(home.documentsFolder(), false);
    StartedMainWindow w{QSize(1000, 700)};
    QPointer<LibraryProblemPage> page = w.problemPage();
    ASSERT_NE(page, nullptr) << w.context->startupError().toStdString();
    EXPECT_EQ(page->state(), LibraryProblemPage::State::nothingReadable);
    EXPECT_TRUE(page->message().startsWith(
        QStringLiteral("The file %1 is not readable as a library at all").arg(QDir::toNativeSeparators(path))))
        << page->message().toStdString();
    EXPECT_FALSE(page->message().contains(QStringLiteral("Part of the library file"))) << page->message().toStdString();
    EXPECT_TRUE(page->startNewButton()->isVisible());
    EXPECT_FALSE(page->recoverButton()->isVisible());
    expectLaidOutAtOnce(*page);
    saveWidgetSnapshot(&w.host, QStringLiteral("not-a-library-at-start"));
}

// The page in the dark theme, grabbed as soon as its state is set.
TEST(RecoveredNothing, ThePageIsLaidOutAsSoonAsItsStateIsSetInEitherTheme)
{
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        SCOPED_TRACE(theme.toStdString());
        LibraryProblemPage page(LibraryProblemPage::Kind::damaged,
                                {WriteFailure::Reason::damaged, QStringLiteral("/home/reader/quorvel.sqlite"), {}}, theme,
                                nullptr);
        page.resize(1000, 700);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        page.showNothingReadable();
        expectLaidOutAtOnce(page);
        saveWidgetSnapshot(&page, QStringLiteral("recovered-nothing-readable-") + theme);
    }
}

} // namespace
