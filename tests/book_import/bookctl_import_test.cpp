/*
 * Runs the quorvel-bookctl executable that sits beside the test binary as a child process and
 * judges it from outside, by exit code, standard output, standard error and the files it leaves on
 * disk. Import results are read as one JSON object per line, while usage and refusal messages are
 * matched as plain text. The tests build their library inside a temporary home folder, so separate
 * runs share state only through that folder. A test is skipped when the executable is not there,
 * which has to be settled before any result is judged.
 */
#include "support/temp_documents.h"
#include "support/fixture_books.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The built flag separates "no executable to run" from "it ran and failed", so that a caller can
// skip instead of failing.
struct ToolRun
{
    bool built = false;
    int exitCode = -1;
    std::vector<nlohmann::json> lines;
};

// Puts "import" in front of the arguments, waits for the process to end and parses its output line
// by line.
ToolRun runImport(const QStringList &args)
{
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl");
    if (!QFileInfo::exists(tool))
        return {};
    QProcess process;
    process.start(tool, QStringList{QStringLiteral("import")} + args);
    // EXPECT rather than ASSERT, because a googletest ASSERT returns without a value and this
    // function has to return a ToolRun.
    EXPECT_TRUE(process.waitForFinished(120000));
    ToolRun run{true, process.exitCode(), {}};
    // Splitting output that ends in a newline leaves an empty last piece. It has to be dropped,
    // since json::parse throws on empty input.
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            run.lines.push_back(nlohmann::json::parse(line.toStdString()));
    }
    return run;
}

QStringList filesUnder(const QString &root)
{
    QStringList files;
    // Hidden files are asked for too, so a dot file written in the wrong place is noticed.
    // Directories are not listed.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

TEST(BookctlImportTest, ImportsEachFileInOrderAndReusesWithReuse)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TempDocuments home;
    const QString library = QDir(home.root()).filePath(QStringLiteral("library"));
    const QString epub = home.copyFixture(QStringLiteral("books/epub/Metamorphosis-jackson.epub"));
    const QString pdf = home.copyFixture(QStringLiteral("books/pdf/pypdf-sample-006-pdflatex-outline.pdf"));
    const QString text = QDir(home.root()).filePath(QStringLiteral("notes.txt"));
    // Creates an empty file. The temporary QFile closes it at the end of the statement, so it
    // exists before the listing below is taken.
    QFile(text).open(QIODevice::WriteOnly);
    // The listing has to follow the fixture copies and notes.txt, so that whatever appears later
    // comes from the tool.
    const QStringList before = filesUnder(home.root());

    // The unsupported file stands in the middle on purpose: exit code 1 together with a third
    // result line shows that one refused file does not stop those after it.
    const ToolRun first = runImport({QStringLiteral("--documents"), library, epub, text, pdf});
    if (!first.built)
        GTEST_SKIP() << "quorvel-bookctl not built";
    EXPECT_EQ(first.exitCode, 1);
    // ASSERT, because the lines below index the vector without a range check.
    ASSERT_EQ(first.lines.size(), 3u);
    EXPECT_EQ(first.lines[0]["ok"], true);
    EXPECT_EQ(first.lines[0]["newlyImported"], true);
    EXPECT_EQ(first.lines[0]["book"]["title"], "Metamorphosis");
    EXPECT_EQ(first.lines[0]["book"]["format"], "epub");
    EXPECT_TRUE(first.lines[0]["book"]["importStatus"].is_null());
    // Comparing the whole object also catches an extra or missing key, while the order of the keys
    // does not matter.
    EXPECT_EQ(first.lines[1], nlohmann::json::parse(R"({"file": ")" + text.toStdString() + R"(", "ok": false,
        "error": "Unsupported format: .txt", "newlyImported": false, "book": null})"));
    EXPECT_EQ(first.lines[2]["book"]["format"], "pdf");
    EXPECT_EQ(first.lines[2]["book"]["title"], "pypdf-sample-006-pdflatex-outline");

    // The same library is used again without the text file, so the exit code drops from 1 to 0.
    const ToolRun again = runImport({QStringLiteral("--documents"), library, QStringLiteral("--reuse"), epub, pdf});
    EXPECT_EQ(again.exitCode, 0);
    ASSERT_EQ(again.lines.size(), 2u);
    EXPECT_EQ(again.lines[0]["newlyImported"], false);
    EXPECT_EQ(again.lines[0]["book"]["uuid"], first.lines[0]["book"]["uuid"]);
    // With the text file gone the PDF moves up: it was result 2 in the first run and is result 1
    // here.
    EXPECT_EQ(again.lines[1]["book"]["uuid"], first.lines[2]["book"]["uuid"]);

    // Nothing was written outside the library folder.
    for (const QString &file : filesUnder(home.root()))
        EXPECT_TRUE(before.contains(file) || file.startsWith(library + QLatin1Char('/'))) << file.toStdString();
}

