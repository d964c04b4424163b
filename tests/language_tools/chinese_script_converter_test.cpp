/*
 * Takes a Traditional-to-Simplified table from its text form to converted text: parsing rules
 * first, then the replacement that keeps every offset, then converters that get their table
 * through a loader. A converter passes text through unchanged until ensureLoaded() has finished,
 * so the tests await that task before they expect a conversion. The fixture tests write small
 * tables into a temporary folder and count parses on a loader shared by several converters, while
 * the later tests use a default-constructed converter. The last test also runs the language
 * detector over random windows of book text.
 */
#include "language/chinese/chinese_script_converter.h"
#include "language/chinese/chinese_script_table_loader.h"
#include "language/language_detector.h"

#include "support/task_outcome.h"
#include "support/fixture_books.h"
#include "support/temp_documents.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString q(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// The parser takes bytes, so the literal goes through UTF-8; tabs and line ends reach it as
// written.
ChineseScriptTable::ParseOutcome parse(const char16_t *text)
{
    return ChineseScriptTable::parse(q(text).toUtf8());
}

TEST(ChineseScriptTableTest, LineRules)
{
    // 無 has no tab and 空 has only blanks behind it, so neither gives an entry. The indented # line
    // gives none either, although it holds a tab and a candidate.
    const auto outcome = parse(u"# comment line\n"
                               u"\n"
                               u"   \n"
                               u"學\t学 斈\n"
                               u"說\t说\r\n"
                               u"無\n"
                               u"空\t  \n"
                               u"  # indented comment\t x\n"
                               u"閒\t闲 间\n"
                               u"閒\t间\n"
                               u"國\t国");
    ASSERT_TRUE(outcome.table) << outcome.error.toStdString();
    const QHash<QString, QString> expected{
        {q(u"學"), q(u"学")}, // only the first candidate counts
        {q(u"說"), q(u"说")}, // CRLF line
        {q(u"閒"), q(u"间")}, // a later line for the same key wins
        {q(u"國"), q(u"国")}, // last line without a line end
    };
    EXPECT_EQ(outcome.table->entries(), expected);
}

TEST(ChineseScriptTableTest, EmptyAndInvalidInput)
{
    // Input of comments and blank lines alone is a valid, empty table and not an error; lookups in
    // it return the text as it came.
    const auto empty = parse(u"# nothing here\n\n");
    ASSERT_TRUE(empty.table);
    EXPECT_TRUE(empty.table->isEmpty());
    EXPECT_EQ(empty.table->toSimplifiedProxy(q(u"學")), q(u"學"));

    // The first three bytes are a well-formed 學, but 0xFF and 0xFE never occur in UTF-8. One bad
    // line makes the whole parse fail with an error text and no table.
    const auto invalid = ChineseScriptTable::parse(QByteArray("\xe5\xad\xb8\t\xff\xfe\n"));
    EXPECT_FALSE(invalid.table);
    EXPECT_FALSE(invalid.error.isEmpty());
}

TEST(ChineseScriptTableTest, ProxyKeepsEveryOffset)
{
    // An entry is applied only if its key and its value are each one character with the same
    // number of UTF-16 units. 𠁞 to 𠀾 is two units for two, while 䂎 to 𥎝 would put two units in
    // place of one and shift all later offsets by one.
    const auto outcome = parse(u"學\t学\n"
                               u"說\t说\n"
                               u"𠁞\t𠀾\n" // supplementary -> supplementary: replaced
                               u"䂎\t𥎝\n" // BMP -> supplementary: kept
                               u"𨋢\t䢂\n" // supplementary -> BMP: kept
                               u"兩\t两两\n" // two characters: kept
                               u"ab\tc\n"); // a key of two characters never matches
    ASSERT_TRUE(outcome.table);
    const ChineseScriptTable &table = *outcome.table;

    struct Row
    {
        const char16_t *input;
        const char16_t *proxy;
    };
    const Row rows[] = {
        {u"學而時習之，不亦說乎？", u"学而時習之，不亦说乎？"},
        {u"Latin text, 123!", u"Latin text, 123!"},
        {u"𠁞學", u"𠀾学"},
        {u"䂎說", u"䂎说"},
        {u"𨋢說", u"𨋢说"},
        {u"兩說", u"兩说"},
        {u"ab", u"ab"},
        {u"未知𪚥", u"未知𪚥"},
        {u"", u""},
    };
    for (const Row &row : rows) {
        const QString input = q(row.input);
        const QString proxy = table.toSimplifiedProxy(input);
        EXPECT_EQ(proxy, q(row.proxy)) << input.toStdString();
        // Sizes are in UTF-16 units, so an offset found in the proxy points to the same place in
        // the input. "𠁞學" has three units before and after.
        EXPECT_EQ(proxy.size(), input.size());
    }
    // A lone surrogate half passes through.
    const QString lone = QString(QChar(0xD840)) + q(u"學");
    // The high half must not be paired with the 學 behind it: it takes up one unit, and 學 is still
    // looked up and replaced.
    EXPECT_EQ(table.toSimplifiedProxy(lone), QString(QChar(0xD840)) + q(u"学"));
}

