/*
 * Pins how book titles in paragraph text become highlights. A detector finds bracketed or italic
 * titles; the marker applies it to a paragraph, leaves out the book's own title and dismissed
 * ones, picks a colour by the user's status, and gives each text run the marks that touch it.
 * Along the way it collects records of what it found, unless records were supplied in advance. The
 * tests also fix how titles are stripped and turned into keys, and how a record survives a trip
 * through JSON.
 */
#include "reader_stores/book_mention_detector.h"
#include "layout/builder/book_mention_marker.h"

#include <gtest/gtest.h>

namespace {

const QString kNode = QStringLiteral("c.xhtml_3");

// The defaults stand for a known user with no statuses and a book without a title. Statuses are
// keyed by the bare, lower-case title, as in こころ or dune, not by the text with its brackets.
BookMentionMarker::Inputs inputs(QHash<QString, QString> statuses = {}, std::optional<QString> bookTitle = {},
                                 std::optional<QString> userId = QStringLiteral("u1"))
{
    BookMentionMarker::Inputs in;
    in.userId = userId;
    in.bookTitle = bookTitle;
    in.statuses = statuses;
    return in;
}

QStringList idsOf(const QList<Highlight> &marks)
{
    QStringList ids;
    for (const Highlight &m : marks)
        ids << m.id;
    return ids;
}

} // namespace

TEST(BookMentionDetector, BracketsAndItalicTitles)
{
    const QString japanese = QString::fromUtf8("彼は『吾輩は猫である』を読んだ。《ルビ》");
    const auto found = BookMentionDetector::detect(japanese, true);
    ASSERT_EQ(found.size(), 2); // readings are gone before detection, so 《》 is a title
    // The range includes the brackets and its end is exclusive: 『 is at index 2 and 』 at 10, which
    // gives 2 to 11.
    EXPECT_EQ(found[0].start, 2);
    EXPECT_EQ(found[0].end, 11);
    EXPECT_EQ(found[0].text, QString::fromUtf8("『吾輩は猫である』"));
    // 〈〉 does not count as a title bracket, so 《红楼梦》 is the one match.
    EXPECT_EQ(BookMentionDetector::detect(QString::fromUtf8("我读了《红楼梦》和〈论语〉"), false).size(), 1);
    EXPECT_TRUE(BookMentionDetector::detect(QString::fromUtf8("空の『』"), true).isEmpty());

    EXPECT_EQ(BookMentionDetector::detect(QStringLiteral("The Old Man and the Sea"), false, true).size(), 1);
    // A single lower-case word in italics is taken as emphasis, not as a title.
    EXPECT_TRUE(BookMentionDetector::detect(QStringLiteral("really"), false, true).isEmpty());
    EXPECT_TRUE(BookMentionDetector::detect(QStringLiteral("The Old Man"), false).isEmpty()); // italic not asked
    EXPECT_TRUE(BookMentionDetector::japaneseKanaRegex().match(QString::fromUtf8("カ")).hasMatch());
}

