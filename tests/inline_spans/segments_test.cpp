/*
 * Checks how overlapping marks on a run of text are flattened into ordered segments of one colour
 * each. The main table feeds lists of highlights to the resolver and compares whole segments, with
 * their ids, colours and flags for selection, notes and AI sessions. Expected blends use the
 * builder's own compositing function, so the table tests the order of layers rather than the
 * blending arithmetic. Smaller tables cover the kinds of ids, search hits in paragraph offsets,
 * and the part of a longer highlight that falls into one paragraph.
 */
#include "layout/builder/inline_span_builder.h"

#include <gtest/gtest.h>

namespace {

// Both ends lie in the same paragraph, because the resolver compares offsets and leaves node ids
// to an earlier step.
Highlight mark(const char *id, int start, int end, quint32 colour, std::optional<QString> note = std::nullopt)
{
    return Highlight{QLatin1String(id), QStringLiteral("c_1"), start, QStringLiteral("c_1"), end, colour, note, {}};
}

// Colours are written as 0xAARRGGBB. The alpha 0x4D is about 30 percent, so whatever lies under
// the selection shows through.
constexpr quint32 kSel = 0x4D2196F3;
constexpr quint32 kSaved = 0xFFFFEB3B;
constexpr quint32 kSearch = InlineSpanBuilder::kSearchColor;

// The alpha of a saved highlight is replaced, not scaled: 0xFFFFEB3B becomes 0x5CFFEB3B. Overlays,
// search hits and look-ups keep the alpha they were given.
quint32 at36(quint32 argb)
{
    return (argb & 0x00FFFFFFu) | (92u << 24); // round(0.36 * 255)
}

// The upper layer comes first. Using the builder's function gives expected colours the same
// rounding as the real ones.
quint32 over(quint32 top, quint32 bottom)
{
    return InlineSpanBuilder::_over(QColor::fromRgba(top), QColor::fromRgba(bottom)).rgba();
}

struct SegmentCase
{
    const char *name;
    // List order matters among saved marks, where the first one covering a piece wins. The
    // overlays have a fixed stacking order instead.
    QList<Highlight> marks;
    int start;
    int end;
    QList<HighlightSegment> expected;
};

// Flags and session or mention ids stay at their defaults, so a row states just the ones it
// expects to differ.
HighlightSegment seg(int start, int end, quint32 colour, const char *id)
{
    HighlightSegment s;
    s.start = start;
    s.end = end;
    s.color = colour;
    s.id = QLatin1String(id);
    return s;
}

// Works on a copy and returns it, which lets a row set flags inside the table's initialiser.
HighlightSegment with(HighlightSegment s, std::function<void(HighlightSegment &)> change)
{
    change(s);
    return s;
}

} // namespace