// GoogleTest builds a new fixture for each test, so each starts with an empty folder and a loader
// that has parsed nothing.
class ChineseScriptConverterTest : public ::testing::Test
{
protected:
    // WriteOnly truncates, so a second call with the same name replaces the content; the retry
    // test relies on that. The file closes when the function returns, which flushes the bytes
    // before a loader reads them.
    QString writeTable(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    QTemporaryDir dir;
    // Declared in the fixture so that it outlives the converters, which are locals of the test
    // bodies.
    ChineseScriptTableLoader loader;
};

TEST_F(ChineseScriptConverterTest, PassThroughUntilLoaded)
{
    const QString path = writeTable(QStringLiteral("t2s.txt"), q(u"學\t学\n").toUtf8());
    ChineseScriptConverter converter(path, loader);
    EXPECT_FALSE(converter.isLoaded());
    EXPECT_EQ(converter.toSimplifiedProxy(q(u"學習")), q(u"學習"));

    const TaskOutcome<void> outcome = awaitOutcome(converter.ensureLoaded());
    ASSERT_TRUE(outcome.finished) << outcome.error.value_or(QString()).toStdString();
    EXPECT_TRUE(converter.isLoaded());
    EXPECT_FALSE(converter.isLoading());
    // The table holds only 學, so 習 stays and the result is 学習; a full table would have changed
    // both.
    EXPECT_EQ(converter.toSimplifiedProxy(q(u"學習")), q(u"学習"));
    // Loaded once: a second call completes at once.
    EXPECT_TRUE(awaitOutcome(converter.ensureLoaded()).finished);
    EXPECT_EQ(loader.parseCount(), 1);
}

TEST_F(ChineseScriptConverterTest, ConcurrentCallsShareOneParse)
{
    // The 20,000 comment lines of 49 bytes make almost a megabyte that adds no entry. The single
    // entry stands last, so it is found only by a parse that reads to the end.
    QByteArray content;
    for (int i = 0; i < 20000; ++i)
        content += "# filler line to keep the parse busy for a while\n";
    content += q(u"說\t说\n").toUtf8();
    const QString path = writeTable(QStringLiteral("t2s.txt"), content);

    ChineseScriptConverter first(path, loader);
    ChineseScriptConverter second(path, loader);
    ChineseScriptConverter third(path, loader);
    // Tasks start at once and wait on the same parse.
    QCoro::Task<> a = first.ensureLoaded();
    QCoro::Task<> b = second.ensureLoaded();
    QCoro::Task<> c = third.ensureLoaded();
    // Checked before the first await, while the load started above is still pending.
    EXPECT_TRUE(first.isLoading());
    // QCoro tasks can be moved but not copied, so a named task has to be handed over with
    // std::move.
    EXPECT_TRUE(awaitOutcome(std::move(a)).finished);
    EXPECT_TRUE(awaitOutcome(std::move(b)).finished);
    EXPECT_TRUE(awaitOutcome(std::move(c)).finished);
    EXPECT_EQ(loader.parseCount(), 1);
    for (const ChineseScriptConverter *converter : {&first, &second, &third})
        EXPECT_EQ(converter->toSimplifiedProxy(q(u"說")), q(u"说"));
    // Addresses are compared, not contents: the converters share one table object and do not hold
    // equal copies.
    EXPECT_EQ(&first.table(), &third.table());

    // A converter made later gets the stored table without a parse.
    ChineseScriptConverter later(path, loader);
    EXPECT_TRUE(awaitOutcome(later.ensureLoaded()).finished);
    EXPECT_EQ(loader.parseCount(), 1);
}

TEST_F(ChineseScriptConverterTest, FailedLoadKeepsTheEmptyTableAndIsRetried)
{
    // Only the path is made here and no file is written, so the first load fails on opening, and
    // its error has to name the file.
    const QString path = dir.filePath(QStringLiteral("missing.txt"));
    ChineseScriptConverter converter(path, loader);
    const TaskOutcome<void> missing = awaitOutcome(converter.ensureLoaded());
    EXPECT_FALSE(missing.finished);
    ASSERT_TRUE(missing.error.has_value());
    EXPECT_TRUE(missing.error->contains(QStringLiteral("missing.txt"))) << missing.error->toStdString();
    EXPECT_FALSE(converter.isLoaded());
    EXPECT_FALSE(converter.isLoading());
    EXPECT_EQ(converter.toSimplifiedProxy(q(u"學")), q(u"學"));

    // The same path now exists but holds a byte that is not UTF-8, so the second failure comes
    // from parsing. Neither failure may be remembered, or the valid file written below would never
    // be read.
    writeTable(QStringLiteral("missing.txt"), QByteArray("\xe5\xad\xb8\t\xff\n"));
    const TaskOutcome<void> invalid = awaitOutcome(converter.ensureLoaded());
    EXPECT_FALSE(invalid.finished);
    EXPECT_TRUE(invalid.error.has_value());
    EXPECT_FALSE(converter.isLoaded());

    writeTable(QStringLiteral("missing.txt"), q(u"學\t学\n").toUtf8());
    EXPECT_TRUE(awaitOutcome(converter.ensureLoaded()).finished);
    EXPECT_EQ(converter.toSimplifiedProxy(q(u"學")), q(u"学"));
}

TEST(ShippedChineseScriptTableTest, ConvertsTraditionalText)
{
    ChineseScriptConverter converter;
    const TaskOutcome<void> outcome = awaitOutcome(converter.ensureLoaded());
    ASSERT_TRUE(outcome.finished) << outcome.error.value_or(QString()).toStdString();
    // A lower bound leaves room for added entries, yet a table cut short still fails.
    EXPECT_GT(converter.table().entries().size(), 4000);
    EXPECT_EQ(converter.toSimplifiedProxy(q(u"學")), q(u"学"));
    EXPECT_EQ(converter.toSimplifiedProxy(q(u"說")), q(u"说"));

    // 𨋢 and 䂎 are expected back unchanged: their counterparts in ProxyKeepsEveryOffset have
    // another number of units. The Latin words and the punctuation pass through as well.
    const QString paragraph = q(u"子曰：「學而時習之，不亦說乎？有朋自遠方來，不亦樂乎？"
                                u"人不知而不慍，不亦君子乎？」𨋢䂎鰊 The End.");
    const QString proxy = converter.toSimplifiedProxy(paragraph);
    EXPECT_EQ(proxy.size(), paragraph.size());
    EXPECT_EQ(proxy, q(u"子曰：「学而时习之，不亦说乎？有朋自远方来，不亦乐乎？"
                       u"人不知而不愠，不亦君子乎？」𨋢䂎鰊 The End."));
}

// Runs and proxies of windows cut at random places out of real books (an
// Aozora work, a Gutenberg book) mixed with other scripts: runs are in order,
// contiguous from the first letter to the end and equal to the text between
// their offsets; the proxy keeps the length.
TEST(ShippedChineseScriptTableTest, RunsAndProxyOfRandomWindows)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    QString corpus;
    for (const char *name : {"/books/aozora/koten-reader-127_15260-rashomon-utf8.html",
                             "/books/html/gutenberg-11-h-alice.htm"}) {
        QFile file(fixturePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        // Removes whatever stands between < and >, so that tag names and attributes do not count
        // as Latin text.
        corpus += QString::fromUtf8(file.readAll()).remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    }
    corpus += q(u"這是我們的學校 这是我们的学校 Привет 안녕하세요 สวัสดี नमस्ते 𠀀𨋢䂎 le chat\u00A0est là");

    ChineseScriptConverter converter;
    ASSERT_TRUE(awaitOutcome(converter.ensureLoaded()).finished);
    // The fixed seed lets a failing round be repeated with the same build. A change to the corpus
    // or to the number of draws gives other windows.
    QRandomGenerator random(52);
    for (int round = 0; round < 300; ++round) {
        // The bound is exclusive, so start is a valid index, and mid() cuts a window that would
        // run past the end. Cuts fall between UTF-16 units, so a window may begin or end with half
        // of a surrogate pair.
        const int start = int(random.bounded(corpus.size()));
        const int length = int(random.bounded(400));
        QString text = corpus.mid(start, length);
        // Splice a second window in to mix scripts.
        const int other = int(random.bounded(corpus.size()));
        // The + 1 allows an insertion behind the last unit, and keeps the bound at 1 when the
        // window is empty.
        text.insert(int(random.bounded(text.size() + 1)), corpus.mid(other, int(random.bounded(40))));
        SCOPED_TRACE(text.toStdString());

        const QList<LanguageSegment> segments = LanguageDetector::detectMultipleLanguages(text);
        // Both draws can have length 0. An empty text gives no runs, and last() below needs at
        // least one.
        if (text.isEmpty()) {
            EXPECT_TRUE(segments.isEmpty());
            continue;
        }
        // Text without a single letter still gives one run, of unknown language, so only empty
        // text has none.
        ASSERT_FALSE(segments.isEmpty());
        EXPECT_EQ(segments.last().end, text.size());
        for (qsizetype i = 0; i < segments.size(); ++i) {
            const LanguageSegment &segment = segments[i];
            EXPECT_LT(segment.start, segment.end);
            EXPECT_EQ(segment.text, text.mid(segment.start, segment.end - segment.start));
            if (i > 0) {
                EXPECT_EQ(segments[i - 1].end, segment.start);
            }
        }
        // latin and cjkRaw are script classes that must have been resolved to a language before a
        // result is returned.
        const DetectedLanguage whole = LanguageDetector::detectLanguage(text);
        EXPECT_NE(whole, DetectedLanguage::latin);
        EXPECT_NE(whole, DetectedLanguage::cjkRaw);

        EXPECT_EQ(converter.toSimplifiedProxy(text).size(), text.size());
    }
}

} // namespace
