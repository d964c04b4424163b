/*
 * Builds small EPUB chapters from markup, lays them out 400 units wide and checks the boxes,
 * marks, pixels and taps that come out. Highlights, selections and AI sessions go in through
 * EpubWidgetBuilderOptions; the tests read them back through ParagraphBox::marks(), rangeRects(),
 * painted images and hitTest(). Positions are a node id plus a text offset, so the ids made here
 * must match those the builder gives its paragraphs. Tap tests feed a hit on the laid-out tree to
 * InlineTapDispatcher. Sessions are passed by pointer and must outlive the tree built from them.
 */
#include "../reader_layout/layout_test_support.h"

#include "features/book_mentions/book_mention_sheet.h"
#include "reader_stores/selection_notifier.h"
#include "features/reader/presentation/widgets/views/inline_tap_dispatcher.h"
#include "layout/ai_session_status_box.h"
#include "layout/note_dot_box.h"
#include "layout/paragraph_box.h"
#include "services/ai_conversation_session.h"

#include <QApplication>
#include <QPainter>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>

using namespace layout_test;

namespace {

const QString kChapter = QStringLiteral("c.xhtml");

// Gives the id of the index-th paragraph, counted from 1, while Built::paragraph() counts from 0:
// node(3), "c.xhtml_3", is paragraph(2) in these flat chapters. A ruby or link inside an earlier
// paragraph does not shift the count.
QString node(int index)
{
    return kChapter + QLatin1Char('_') + QString::number(index);
}

// The end offset is exclusive: start 0 and end 4 on "mark and" cover "mark". The colour is ARGB,
// alpha in the top byte. The id matters beyond identity, since prefixes such as "dict_" change how
// the highlight is drawn.
Highlight highlight(const char *id, int startNode, int start, int endNode, int end, quint32 colour,
                    std::optional<QString> note = std::nullopt)
{
    return Highlight{QLatin1String(id), node(startNode), start, node(endNode), end, colour, note, {}};
}

// One chapter, parsed, built and laid out, ready to query. The builder is given the address of
// archive, so archive is declared first and members are destroyed in reverse: the box tree goes
// before the builder, and the builder before the archive.
struct Built
{
    ArchiveResourceManager archive;
    EpubNode body;
    std::unique_ptr<EpubWidgetBuilder> builder;
    std::unique_ptr<LayoutBox> root;

    Built(const QString &markup, EpubWidgetBuilderOptions options = {}, const QString &theme = QStringLiteral("light"),
          const QString &css = QString())
    {
        // The archive holds no files; a random id keeps several fixtures in one test from sharing
        // a name.
        archive.loadRawFiles({}, QUuid::createUuid().toString());
        body = parseBody(markup, css);
        builder = std::make_unique<EpubWidgetBuilder>(QString(), kChapter, &archive, contextFor(theme), options);
        root = builder->buildChapter(body);
        // Geometry exists only after layout, so rangeRects() and hitTest() depend on this call.
        // The 400 is also the width of the images that the painting tests draw into.
        root->layout(400);
    }

    // The cast is unchecked: index must be in range and the root's child there must be a
    // ParagraphBox, which holds while the markup is a flat run of p elements.
    const ParagraphBox &paragraph(int index) const
    {
        return static_cast<const ParagraphBox &>(*root->children()[size_t(index)]);
    }
    // Takes the box of the single character at offset. When the text has no such position the
    // result is (-1, -1), left of and above the chapter's origin, so a wrong node id or offset
    // shows up as a missed hit in tap().
    QPointF centreOf(const QString &nodeId, int offset) const
    {
        const QList<QRectF> rects = root->rangeRects(nodeId, offset, offset + 1);
        return rects.isEmpty() ? QPointF(-1, -1) : rects.first().center();
    }
};

// Picks the inline objects of one type from a paragraph's children, in child order. The pointers
// are borrowed from the tree and die with its Built; calling value(0) on an empty result gives a
// null pointer, which callers check.
template <class Box>
QList<const Box *> objectsOf(const ParagraphBox &paragraph)
{
    QList<const Box *> out;
    for (const auto &child : paragraph.children()) {
        if (const auto *box = dynamic_cast<const Box *>(child.get()))
            out << box;
    }
    return out;
}

} // namespace