TEST(ResolveSegments, BoundariesPrecedenceCompositingAndMerging)
{
    // The edges of marks cut the run into pieces, and each piece is resolved by itself. A
    // selection at 2 to 5 inside a highlight at 0 to 10 gives three segments, and the middle one
    // keeps the id h so that it still belongs to the highlight. The id "-1" stands for a piece
    // with neither a saved mark nor a search hit. A look-up is the exception to blending: its
    // stored colour shows even under a selection, though isSelected is still set.
    const SegmentCase cases[] = {
        {"no marks make no segments", {}, 0, 10, {}},
        {"a mark outside the run is clipped away", {mark("h", 20, 30, kSaved)}, 0, 10, {}},
        {"uncovered text between marks gets no segment",
         {mark("a", 0, 2, kSaved), mark("b", 5, 7, kSaved)},
         0,
         10,
         {seg(0, 2, at36(kSaved), "a"), seg(5, 7, at36(kSaved), "b")}},
        {"a mark reaching past the run is cut to it",
         {mark("h", 3, 999999, kSaved)},
         0,
         8,
         {seg(3, 8, at36(kSaved), "h")}},
        {"selection inside a highlight lays the selection over the highlight's colour and keeps its id",
         {mark("h", 0, 10, kSaved), mark("-1", 2, 5, kSel)},
         0,
         10,
         {seg(0, 2, at36(kSaved), "h"),
          with(seg(2, 5, over(kSel, at36(kSaved)), "h"), [](auto &s) { s.isSelected = true; }),
          seg(5, 10, at36(kSaved), "h")}},
        {"selection over a look-up shows the look-up colour as stored",
         {mark("dict_1", 0, 4, 0xFF1E88E5), mark("-1", 0, 4, kSel)},
         0,
         4,
         {with(seg(0, 4, 0xFF1E88E5, "dict_1"), [](auto &s) { s.isSelected = true; })}},
        {"selection over a search hit composites the selection over it",
         {mark("search_match", 0, 3, kSearch), mark("-1", 0, 3, kSel)},
         0,
         3,
         {with(seg(0, 3, over(kSel, kSearch), "search_match"), [](auto &s) { s.isSelected = true; })}},
        {"search inside a highlight composites over the highlight and keeps its id",
         {mark("h", 0, 6, kSaved), mark("search_match", 2, 4, kSearch)},
         0,
         6,
         {seg(0, 2, at36(kSaved), "h"), seg(2, 4, over(kSearch, at36(kSaved)), "h"), seg(4, 6, at36(kSaved), "h")}},
        {"the first saved mark in list order wins",
         {mark("first", 0, 4, 0xFFFF0000), mark("second", 0, 4, 0xFF00FF00)},
         0,
         4,
         {seg(0, 4, at36(0xFFFF0000), "first")}},
        {"an overlay alone keeps its own colour",
         {mark("tts_play_highlight", 0, 5, 0x4D64B5F6)},
         0,
         5,
         {seg(0, 5, 0x4D64B5F6, "-1")}},
        {"overlays composite in order read-aloud, AI, mention",
         {mark("book_mention_titleBracket_0_4", 0, 4, 0x33A78BFA), mark("ai_session_s", 0, 4, 0x1F009688),
          mark("tts_play_highlight", 0, 4, 0x4D64B5F6)},
         0,
         4,
         {with(seg(0, 4, over(0x33A78BFA, over(0x1F009688, 0x4D64B5F6)), "-1"), [](auto &s) {
             // The marks are listed mention first and read-aloud last, yet the mention ends up on
             // top, so the stacking does not come from list order. The AI and mention ids go into
             // fields of their own while the segment's id stays "-1".
             s.aiSessionId = QStringLiteral("ai_session_s");
             s.aiIsEnd = true;
             s.mentionId = QStringLiteral("book_mention_titleBracket_0_4");
         })}},
        {"neighbouring highlights of one colour but different ids stay apart",
         {mark("a", 0, 3, kSaved), mark("b", 3, 6, kSaved)},
         0,
         6,
         {seg(0, 3, at36(kSaved), "a"), seg(3, 6, at36(kSaved), "b")}},
        {"touching pieces of one mark merge and keep the note end",
         {mark("h", 0, 6, kSaved, QStringLiteral("n")), mark("x", 3, 3, kSaved)},
         0,
         6,
         {with(seg(0, 6, at36(kSaved), "h"), [](auto &s) {
             // The empty mark at 3 to 3 covers no text. Any pieces it cuts from h are alike and
             // must come back as one segment.
             s.hasNote = true;
             // Set because the highlight stops at 6, inside the run. In the next row it reaches
             // 999999, so the segment has a note but not its end.
             s.isNoteEnd = true;
         })}},
        {"a note ends only where its highlight ends",
         {mark("h", 0, 999999, kSaved, QStringLiteral("n"))},
         0,
         6,
         {with(seg(0, 6, at36(kSaved), "h"), [](auto &s) { s.hasNote = true; })}},
        {"the AI icon goes after the piece where the anchor ends",
         {mark("ai_session_s", 0, 4, 0x1F009688), mark("search_match", 2, 6, kSearch)},
         0,
         6,
         {with(seg(0, 2, 0x1F009688, "-1"), [](auto &s) { s.aiSessionId = QStringLiteral("ai_session_s"); }),
          with(seg(2, 4, over(0x1F009688, kSearch), "search_match"),
               [](auto &s) {
                   // The search hit cuts the anchor at 2, so both pieces carry the session id. The
                   // end flag belongs to the one stopping at 4; set on both, it would ask for two
                   // icons.
                   s.aiSessionId = QStringLiteral("ai_session_s");
                   s.aiIsEnd = true;
               }),
          seg(4, 6, kSearch, "search_match")}},
    };
    for (const SegmentCase &c : cases) {
        EXPECT_EQ(InlineSpanBuilder::_resolveSegments(c.marks, c.start, c.end), c.expected) << c.name;
    }
}