// Keeps the output as raw text for messages that are not JSON. It has no flag for a missing
// executable, so callers check for that first.
struct ToolOutput
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Passes the arguments on unchanged, so the command name must be among them. With an empty working
// directory the child starts in the test's own.
ToolOutput runBookctl(const QStringList &args, const QString &workingDirectory = {})
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl"), args);
    EXPECT_TRUE(process.waitForFinished(120000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TEST(BookctlImportTest, HelpAndUnknownOptionsAreNeverTakenForFiles)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    if (!QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl")))
        GTEST_SKIP() << "quorvel-bookctl not built";
    TempDocuments home;
    const QString library = QDir(home.root()).filePath(QStringLiteral("library"));

    for (const QString &help : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        const ToolOutput run = runBookctl({QStringLiteral("import"), QStringLiteral("--documents"), library, help});
        EXPECT_EQ(run.exitCode, 0) << help.toStdString();
        EXPECT_TRUE(run.out.startsWith(QStringLiteral("usage: quorvel-bookctl import "))) << run.out.toStdString();
    }
    const ToolOutput unknown =
        runBookctl({QStringLiteral("import"), QStringLiteral("--documents"), library, QStringLiteral("--bogus")});
    // A bad command line gives 2, which tells it apart from the 1 given when a file is refused.
    EXPECT_EQ(unknown.exitCode, 2);
    // Help asked for goes to standard output, but usage shown because of an error goes to standard
    // error.
    EXPECT_TRUE(unknown.out.isEmpty()) << unknown.out.toStdString();
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("--bogus"))) << unknown.err.toStdString();
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("usage: quorvel-bookctl import "))) << unknown.err.toStdString();
    // No library was made for any of them.
    EXPECT_FALSE(QFileInfo::exists(library));

    // After "--" a name that looks like an option is a file.
    const QString dashed = QDir(home.root()).filePath(QStringLiteral("-x.epub"));
    ASSERT_TRUE(QFile::copy(home.copyFixture(QStringLiteral("books/epub/Metamorphosis-jackson.epub")), dashed));
    // The bare name is needed, as a full path would not begin with a dash. It is found only
    // because the child runs in the home folder.
    const ToolOutput imported = runBookctl({QStringLiteral("import"), QStringLiteral("--documents"), library,
                                            QStringLiteral("--"), QStringLiteral("-x.epub")},
                                           home.root());
    EXPECT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    // With exceptions off, bad input gives a discarded value. The whole output is parsed at once,
    // so a second JSON line would fail here too.
    const auto line = nlohmann::json::parse(imported.out.toStdString(), nullptr, false);
    ASSERT_FALSE(line.is_discarded()) << imported.out.toStdString();
    EXPECT_EQ(line["file"], "-x.epub");
    EXPECT_EQ(line["book"]["title"], "Metamorphosis");
}