TEST(InlineSpans, BreaksRubyFirstLetterAndEmptyCode)
{
    Built built(QString::fromUtf8("<p>one<br/>two<wbr/>three</p>"
                                  "<p>漢<ruby>字<rt>じ</rt><rp>(</rp></ruby>です</p>"
                                  "<p class=\"drop\">Once upon</p>"
                                  "<p>an <code></code>empty code</p>"),
                {}, QStringLiteral("light"), QStringLiteral("p.drop::first-letter { font-size: 3em; }"));
    // Paragraph text leaves out the characters that stand for br and wbr, while display text has
    // them. "two" therefore starts at 3 in the first and at 4 in the second, and a position must
    // not be carried from one string to the other.
    EXPECT_EQ(built.paragraph(0).paragraphText(), QStringLiteral("onetwothree"));
    EXPECT_EQ(built.paragraph(0).displayText(), QString::fromUtf8("one\u2028two\u200Bthree"));
    // The reading in rt and the fallback bracket in rp stay out of the line's text, so only the
    // base characters remain.
    EXPECT_EQ(built.paragraph(1).displayText(), QString::fromUtf8("漢字です"));
    // The first letter is a larger piece of its own, offsets unchanged.
    EXPECT_EQ(built.paragraph(2).paragraphText(), QStringLiteral("Once upon"));
    // With the drop cap at 3em, "O" must be more than twice as wide as "n". An unstyled "O" would
    // not reach that, so this shows that the ::first-letter rule was applied.
    const QRectF first = built.root->rangeRects(node(3), 0, 1).value(0);
    const QRectF second = built.root->rangeRects(node(3), 1, 2).value(0);
    EXPECT_GT(first.width(), second.width() * 2);
    // An empty code element is an ordinary inline element: no code box.
    EXPECT_TRUE(built.paragraph(3).children().empty());
}

TEST(InlineSpans, NoteDotOnlyAfterTheLastPieceOfAHighlight)
{
    EpubWidgetBuilderOptions options;
    // The note highlight starts inside the first paragraph, covers the whole second and ends
    // before offset 2 of the third, giving three pieces. The look-up carries a note too, so the
    // missing dot in the first paragraph is not for want of a note.
    options.highlights = {highlight("h", 1, 3, 3, 2, 0xFFFFEB3B, QStringLiteral("note")),
                          highlight("dict_1", 1, 0, 1, 2, 0xFF1E88E5, QStringLiteral("looked up"))};
    Built built(QStringLiteral("<p>first one</p><p>second</p><p>third</p>"), options);
    EXPECT_TRUE(objectsOf<NoteDotBox>(built.paragraph(0)).isEmpty()); // look-ups get no dot
    EXPECT_TRUE(objectsOf<NoteDotBox>(built.paragraph(1)).isEmpty());
    ASSERT_EQ(objectsOf<NoteDotBox>(built.paragraph(2)).size(), 1);
    // The dot takes room: it sits between "th" and "ird".
    EXPECT_EQ(built.paragraph(2).displayText(), QString::fromUtf8("th\uFFFCird"));
    // Offsets still count plain text: 2 is "i" although the dot's U+FFFC stands before it in the
    // display text. The space between "h" and "i" must be wider than the dot itself.
    EXPECT_GT(built.root->rangeRects(node(3), 2, 3).value(0).left(),
              built.root->rangeRects(node(3), 1, 2).value(0).right() + NoteDotBox::kDiameter);
}