TEST(BookMentionMarks, IdsColoursAndFiltering)
{
    const QString text = QString::fromUtf8("前に『坊っちゃん』と『こころ』と『草枕』を読んだ。");
    // 『坊っちゃん』 2..9, 『こころ』 10..15, 『草枕』 16..20
    BookMentionMarker marker(inputs({{QString::fromUtf8("こころ"), QStringLiteral("dismissed")},
                                     {QString::fromUtf8("草枕"), QStringLiteral("favored")}},
                                    QString::fromUtf8("『坊っちゃん』")));
    // After the node id come the italic flag and then the double-corner flag, the reverse of their
    // order in detect. The last argument is the whole paragraph, while the first is the run being
    // drawn. The book title was given with its brackets and still matches, since both sides are
    // reduced to the same key.
    const QList<Highlight> marks = marker._detectBookMentions(text, 0, kNode, false, true, text);
    // The book's own title is neither marked nor collected; a dismissed one
    // is collected but not marked.
    EXPECT_EQ(idsOf(marks), QStringList{QStringLiteral("book_mention_titleBracket_16_20")});
    EXPECT_EQ(marks[0].color, BookMentionMarker::kFavoredColor);
    EXPECT_EQ(marks[0].startNodeId, kNode);
    EXPECT_EQ(marks[0].text, QString::fromUtf8("『草枕』"));
    ASSERT_EQ(marker.collectedRecords().size(), 2);
    EXPECT_EQ(marker.collectedRecords()[0].title, QString::fromUtf8("『こころ』"));
    EXPECT_EQ(marker.collectedRecords()[1].start, 16);

    // A second run of the same paragraph: detected once, collected once,
    // marks in paragraph offsets even where the run starts later.
    const QList<Highlight> again = marker._detectBookMentions(text.mid(17), 17, kNode, false, true, text);
    EXPECT_EQ(idsOf(again), QStringList{QStringLiteral("book_mention_titleBracket_16_20")});
    EXPECT_EQ(marker.collectedRecords().size(), 2);
    EXPECT_EQ(marker.detectedParagraphCount(), 1);
    // The run 0 to 2 ends before the first bracket, so no mention touches it. On the next line an
    // empty node id gives no marks even for the full text.
    EXPECT_TRUE(marker._detectBookMentions(text.left(2), 0, kNode, false, true, text).isEmpty());
    EXPECT_TRUE(marker._detectBookMentions(text, 0, QString(), false, true, text).isEmpty());

    // Without a user there is no status: plain colour, nothing dismissed.
    BookMentionMarker guest(inputs({{QString::fromUtf8("草枕"), QStringLiteral("favored")}}, {}, std::nullopt));
    const QList<Highlight> plain = guest._detectBookMentions(text, 0, kNode, false, true, text);
    EXPECT_EQ(plain.size(), 3);
    for (const Highlight &m : plain)
        EXPECT_EQ(m.color, BookMentionMarker::kMentionColor);
}

TEST(BookMentionMarks, ItalicTitlesThatAreTheWholeParagraphAreDropped)
{
    // In the first case the run starts at 8 and has 16 characters, which gives the 8 to 24 in the
    // expected id. In the second the run equals the paragraph once the outer blanks are set aside,
    // so it is dropped although its words are capitalised like a title. The third fails on its
    // lower-case word.
    struct Case
    {
        const char *name;
        QString paragraph;
        QString run;
        int runStart;
        int expected;
    } cases[] = {
        {"an italic title inside a sentence", QStringLiteral("He read The Great Gatsby twice."),
         QStringLiteral("The Great Gatsby"), 8, 1},
        {"a heading set in italics with a full stop", QStringLiteral("  The Great Gatsby.  "),
         QStringLiteral("The Great Gatsby."), 2, 0},
        {"emphasis in lower case", QStringLiteral("I was very tired."), QStringLiteral("very"), 6, 0},
    };
    for (const Case &c : cases) {
        // A marker remembers the paragraphs it has scanned by node id, and all cases share kNode,
        // so each one needs a fresh marker.
        BookMentionMarker marker(inputs());
        const auto marks = marker._detectBookMentions(c.run, c.runStart, kNode, true, false, c.paragraph);
        EXPECT_EQ(marks.size(), c.expected) << c.name;
        if (c.expected == 1) {
            EXPECT_EQ(marks[0].id, QStringLiteral("book_mention_italicTitle_8_24")) << c.name;
        }
    }
}

TEST(BookMentionMarks, PrecomputedRecordsAreFilteredButNeverCollected)
{
    BookMentionMarker::Inputs in = inputs({{QStringLiteral("dune"), QStringLiteral("dismissed")}},
                                          QStringLiteral("Emma"));
    auto record = [](int s, int e, const char *title) {
        BookMentionRecord r;
        r.paragraphNodeId = kNode;
        r.start = s;
        r.end = e;
        r.title = QLatin1String(title);
        r.source = BookMentionSource::italicTitle;
        return r;
    };
    // The run below covers 2 to 23. Dune touches it but is dismissed, "Emma" equals the book's own
    // title once its quotes are stripped, and Far at 40 to 50 lies outside; that leaves
    // Persuasion. The paragraph argument can be empty here because nothing has to be detected.
    in.precomputed = QHash<QString, QList<BookMentionRecord>>{
        {kNode, {record(0, 4, "Dune"), record(5, 9, "\"Emma\""), record(10, 20, "Persuasion"), record(40, 50, "Far")}}};
    BookMentionMarker marker(in);
    const auto marks = marker._detectBookMentions(QStringLiteral("a run of twenty chars"), 2, kNode, true, false, {});
    EXPECT_EQ(idsOf(marks), QStringList{QStringLiteral("book_mention_italicTitle_10_20")});
    EXPECT_EQ(marks[0].startOffset, 10); // paragraph offsets, not cut to the run
    EXPECT_TRUE(marker.collectedRecords().isEmpty());
    EXPECT_TRUE(marker._detectBookMentions(QStringLiteral("x"), 0, QStringLiteral("other_1"), false, false, {}).isEmpty());
}