TEST(BookctlImportTest, EveryCommandRefusesAnOptionItDoesNotKnow)
{
    if (!QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl")))
        GTEST_SKIP() << "quorvel-bookctl not built";
    TempDocuments home;
    const QString library = QDir(home.root()).filePath(QStringLiteral("library"));
    const QString bogus = QStringLiteral("--bogus");
    // None of the files or ids named here exist, so the refusal has to come before they are looked
    // up. The unknown option also stands ahead of file names, as in sanitize and import.
    const QList<QStringList> calls = {
        {QStringLiteral("list"), bogus},
        {QStringLiteral("delete"), QStringLiteral("some-uuid"), bogus},
        {QStringLiteral("highlights"), QStringLiteral("list"), QStringLiteral("some-uuid"), bogus},
        {QStringLiteral("sanitize"), bogus, QStringLiteral("out.epub")},
        {QStringLiteral("meta"), bogus},
        {QStringLiteral("convert"), QStringLiteral("in.mobi"), bogus},
        {QStringLiteral("sync"), QStringLiteral("--api"), QStringLiteral("http://127.0.0.1:1"), QStringLiteral("--token"),
         QStringLiteral("t"), bogus},
        {QStringLiteral("stats"), QStringLiteral("some-uuid"), bogus},
        {QStringLiteral("import"), bogus, QStringLiteral("book.epub")},
        {QStringLiteral("catalog"), QStringLiteral("aozora"), QStringLiteral("count"), bogus},
        {QStringLiteral("catalog"), QStringLiteral("gutenberg"), QStringLiteral("categories"), bogus},
        {QStringLiteral("cloud"), QStringLiteral("upload"), QStringLiteral("some-uuid"), QStringLiteral("--api"),
         QStringLiteral("http://127.0.0.1:1"), QStringLiteral("--token"), QStringLiteral("t"), bogus},
        // An option whose value is missing is refused the same way.
        {QStringLiteral("list"), QStringLiteral("--user")},
    };
    for (const QStringList &call : calls) {
        // The library option goes last, so the final case runs as "list --user --documents
        // <library>": --user must not swallow the next option as its value.
        const ToolOutput run = runBookctl(call + QStringList{QStringLiteral("--documents"), library});
        const std::string what = call.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(run.exitCode, 2) << what;
        // The case without --bogus ends in the option that lacks its value, so there --user is
        // expected in the message.
        const QString refused = call.contains(bogus) ? bogus : call.last();
        EXPECT_TRUE(run.err.contains(QStringLiteral("option without its value: ") + refused))
            << what << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("usage: quorvel-bookctl ") + call.first())) << what;
    }
    EXPECT_FALSE(QFileInfo::exists(library));
}

} // namespace

// Without --documents the tool works on the program's own library, where the
// reader keeps its books, not on a folder of its own name.
TEST(BookctlImportTest, WithoutDocumentsItUsesTheProgramsLibrary)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl");
    if (!QFileInfo::exists(tool))
        GTEST_SKIP() << "quorvel-bookctl not built";
    TempDocuments home;
    const QString data = QDir(home.root()).filePath(QStringLiteral("data"));
    const QString epub = home.copyFixture(QStringLiteral("books/epub/Metamorphosis-jackson.epub"));
    // Starting from the system environment keeps what the child needs in order to run; only the
    // folders below are replaced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These variables keep the run away from the real library of whoever runs the test.
    environment.insert(QStringLiteral("HOME"), home.root());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home.root()).filePath(QStringLiteral("config")));
    // Import has to come first: list runs as a new process and can know the book only from what
    // was stored on disk.
    for (const QStringList &args : {QStringList{QStringLiteral("import"), epub}, QStringList{QStringLiteral("list")}}) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(tool, args);
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        if (args.first() == QStringLiteral("list")) {
            EXPECT_TRUE(process.readAllStandardOutput().contains("Metamorphosis"));
        }
    }
    const QStringList written = filesUnder(data);
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(written.isEmpty());
    // The closing slash matters: a folder named quorvel-bookctl would otherwise match the prefix
    // as well.
    for (const QString &file : written)
        EXPECT_TRUE(file.startsWith(data + QStringLiteral("/quorvel/"))) << file.toStdString();
}