TEST(SegmentLooks, PerKindAndTheme)
{
    const quint32 yellow = 0xFFFFEB3B;
    struct Case
    {
        const char *name;
        const char *theme;
        const char *markup;
        // The id prefix tells the kinds apart: the look-ups below carry the same yellow as the
        // plain highlight, yet expect a dashed line in a theme colour and no tint.
        Highlight mark;
        MarkLineStyle line;
        qreal thickness;
        std::optional<QRgb> lineColour; // none: not checked
        // Three states: no value expects no visible background, 0 expects an opaque one of
        // whatever colour, and any other value must match exactly.
        std::optional<QRgb> background; // none: no background
    } cases[] = {
        {"look-up over Japanese", "light", "<p>漢字を読む</p>", highlight("dict_1", 1, 0, 1, 2, yellow),
         MarkLineStyle::dashed, 2.2, 0xFF1E88E5, std::nullopt},
        {"look-up over Japanese, dark", "dark", "<p>漢字を読む</p>", highlight("dict_1", 1, 0, 1, 2, yellow),
         MarkLineStyle::dashed, 2.2, 0xFF64B5F6, std::nullopt},
        {"look-up over Japanese, true dark", "true_dark_red", "<p>漢字を読む</p>",
         highlight("dict_1", 1, 0, 1, 2, yellow), MarkLineStyle::dashed, 2.2, 0xFFFF6600, std::nullopt},
        {"look-up over Latin", "light", "<p>reading</p>", highlight("dict_1", 1, 0, 1, 4, yellow),
         MarkLineStyle::dashed, 1.5, std::nullopt, std::nullopt},
        {"AI anchor with an error", "light", "<p>reading</p>",
         highlight("ai_session_x", 1, 0, 1, 4, InlineSpanBuilder::aiSessionColor(true, false)), MarkLineStyle::dashed,
         1.5, std::nullopt, 0},
        {"favoured mention", "light", "<p>reading</p>",
         highlight("book_mention_titleBracket_0_4", 1, 0, 1, 4, BookMentionMarker::kFavoredColor),
         MarkLineStyle::dotted, 1.5, 0x99FF6600, 0},
        {"highlight on true dark is opaque red", "true_dark_red", "<p>reading</p>", highlight("h", 1, 0, 1, 4, yellow),
         MarkLineStyle::none, 0, std::nullopt, 0xFFFF0000},
    };
    for (const Case &c : cases) {
        EpubWidgetBuilderOptions options;
        options.highlights = {c.mark};
        Built built(QString::fromUtf8(c.markup), options, QLatin1String(c.theme));
        const QList<LayoutMark> &marks = built.paragraph(0).marks();
        // A failed ASSERT leaves the whole test, so later cases do not run. It has to stop here,
        // because first() on an empty list is invalid.
        ASSERT_EQ(marks.size(), 1) << c.name;
        const LayoutMark &m = marks.first();
        EXPECT_EQ(m.lineStyle, c.line) << c.name;
        EXPECT_DOUBLE_EQ(m.lineThickness, c.thickness) << c.name;
        if (c.lineColour) {
            EXPECT_EQ(m.lineColor.rgba(), *c.lineColour) << c.name;
        }
        // Two forms count as no background: an invalid colour, or a valid one with alpha 0.
        if (!c.background) {
            EXPECT_TRUE(!m.color.isValid() || m.color.alpha() == 0) << c.name;
        } else if (*c.background != 0) {
            EXPECT_EQ(m.color.rgba(), *c.background) << c.name;
        } else {
            EXPECT_EQ(m.color.alpha(), 255) << c.name << " (composited over the page)";
        }
    }
}

