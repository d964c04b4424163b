// The dump of scripts/book-text-diff over a small copy of the fixture books:
// a two-column PDF's reflow, its reflow record and searches, and the spoken
// texts of a Japanese book, through the tools built beside this program.
#include "reflow_record.h"
#include "support/fixture_books.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the dump script in a python3 process over two fixture books copied to a temporary folder,
// then checks the text files it leaves in a second one. Missing fixtures, tools or Python skip the
// test. readText gives an empty string for a file that can't be opened, so a missing dump shows up
// as failed expectations on its content.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(BookTextDiffTest, DumpsReflowSearchesAndSpokenTexts)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QString tools = QCoreApplication::applicationDirPath();
    if (!QFileInfo::exists(tools + QStringLiteral("/quorvel-pdftool"))
        || !QFileInfo::exists(tools + QStringLiteral("/quorvel-epubtool")))
        GTEST_SKIP() << "the tools are not built";
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "no python3";

    QTemporaryDir fixtures;
    const QString books = fixtures.filePath(QStringLiteral("books"));
    const QString pdf = QStringLiteral("pdf/pypdf-sample-026-multicolumn.pdf");
    const QString rashomon = QStringLiteral("aozora/koten-reader-127_15260-rashomon-utf8.html");
    for (const QString &book : {pdf, rashomon}) {
        // The copies keep their paths below "books", since the script finds them from the fixtures
        // root and names its dumps by those paths: "pdf/x.pdf" becomes "pdf__x.pdf.txt".
        QDir().mkpath(QFileInfo(books + u'/' + book).path());
        ASSERT_TRUE(QFile::copy(fixturesRoot() + QStringLiteral("/books/") + book, books + u'/' + book));
    }
    QTemporaryDir out;

    QProcess process;
    // setProcessEnvironment replaces the whole environment, so the additions are made to a copy of
    // the current one; otherwise the script would lose PATH and the rest.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVEL_FIXTURES_DIR"), fixtures.path());
    environment.insert(QStringLiteral("JOBS"), QStringLiteral("2"));
    process.setProcessEnvironment(environment);
    process.start(python, {QStringLiteral(QUORVEL_SOURCE_DIR "/scripts/book-text-diff"), QStringLiteral("--dump"),
                           tools, out.path()});
    // False after two minutes, and also when the process never started, so the exit code below
    // belongs to a finished run.
    ASSERT_TRUE(process.waitForFinished(120000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    const QString pdfDump = readText(out.filePath(QStringLiteral("pdf__pypdf-sample-026-multicolumn.pdf.txt")));
    EXPECT_TRUE(pdfDump.startsWith(QStringLiteral("# pdf/pypdf-sample-026-multicolumn.pdf\n## reflow\n### page 1\n"
                                                  "[heading] Two-Column Document with Lorem Ipsum\n")))
        << pdfDump.left(300).toStdString();
    EXPECT_TRUE(pdfDump.contains(QStringLiteral("### page 3\n")));
    // The tool's blocks give the committed record's lines, as the test that
    // compares the records reads them.
    const qsizetype records = pdfDump.indexOf(QStringLiteral("## reflow record\n"));
    ASSERT_GE(records, 0);
    // The section ends before the next heading of exactly two hashes; "### " lines don't match, as
    // the pattern wants a space after the second hash. Leaving out the final newline avoids an
    // empty last line, and mid(1) drops the section's own heading.
    const qsizetype recordsEnd = pdfDump.indexOf(QStringLiteral("\n## "), records + 1);
    const QStringList dumped = pdfDump.mid(records, recordsEnd - records).split(u'\n').mid(1);
    const std::optional<QMap<int, QStringList>> recorded =
        ReflowRecord::read(ReflowRecord::pathFor(QStringLiteral("pypdf-sample-026-multicolumn.pdf")));
    ASSERT_TRUE(recorded.has_value());
    QStringList recordedLines;
    // QMap iterates by ascending key, so the lines are joined in page order, as they stand in the
    // dump.
    for (const QStringList &page : *recorded)
        recordedLines += page;
    EXPECT_EQ(dumped, recordedLines) << ReflowRecord::difference(recordedLines, dumped).toStdString();
    // The phrase crosses a line end ("adip-" / "iscing") in the first column.
    const qsizetype search = pdfDump.indexOf(QStringLiteral("## search: consectetuer adipiscing elit\npage_1:0  "));
    EXPECT_GE(search, 0);
    // A Japanese phrase has no match in this PDF, so the next search heading follows directly.
    EXPECT_TRUE(pdfDump.contains(QStringLiteral("## search: 山路を登りながら\n## search: ")));

    const QString spoken = readText(out.filePath(QStringLiteral("aozora__koten-reader-127_15260-rashomon-utf8.html.txt")));
    EXPECT_TRUE(spoken.contains(QStringLiteral("## spoken texts\nOEBPS/virtual_chapter_front.xhtml_2 0-3\n  羅生門\n  → ")))
        << spoken.left(300).toStdString();
    // A floor on the number of spoken texts catches a dump that stops soon after the title.
    EXPECT_GT(spoken.count(QStringLiteral("\n  → ")), 150);
}

} // namespace