TEST(BookMentionMarks, StrippingTitleKeysAndRecords)
{
    EXPECT_EQ(BookMentionMarker::_stripBookMentionMarks(QString::fromUtf8("『こころ』")), QString::fromUtf8("こころ"));
    // Text made up of nothing but marks comes back unchanged, so a title is not stripped down to
    // an empty string. The next line checks the same with a straight quote between curly ones.
    EXPECT_EQ(BookMentionMarker::_stripBookMentionMarks(QString::fromUtf8("『』")), QString::fromUtf8("『』"));
    EXPECT_EQ(BookMentionMarker::_stripBookMentionMarks(QString::fromUtf8("“\"”")), QString::fromUtf8("“\"”"));
    EXPECT_EQ(BookMentionMarker::_stripBookMentionMarks(QString::fromUtf8("「坊っちゃん」")), QString::fromUtf8("坊っちゃん"));
    EXPECT_EQ(BookMentionMarker::_stripBookMentionMarks(QString::fromUtf8("“ Dune ”")), QStringLiteral("Dune"));
    // The key is the stripped and trimmed title in lower case, so differing brackets, inner blanks
    // and capitals lead to the same status entry.
    EXPECT_EQ(BookMentionMarker::_bookMentionTitleKey(QString::fromUtf8("《 Red Sorghum 》")),
              QStringLiteral("red sorghum"));
    EXPECT_EQ(BookMentionMarker::_bookMentionId(BookMentionSource::titleBracket, 12, 20),
              QStringLiteral("book_mention_titleBracket_12_20"));

    BookMentionRecord r;
    r.paragraphNodeId = kNode;
    r.start = 1;
    r.end = 5;
    r.title = QStringLiteral("Dune");
    r.source = BookMentionSource::italicTitle;
    r.detectedAt = QDateTime::fromString(QStringLiteral("2026-01-02T03:04:05.000"), Qt::ISODateWithMs);
    const QJsonObject json = r.toJson();
    // QJsonObject returns its keys sorted, so this list says nothing about writing order. No side
    // title was set, and its key is left out rather than written as null.
    EXPECT_EQ(json.keys(), (QStringList{QStringLiteral("e"), QStringLiteral("imp"), QStringLiteral("p"),
                                        QStringLiteral("s"), QStringLiteral("src"), QStringLiteral("t")}));
    EXPECT_EQ(BookMentionRecord::fromJson(json), r);
    // Records written by other versions: an unknown or missing source reads
    // as a bracket mention; a record without its required keys is unreadable.
    BookMentionRecord asBracket = r;
    // Comparing whole records shows that the fallback changes the source and leaves the other
    // fields as they were.
    asBracket.source = BookMentionSource::titleBracket;
    QJsonObject unknownSource = json;
    unknownSource.insert(QStringLiteral("src"), QStringLiteral("guess"));
    EXPECT_EQ(BookMentionRecord::fromJson(unknownSource), asBracket);
    QJsonObject noSource = json;
    noSource.remove(QStringLiteral("src"));
    EXPECT_EQ(BookMentionRecord::fromJson(noSource), asBracket);
    QJsonObject noTitle = json;
    noTitle.remove(QStringLiteral("t"));
    // Reading a single record reports failure as nullopt, whereas reading a list from text throws.
    EXPECT_EQ(BookMentionRecord::fromJson(noTitle), std::nullopt);
}