TEST(SegmentLooks, TextColourFollowsContrast)
{
    // The chapter's text is irrelevant here. It is built to get a builder with the light theme's
    // context, and the look is then asked for directly, with no layout or painting in between.
    Built light(QStringLiteral("<p>x</p>"));
    InlineSpanBuilder spans(*light.builder);
    HighlightSegment segment;
    segment.start = 0;
    segment.end = 1;
    segment.id = QStringLiteral("h");
    // Dark text on a light highlight keeps its colour.
    segment.color = 0x5CFFEB3B;
    EXPECT_EQ(spans._segmentLook(segment, QStringLiteral("x"), QColor(0x20, 0x20, 0x20), {}).textColor, std::nullopt);
    // Light text on a light highlight turns near-black; on a dark one white.
    EXPECT_EQ(spans._segmentLook(segment, QStringLiteral("x"), QColor(0xEE, 0xEE, 0xEE), {}).textColor,
              QColor::fromRgba(0xDD000000));
    segment.color = 0xFF202020;
    EXPECT_EQ(spans._segmentLook(segment, QStringLiteral("x"), QColor(0x30, 0x30, 0x30), {}).textColor,
              QColor(Qt::white));

    Built trueDark(QStringLiteral("<p>x</p>"), {}, QStringLiteral("true_dark_red"));
    InlineSpanBuilder red(*trueDark.builder);
    // The segment still carries the dark 0xFF202020 from above, yet the background comes out red:
    // this theme overrides the segment's own colour, and the text turns black to suit the red, not
    // the stored colour.
    const auto look = red._segmentLook(segment, QStringLiteral("x"), QColor(Qt::white), {});
    EXPECT_EQ(look.textColor, QColor(Qt::black));
    EXPECT_EQ(look.background, QColor(Qt::red));
}

