/*
 * Table tests for finding book titles in text and for storing what was found. Detected and
 * expected ranges are both turned into one line of text, so a failure shows offsets, title, side
 * title and source together. The bracket and italic passes have a table each, followed by a check
 * of both at once. The rest covers the JSON form of records, including what a reader tolerates and
 * what it rejects, and the lookup key made from a title.
 */
#include "reader_stores/book_mention_detector.h"
#include "reader_stores/book_mention_record.h"
#include "reader_stores/book_mention_resource_service.h"

#include <gtest/gtest.h>

namespace {

// An expected range in plain literals. Offsets count UTF-16 units and the end is exclusive. The
// source is not held here because the rows of a table share one, which is passed to describe.
struct Found
{
    int start;
    int end;
    const char *text;
    const char *sideTitle; // nullptr: none
};

std::string describe(const QList<BookMentionRange> &ranges)
{
    QStringList parts;
    // The three strings go into a single arg call, which substitutes them together. Chained calls
    // would expand a %5 that happened to stand inside a title. A missing side title shows as "-".
    for (const BookMentionRange &r : ranges)
        parts << QStringLiteral("%1-%2 %3 [%4] %5")
                     .arg(r.start)
                     .arg(r.end)
                     .arg(r.text, r.sideTitle.value_or(QStringLiteral("-")), bookMentionSourceName(r.source));
    return parts.join(QStringLiteral("; ")).toStdString();
}

// Builds real ranges and hands them to the other overload, so both sides of a comparison are
// formatted by the same code. An empty list becomes an empty string, which is how rows expecting
// no match are compared.
std::string describe(const std::vector<Found> &expected, BookMentionSource source)
{
    QList<BookMentionRange> ranges;
    for (const Found &f : expected)
        ranges << BookMentionRange{f.start, f.end, QString::fromUtf8(f.text),
                                   f.sideTitle ? std::optional<QString>(QString::fromUtf8(f.sideTitle)) : std::nullopt,
                                   source};
    return describe(ranges);
}

} // namespace