TEST(DecorationIds, KindsByExactId)
{
    // AI sessions, mentions and look-ups are known by the start of their id, the other temporary
    // marks by the whole id, so "-10" and "search_match_2" count as saved highlights.
    struct Case
    {
        const char *id;
        bool temporary;
        bool ai;
        bool mention;
        bool lookup;
    } cases[] = {
        {"-1", true, false, false, false},
        {"search_match", true, false, false, false},
        {"tts_play_highlight", true, false, false, false},
        {"ai_session_42", true, true, false, false},
        {"book_mention_titleBracket_1_5", true, false, true, false},
        {"dict_7", false, false, false, true},
        {"3f2a-uuid", false, false, false, false},
        {"search_match_2", false, false, false, false}, // exact ids only
        {"-10", false, false, false, false},
    };
    for (const Case &c : cases) {
        const QString id = QLatin1String(c.id);
        EXPECT_EQ(InlineSpanBuilder::_isTemporaryHighlightId(id), c.temporary) << c.id;
        // Saved is tested as the exact opposite of temporary. Look-ups therefore count as saved,
        // and so would a new kind of overlay whose id the check does not know.
        EXPECT_EQ(InlineSpanBuilder::_isSavedHighlightId(id), !c.temporary) << c.id;
        EXPECT_EQ(InlineSpanBuilder::_isAISessionHighlightId(id), c.ai) << c.id;
        EXPECT_EQ(InlineSpanBuilder::_isBookMentionHighlightId(id), c.mention) << c.id;
        EXPECT_EQ(InlineSpanBuilder::_isLookupHighlightId(id), c.lookup) << c.id;
    }
}

TEST(SearchMatches, NonOverlappingCaseInsensitiveWithoutShiftingOffsets)
{
    // The search goes on from the end of a hit, so "aaa" holds "aa" once. Offsets refer to the
    // original text: in the last row x is at index 15, giving 25, whereas widening ß to two
    // letters would have moved it to 26. A query of blanks is refused even though the text
    // contains it, but a blank in front of a letter is searched for.
    struct Case
    {
        const char *name;
        QString text;
        std::optional<QString> query;
        QList<std::pair<int, int>> expected; // paragraph offsets, run starts at 10
    } cases[] = {
        {"a two-letter query three times back to back", QStringLiteral("ababab"), QStringLiteral("ab"),
         {{10, 12}, {12, 14}, {14, 16}}},
        {"a doubled letter in a tripled one matches once", QStringLiteral("aaa"), QStringLiteral("aa"), {{10, 12}}},
        {"case is ignored", QStringLiteral("Whale, WHALE"), QStringLiteral("whale"), {{10, 15}, {17, 22}}},
        {"a query of spaces marks nothing", QStringLiteral("a  b"), QStringLiteral("  "), {}},
        {"no query marks nothing", QStringLiteral("abc"), std::nullopt, {}},
        {"an untrimmed query is searched as given", QStringLiteral("a b ab"), QStringLiteral(" b"), {{11, 13}}},
        // U+0130 lower-cases to two code units; offsets after it must not move.
        {"dotted capital I does not shift later matches", QString::fromUtf8("\u0130stanbul abc abc"),
         QStringLiteral("abc"), {{19, 22}, {23, 26}}},
        {"case mapping that changes length does not shift", QString::fromUtf8("Stra\u00DFe STRASSE x"),
         QStringLiteral("x"), {{25, 26}}},
    };
    for (const Case &c : cases) {
        QList<std::pair<int, int>> got;
        for (const Highlight &h : InlineSpanBuilder::_searchMatches(c.text, 10, QStringLiteral("c_1"), c.query)) {
            EXPECT_EQ(h.id, QStringLiteral("search_match"));
            EXPECT_EQ(h.color, InlineSpanBuilder::kSearchColor);
            got << std::pair{h.startOffset, h.endOffset};
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(ParagraphLocalMarks, EndsInOtherParagraphsOpenUp)
{
    // Runs from offset 5 in paragraph 2 to offset 3 in paragraph 4, which gives a first, a middle
    // and a last paragraph to test, with one outside on either side.
    const Highlight h{QStringLiteral("h"), QStringLiteral("c.xhtml_2"), 5, QStringLiteral("c.xhtml_4"), 3, kSaved, {}, {}};
    EXPECT_EQ(InlineSpanBuilder::_paragraphLocal(h, QStringLiteral("c.xhtml_1")), std::nullopt);
    EXPECT_EQ(InlineSpanBuilder::_paragraphLocal(h, QStringLiteral("c.xhtml_5")), std::nullopt);
    // Turns "not in this paragraph" into -1, -1, a pair no real range has, so results can be
    // compared as plain pairs.
    auto range = [&](const char *node) {
        const auto local = InlineSpanBuilder::_paragraphLocal(h, QLatin1String(node));
        return local ? std::pair{local->startOffset, local->endOffset} : std::pair{-1, -1};
    };
    // The function gets no paragraph length, so an end lying in a later paragraph becomes 999999.
    // The resolver cuts that back to the run, as the table above shows for a mark reaching past
    // it.
    EXPECT_EQ(range("c.xhtml_2"), (std::pair{5, 999999}));
    EXPECT_EQ(range("c.xhtml_3"), (std::pair{0, 999999}));
    EXPECT_EQ(range("c.xhtml_4"), (std::pair{0, 3}));
    // Node ids compare numerically: paragraph 10 lies after paragraph 4.
    EXPECT_EQ(range("c.xhtml_10"), (std::pair{-1, -1}));
}