TEST(Taps, ReachTheRightHandlerThroughHitTests)
{
    // Declared before built, which receives its address through the options, so that it is
    // destroyed after the boxes that refer to it. It is anchored on "ask", offsets 0 to 3 of the
    // second paragraph.
    AIConversationSession session(QStringLiteral("s1"), kChapter, SelectionPosition{node(2), 0, {}, {}},
                                  SelectionPosition{node(2), 3, {}, {}});
    EpubWidgetBuilderOptions options;
    options.linkTapEnabled = true;
    options.highlightTapEnabled = true;
    options.bookUuid = QStringLiteral("book-1");
    options.highlights = {highlight("h1", 1, 0, 1, 4, 0xFFFFEB3B)};
    // Covers "ar" within the highlighted "mark", so offset 2 lies in both. The same state goes to
    // the builder here and to the notifier below, which keeps what is drawn and what the
    // dispatcher clears in step.
    options.selectionState = SelectionState{SelectionPosition{node(1), 1, {}, {}}, SelectionPosition{node(1), 3, {}, {}}};
    options.aiSessions = {&session};
    Built built(QString::fromUtf8("<p>mark and <a href=\"n.xhtml#x\">a link</a></p>"
                                  "<p>ask about 『こころ』 here</p>"),
                options);

    QStringList calls;
    SelectionNotifier selection;
    selection.setState(options.selectionState);
    // There is no handler for book mentions: the dispatcher opens their sheet itself, as the end
    // of the test shows.
    InlineTapDispatcher::Handlers handlers;
    handlers.onHighlightTap = [&](const Highlight &h, const QPointF &) { calls << QStringLiteral("highlight ") + h.id; };
    handlers.onAISessionTap = [&](const QString &id) { calls << QStringLiteral("session ") + id; };
    handlers.expandAISession = [&](const QString &id) { calls << QStringLiteral("expand ") + id; };
    handlers.onLinkTap = [&](const QString &href, const QString &text, const QPointF &) {
        calls << QStringLiteral("link ") + href + QLatin1Char('|') + text;
    };
    handlers.selection = &selection;
    InlineTapDispatcher dispatcher(built.builder->tapTargets(), options.bookUuid, handlers);
    // Runs a whole tap: finds the character's centre, hit-tests it, then sends down and up in that
    // order. The down step is needed, as it is what clears the selection. A miss is reported and
    // returns an empty hit, so the caller can go on.
    auto tap = [&](const QString &nodeId, int offset) {
        const auto hit = built.root->hitTest(built.centreOf(nodeId, offset));
        EXPECT_TRUE(hit) << nodeId.toStdString() << " @" << offset;
        if (!hit)
            return LayoutHit{};
        dispatcher.tapDown(*hit);
        dispatcher.tapUp(*hit, QPointF());
        return *hit;
    };

    // Inside the selection, the highlight still takes the tap and clears the
    // selection on tap-down.
    EXPECT_EQ(tap(node(1), 2).target, LayoutHitTarget::highlight);
    EXPECT_FALSE(selection.state().hasBothEnds());
    EXPECT_TRUE(selection.suppressNextTap());
    // In "mark and a link" the link covers offsets 9 to 14, so 13 is its "n", while 6 is the "n"
    // of "and", outside both link and highlight.
    EXPECT_EQ(InlineTapDispatcher::cursorFor(tap(node(1), 13)), Qt::PointingHandCursor);
    EXPECT_EQ(InlineTapDispatcher::cursorFor(tap(node(1), 6)), Qt::IBeamCursor); // plain text
    tap(node(2), 1);
    // The order is part of the check: a session tap expands the session first and then reports it.
    // The tap on plain text adds no entry.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("highlight h1"), QStringLiteral("link n.xhtml#x|a link"),
                                  QStringLiteral("expand s1"), QStringLiteral("session s1")}));

    // The status icon after the anchor takes the same tap.
    const ParagraphBox &second = built.paragraph(1);
    const auto icons = objectsOf<AiSessionStatusBox>(second);
    ASSERT_EQ(icons.size(), 1);
    ASSERT_EQ(second.objectRects().size(), 1);
    // Object rectangles are relative to the paragraph's content area, while hitTest() on the root
    // wants chapter coordinates. Adding the content offset and the paragraph's position converts
    // them; this suffices because the paragraph is a direct child of the root.
    const QPointF iconCentre = second.objectRects().first().center() + second.position() + second.contentRect().topLeft();
    const auto iconHit = built.root->hitTest(iconCentre);
    ASSERT_TRUE(iconHit);
    EXPECT_EQ(iconHit->target, LayoutHitTarget::aiSession);
    EXPECT_EQ(iconHit->decorationId, QStringLiteral("ai_session_s1"));

    // A mention opens the sheet with the title stripped of its brackets.
    const int mentionAt = QString::fromUtf8("ask about 『").size();
    const auto mention = built.root->hitTest(built.centreOf(node(2), mentionAt));
    ASSERT_TRUE(mention);
    EXPECT_EQ(mention->target, LayoutHitTarget::bookMention);
    EXPECT_TRUE(dispatcher.tapUp(*mention, QPointF()));
    BookMentionSheet *sheet = nullptr;
    // The dispatcher hands back no pointer to the sheet, so it is looked for among the
    // application's top-level widgets. The test then deletes it, or it would still be there for
    // later tests to find.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *s = qobject_cast<BookMentionSheet *>(w))
            sheet = s;
    }
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->title(), QString::fromUtf8("こころ"));
    EXPECT_EQ(sheet->bookUuid(), QStringLiteral("book-1"));
    EXPECT_EQ(sheet->contextText(), QString::fromUtf8("ask about 『こころ』 here"));
    delete sheet;
    ASSERT_EQ(built.builder->collectedBookMentions().size(), 1);
}