TEST(BookMentionDetection, BracketPass)
{
    // Sixty characters is the longest title accepted, not counting the brackets, so that range is
    // 0 to 62. With 61 the pair fills indexes 0 to 62 and is skipped, and 《乙》 is then found at 63
    // to 66.
    const QString sixty(60, QChar(0x66F8));
    const QString sixtyOne(61, QChar(0x66F8));
    // Kept in a named variable because a row stores its c_str(), which is valid only as long as
    // this string lives.
    const std::string sixtyBracketed = "《" + sixty.toStdString() + "》";
    struct Case
    {
        const char *name;
        QString text;
        // When set, 『』 counts as a title bracket besides 《》; 「」 and 〈〉 are refused even then.
        bool doubleCorner;
        // The range keeps the brackets and inner blanks, while the side title after the colon is
        // trimmed: 《Dune : Messiah 》 gives 0 to 17 with "Messiah". A second opening bracket
        // restarts the match, so 《a《b》 yields 2 to 5. A part before the colon that is blank or
        // missing means no title at all, as in 《：副》. The character 𠀋 takes two units, which puts
        // the bracket after it at index 2.
        std::vector<Found> expected;
    } cases[] = {
        {"two ranges in order", QString::fromUtf8("他读过《甲书》和《乙书》"), false,
         {{3, 7, "《甲书》", nullptr}, {8, 12, "《乙书》", nullptr}}},
        {"side title", QString::fromUtf8("《书名：副标题》"), false, {{0, 8, "《书名：副标题》", "副标题"}}},
        {"ascii colon, blanks trimmed", QString::fromUtf8("《Dune : Messiah 》"), false,
         {{0, 17, "《Dune : Messiah 》", "Messiah"}}},
        {"colon with nothing after it", QString::fromUtf8("《书名：》"), false, {{0, 5, "《书名：》", nullptr}}},
        {"double corner with the flag", QString::fromUtf8("『こころ』"), true, {{0, 5, "『こころ』", nullptr}}},
        {"double corner without the flag", QString::fromUtf8("『こころ』"), false, {}},
        {"corner and angle brackets never", QString::fromUtf8("「甲」〈乙〉"), true, {}},
        {"nested opening bracket", QString::fromUtf8("《a《b》"), false, {{2, 5, "《b》", nullptr}}},
        {"60 characters", QString::fromUtf8("《") + sixty + QString::fromUtf8("》"), false,
         {{0, 62, sixtyBracketed.c_str(), nullptr}}},
        {"61 characters skipped, scanning resumes", QString::fromUtf8("《") + sixtyOne + QString::fromUtf8("》《乙》"),
         false, {{63, 66, "《乙》", nullptr}}},
        {"title of blanks only", QString::fromUtf8("《  》《：副》"), false, {}},
        {"unclosed bracket before a good pair", QString::fromUtf8("『甲《乙》"), true, {{2, 5, "《乙》", nullptr}}},
        {"offsets in UTF-16 after a surrogate pair", QString::fromUtf8("𠀋《甲》"), false, {{2, 5, "《甲》", nullptr}}},
        {"empty text", QString(), true, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(describe(BookMentionDetector::detect(c.text, c.doubleCorner)),
                  describe(c.expected, BookMentionSource::titleBracket))
            << c.name;
    }
}

TEST(BookMentionDetection, ItalicPass)
{
    // The first and last words must be capitalised, while "and" may stay in lower case inside: "Of
    // Mice and Men" passes, "The Great of" does not. Punctuation at the edge of a word is skipped
    // when looking for its capital. A colon ends the title here, unlike in brackets: "Dune: the
    // sequel" gives 0 to 4, and the lower-case words after it do not spoil the match. Outer blanks
    // are left out of the range but still counted, so "  Emma  " gives 2 to 6.
    struct Case
    {
        const char *name;
        QString text;
        std::vector<Found> expected;
    } cases[] = {
        {"all words capitalised", QStringLiteral("The Great Gatsby"), {{0, 16, "The Great Gatsby", nullptr}}},
        {"all lower case", QStringLiteral("the great gatsby"), {}},
        {"lower-case last word", QStringLiteral("The Great of"), {}},
        {"lower-case first word", QStringLiteral("of Mice"), {}},
        {"minor word inside", QStringLiteral("Of Mice and Men"), {{0, 15, "Of Mice and Men", nullptr}}},
        {"no Latin letter", QStringLiteral("1984"), {}},
        {"side title after a colon", QStringLiteral("Dune: the sequel"), {{0, 4, "Dune", "the sequel"}}},
        {"edge punctuation ignored, accented capital", QStringLiteral("\"Émile\" (Book)"),
         {{0, 14, "\"Émile\" (Book)", nullptr}}},
        {"first index in the untrimmed run", QStringLiteral("  Emma  "), {{2, 6, "Emma", nullptr}}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(describe(BookMentionDetector::detect(c.text, false, true, false)),
                  describe(c.expected, BookMentionSource::italicTitle))
            << c.name;
    }

    // An italic run overlapping a bracket mention adds nothing; both passes
    // together sort by start.
    const QString overlapping = QString::fromUtf8("《Emma》");
    EXPECT_EQ(describe(BookMentionDetector::detect(overlapping, false, true)),
              describe({{0, 6, "《Emma》", nullptr}}, BookMentionSource::titleBracket));
}

TEST(BookMentionRecordJson, WritesInOrderAndReadsLeniently)
{
    BookMentionRecord full;
    full.paragraphNodeId = QStringLiteral("c.xhtml_3");
    full.start = 1;
    full.end = 8;
    full.title = QString::fromUtf8("《书名：副》");
    // Six milliseconds show that the fraction is padded to .006, and a local time is written
    // without a zone suffix.
    full.detectedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6));
    full.sideTitle = QString::fromUtf8("副");
    // Comparing text instead of parsed objects makes the key order and the compact spacing part of
    // the check.
    EXPECT_EQ(BookMentionRecord::listToJsonText({full}),
              QString::fromUtf8(R"([{"p":"c.xhtml_3","s":1,"e":8,"t":"《书名：副》","src":"titleBracket",)"
                                R"("imp":"2026-01-02T03:04:05.006","st":"副"}])"));

    // An invalid time and an absent side title leave out their keys, imp and st, instead of
    // writing null.
    BookMentionRecord bare = full;
    bare.detectedAt = {};
    bare.sideTitle.reset();
    bare.source = BookMentionSource::italicTitle;
    EXPECT_EQ(BookMentionRecord::listToJsonText({bare}),
              QString::fromUtf8(R"([{"p":"c.xhtml_3","s":1,"e":8,"t":"《书名：副》","src":"italicTitle"}])"));
    EXPECT_EQ(BookMentionRecord::listFromJsonText(BookMentionRecord::listToJsonText({full, bare})),
              (QList<BookMentionRecord>{full, bare}));

    // Descriptive fields degrade gently: an unknown or missing src becomes a bracket mention, and
    // an unreadable imp leaves the time invalid. The paragraph id and sensible offsets are
    // required, so a start of 3 with an end of 2, or a start of -1, makes the read throw.
    struct Case
    {
        const char *name;
        const char *json;
        std::optional<BookMentionSource> source; // none: unreadable
        bool hasTime;
    } cases[] = {
        {"unknown src", R"({"p":"x_1","s":0,"e":2,"t":"ab","src":"guess"})", BookMentionSource::titleBracket, false},
        {"missing src", R"({"p":"x_1","s":0,"e":2,"t":"ab"})", BookMentionSource::titleBracket, false},
        {"unparsable imp", R"({"p":"x_1","s":0,"e":2,"t":"ab","src":"italicTitle","imp":"soon"})",
         BookMentionSource::italicTitle, false},
        {"imp with a zone", R"({"p":"x_1","s":0,"e":2,"t":"ab","imp":"2026-01-02T03:04:05Z"})",
         BookMentionSource::titleBracket, true},
        {"no p", R"({"s":0,"e":2,"t":"ab"})", std::nullopt, false},
        {"inverted offsets", R"({"p":"x_1","s":3,"e":2,"t":"ab"})", std::nullopt, false},
        {"negative offset", R"({"p":"x_1","s":-1,"e":2,"t":"ab"})", std::nullopt, false},
    };
    for (const Case &c : cases) {
        const QString list = QStringLiteral("[") + QString::fromUtf8(c.json) + QStringLiteral("]");
        if (!c.source) {
            EXPECT_THROW(BookMentionRecord::listFromJsonText(list), std::runtime_error) << c.name;
            continue;
        }
        const QList<BookMentionRecord> read = BookMentionRecord::listFromJsonText(list);
        ASSERT_EQ(read.size(), 1) << c.name;
        EXPECT_EQ(read[0].source, *c.source) << c.name;
        EXPECT_EQ(read[0].detectedAt.isValid(), c.hasTime) << c.name;
        EXPECT_FALSE(read[0].sideTitle) << c.name;
    }
    // Blank text is read as an empty list, whereas broken JSON throws.
    EXPECT_TRUE(BookMentionRecord::listFromJsonText(QStringLiteral("  ")).isEmpty());
    EXPECT_THROW(BookMentionRecord::listFromJsonText(QStringLiteral("{")), std::runtime_error);
}

TEST(BookMentionTitleKey, StripsEachSideOnceFromTheTextAsGiven)
{
    // Stripping looks at the very first and last characters before any trimming. In " 『Title』" the
    // first is a blank, so 『 stays while 』 goes, and trimming and lower-casing then give "『title".
    // With blanks on both sides neither bracket is removed. A bare 《》 is kept because nothing
    // would be left, and a subtitle stays part of the key.
    const std::pair<const char *, const char *> cases[] = {
        {"《》", "《》"},
        {"『Title』", "title"},
        {" 『Title』", "『title"},
        {" 『Title』 ", "『title』"},
        {"《Book：Sub》", "book：sub"},
        {"“Title”", "title"},
        {"Title", "title"},
    };
    for (const auto &[text, key] : cases)
        EXPECT_EQ(BookMentionResourceService::titleKeyFor(QString::fromUtf8(text)), QString::fromUtf8(key)) << text;
}