// Two titles side by side (『吾輩は猫である』『こゝろ』, no character between
// them) are two marks: their tints keep a gap where they meet, though the
// brackets' blank halves lie there; each mark is tinted up to it.
TEST(SegmentLooks, TwoMarksThatMeetKeepAGapBetweenThem)
{
    const QString text = QString::fromUtf8("前に『吾輩は猫である』『こゝろ』を読んだ。");
    // The size is 11: the first title's closing bracket is at 10 and the second's opening bracket
    // at 11. The two rectangles below belong to these neighbours.
    const int second = QString::fromUtf8("前に『吾輩は猫である』").size();
    for (const char *theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        EpubWidgetBuilderOptions options;
        options.bookUuid = QStringLiteral("book-1");
        Built built(QStringLiteral("<p>") + text + QStringLiteral("</p>"), options, QString::fromLatin1(theme));
        ASSERT_EQ(built.builder->collectedBookMentions().size(), 2);
        const QRectF first = built.root->rangeRects(node(1), second - 1, second).value(0);
        const QRectF next = built.root->rangeRects(node(1), second, second + 1).value(0);
        ASSERT_FALSE(first.isEmpty());
        // Equal edges also show that both brackets are on one line. Had the text wrapped between
        // them, the samples around the shared edge would mean nothing.
        ASSERT_DOUBLE_EQ(first.right(), next.left()) << "the two titles meet";
        const QColor page = built.builder->context().palette.background;
        QImage image(400, int(std::ceil(built.root->size().height())), QImage::Format_RGB32);
        // With the image filled in the page colour first, a pixel that still equals page is one
        // where no tint or glyph was drawn.
        image.fill(page);
        {
            QPainter painter(&image);
            built.root->paint(&painter, QPointF(0, 0), QRectF(image.rect()));
        }
        // Along the top of the line the brackets leave the tint bare.
        const int y = int(first.top()) + 2;
        const auto at = [&](qreal x) { return QColor(image.pixel(int(std::floor(x)), y)); };
        EXPECT_NE(at(first.center().x()), page) << "the first title is tinted";
        EXPECT_NE(at(next.center().x()), page) << "the second title is tinted";
        // These three samples bound the gap. If the edge falls at x = 180.4, pixel 180 must be
        // bare while 177 and 182 are tinted, so the gap is at most four pixels wide, 178 to 181.
        EXPECT_EQ(at(first.right()), page) << "the page shows where they meet";
        EXPECT_NE(at(first.right() - 3), page) << "the gap is narrow";
        EXPECT_NE(at(next.left() + 2), page);
    }
}

// A reopened book reads its sessions back from their stored form, which
// keeps the failure beside the last answer but not the request's error: the
// failed session is marked failed all the same, the mark red and the icon ⓘ.
TEST(Taps, ASessionReadBackWithItsFailureIsMarkedFailed)
{
    struct Case
    {
        const char *name;
        std::optional<QString> storedFailure;
        AiSessionStatusBox::Shown icon;
    };
    const Case cases[] = {
        {"failed", QStringLiteral("The AI service did not answer."), AiSessionStatusBox::Shown::error},
        {"answered", std::nullopt, AiSessionStatusBox::Shown::normal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AIConversationSession session(QStringLiteral("s1"), kChapter, SelectionPosition{node(1), 0, {}, {}},
                                      SelectionPosition{node(1), 4, {}, {}});
        // A question followed by an empty answer that may carry a failure. setError() is
        // deliberately not called: the failure on the last message has to be enough.
        session.setMessages({ChatMessage{true, QStringLiteral("Explain"), std::nullopt},
                             ChatMessage{false, QString(), c.storedFailure}});
        EpubWidgetBuilderOptions options;
        options.aiSessions = {&session};
        Built built(QStringLiteral("<p>asked here</p>"), options);
        const auto icon = objectsOf<AiSessionStatusBox>(built.paragraph(0)).value(0);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->shown(), c.icon);
        const QList<LayoutMark> &marks = built.paragraph(0).marks();
        ASSERT_EQ(marks.size(), 1);
        // The mark's line colour and the icon must agree about the failure, so both are checked
        // for the same session.
        EXPECT_EQ(marks.first().lineColor.rgba(), c.storedFailure ? 0xFFEF5350u : 0xFF4DB6ACu);
    }
}

TEST(Taps, StatusIconFollowsItsSessionAndAsksForARelayout)
{
    AIConversationSession session(QStringLiteral("s1"), kChapter, SelectionPosition{node(1), 0, {}, {}},
                                  SelectionPosition{node(1), 4, {}, {}});
    // Set before building, so the icon box exists from the start but shows nothing and takes no
    // room.
    session.setGenerating(true);
    EpubWidgetBuilderOptions options;
    options.aiSessions = {&session};
    Built built(QStringLiteral("<p>asked here and more words</p>"), options);
    int relayouts = 0;
    // Stands in for the view: the boxes only ask for a relayout, and the callback does it at the
    // same width. Without the layout call the rectangles read below would be stale.
    built.root->setRelayoutCallback([&] {
        ++relayouts;
        built.root->layout(400);
    });
    const ParagraphBox &paragraph = built.paragraph(0);
    const auto icon = objectsOf<AiSessionStatusBox>(paragraph).value(0);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->shown(), AiSessionStatusBox::Shown::nothing);
    // Offset 5 lies past the anchor, which ends at 4, so it moves when the icon appears. It must
    // be measured while the icon is still empty.
    const qreal before = built.root->rangeRects(node(1), 5, 6).value(0).left();

    session.setGenerating(false);
    EXPECT_EQ(icon->shown(), AiSessionStatusBox::Shown::normal);
    EXPECT_EQ(relayouts, 1);
    // The icon now takes room: the text after it moves right.
    EXPECT_NEAR(built.root->rangeRects(node(1), 5, 6).value(0).left() - before, AiSessionStatusBox::kIconSize, 0.5);

    // Going from the normal icon to the error icon asks for a relayout too, so the count goes up
    // even though an icon was already showing.
    session.setError(QStringLiteral("timeout"));
    EXPECT_EQ(icon->shown(), AiSessionStatusBox::Shown::error);
    EXPECT_EQ(relayouts, 2);
    session.setExpanded(true); // nothing the icon shows
    EXPECT_EQ(relayouts, 2);
}

// A selection made over a saved highlight must be seen: the painted colour
// where both lie differs visibly from the highlight alone, in both themes.
TEST(SegmentLooks, ASelectionOverAHighlightShowsInEachTheme)
{
    const QString text = QStringLiteral("ooooo ooooo ooooo ooooo");
    for (const char *theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        EpubWidgetBuilderOptions options;
        // The highlight covers all 23 characters and the selection the first 11. The spaces are at
        // 5, 11 and 17, so 5 has both colours and 17 the highlight alone.
        options.highlights = {highlight("h", 1, 0, 1, int(text.size()), 0xFFFFEB3B)};
        options.selectionState =
            SelectionState{SelectionPosition{node(1), 0, {}, {}}, SelectionPosition{node(1), 11, {}, {}}};
        Built built(QStringLiteral("<p>") + text + QStringLiteral("</p>"), options, QString::fromLatin1(theme));
        const QRectF selected = built.root->rangeRects(node(1), 5, 6).value(0);
        const QRectF plain = built.root->rangeRects(node(1), 17, 18).value(0);
        ASSERT_FALSE(selected.isEmpty());
        ASSERT_FALSE(plain.isEmpty());
        const QColor page = built.builder->context().palette.background;
        QImage image(400, int(std::ceil(built.root->size().height())), QImage::Format_RGB32);
        image.fill(page);
        {
            QPainter painter(&image);
            built.root->paint(&painter, QPointF(0, 0), QRectF(image.rect()));
        }
        // Sampled on the spaces, where no glyph covers the mark.
        const QColor underSelection(image.pixel(selected.center().toPoint()));
        const QColor highlightOnly(image.pixel(plain.center().toPoint()));
        EXPECT_NE(highlightOnly, page) << "the highlight is painted";
        // Sums the change over the three channels, out of a possible 765. Changes of 50, 20 and 20
        // give 90 and pass; 20 in each channel gives exactly 60 and fails.
        const int difference = std::abs(underSelection.red() - highlightOnly.red()) +
                               std::abs(underSelection.green() - highlightOnly.green()) +
                               std::abs(underSelection.blue() - highlightOnly.blue());
        EXPECT_GT(difference, 60) << underSelection.name().toStdString() << " vs "
                                  << highlightOnly.name().toStdString();
    }
}
