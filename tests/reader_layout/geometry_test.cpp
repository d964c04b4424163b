#include "layout_test_support.h"

#include "layout/epub_image_box.h"
#include "layout/paragraph_box.h"
#include "layout/placeholder_box.h"

#include <QPainter>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

using namespace layout_test;

namespace {

struct LaidOutChapter
{
    ArchiveResourceManager archive;
    EpubNode body;
    std::unique_ptr<LayoutBox> root;

    LaidOutChapter(const QString &markup, EpubWidgetBuilderOptions options = {}, qreal width = 400)
    {
        archive.loadRawFiles({{QStringLiteral("pic.png"), pngBytes(30, 30)}}, QUuid::createUuid().toString());
        body = parseBody(markup);
        EpubWidgetBuilder builder(QString(), QStringLiteral("c.xhtml"), &archive, contextFor(QStringLiteral("light")),
                                  options);
        root = builder.buildChapter(body);
        EpubImageBox::waitForPictures(*root);
        root->layout(width);
    }

    // Centre of the character at `offset` in paragraph `nodeId`.
    QPointF centreOf(const QString &nodeId, int offset) const
    {
        const QList<QRectF> rects = root->rangeRects(nodeId, offset, offset + 1);
        EXPECT_EQ(rects.size(), 1) << nodeId.toStdString() << " @" << offset;
        return rects.isEmpty() ? QPointF(-1, -1) : rects.first().center();
    }
};

} // namespace

TEST(HitTests, OffsetsAreExactAroundRubyCodeAndInlinePictures)
{
    // p[1]: ruby readings have no offset; p[2]: inline code continues the
    // offsets; p[3]: an inline picture takes no offset.
    LaidOutChapter chapter(QString::fromUtf8("<p>漢<ruby>字<rt>かんじ</rt></ruby>だ</p>"
                                             "<p>call <code>f(x)</code> now</p>"
                                             "<p>ab<img src=\"pic.png\"/>cd</p>"));
    struct Case
    {
        const char *nodeId;
        int offset;
    } cases[] = {{"c.xhtml_1", 0}, {"c.xhtml_1", 1}, {"c.xhtml_1", 2}, {"c.xhtml_2", 0},  {"c.xhtml_2", 5},
                 {"c.xhtml_2", 8}, {"c.xhtml_2", 10}, {"c.xhtml_3", 1}, {"c.xhtml_3", 2}, {"c.xhtml_3", 3}};
    for (const Case &c : cases) {
        const QString id = QLatin1String(c.nodeId);
        const auto hit = chapter.root->hitTest(chapter.centreOf(id, c.offset));
        ASSERT_TRUE(hit) << c.nodeId << " @" << c.offset;
        EXPECT_EQ(hit->nodeId, id);
        EXPECT_EQ(hit->offset, c.offset) << c.nodeId;
        EXPECT_EQ(hit->target, LayoutHitTarget::text);
    }

    // Readings are not drawn in the horizontal views: only the base text.
    const auto *ruby = static_cast<const ParagraphBox *>(chapter.root->children()[0].get());
    EXPECT_EQ(ruby->paragraphText(), QString::fromUtf8("漢字だ"));
    EXPECT_EQ(ruby->displayText(), QString::fromUtf8("漢字だ"));
    EXPECT_EQ(ruby->offsetAtPosition(2), 2);
    EXPECT_EQ(ruby->positionForOffset(2), 2);

    // The picture: an image hit carrying the paragraph's node id.
    const auto *pictured = static_cast<const ParagraphBox *>(chapter.root->children()[2].get());
    ASSERT_EQ(pictured->objectRects().size(), 1);
    const QRectF picture = pictured->objectRects().first().translated(pictured->position() +
                                                                      pictured->contentRect().topLeft());
    EXPECT_EQ(picture.size(), QSizeF(30, 30));
    const auto imageHit = chapter.root->hitTest(picture.center());
    ASSERT_TRUE(imageHit);
    EXPECT_EQ(imageHit->target, LayoutHitTarget::image);
    EXPECT_EQ(imageHit->imageSource, QStringLiteral("pic.png"));
    EXPECT_EQ(imageHit->nodeId, QStringLiteral("c.xhtml_3"));
    EXPECT_EQ(imageHit->offset, 2);
}

TEST(HitTests, LinksAndMarksAreReported)
{
    EpubWidgetBuilderOptions options;
    options.highlights = {Highlight{QStringLiteral("h1"), QStringLiteral("c.xhtml_1"), 0, QStringLiteral("c.xhtml_1"),
                                    4, 0x80FFFF00u, {}, {}},
                          Highlight{QStringLiteral("ai_session_7"), QStringLiteral("c.xhtml_1"), 6,
                                    QStringLiteral("c.xhtml_2"), 2, 0x4000FF00u, {}, {}}};
    options.selectionState = SelectionState{SelectionPosition{QStringLiteral("c.xhtml_1"), 1, {}, {}},
                                            SelectionPosition{QStringLiteral("c.xhtml_1"), 3, {}, {}}};
    options.linkTapEnabled = true;
    options.highlightTapEnabled = true;
    LaidOutChapter chapter(QStringLiteral("<p>some <a href=\"n.xhtml#x\">link</a></p><p>next</p>"), options);

    const auto marked = chapter.root->hitTest(chapter.centreOf(QStringLiteral("c.xhtml_1"), 2));
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->target, LayoutHitTarget::highlight); // the selection is not tappable
    EXPECT_EQ(marked->decorationId, QStringLiteral("h1"));

    const auto link = chapter.root->hitTest(chapter.centreOf(QStringLiteral("c.xhtml_1"), 5));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->target, LayoutHitTarget::link);
    EXPECT_EQ(link->linkHref, QStringLiteral("n.xhtml#x"));

    const auto session = chapter.root->hitTest(chapter.centreOf(QStringLiteral("c.xhtml_2"), 1));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->target, LayoutHitTarget::aiSession);
    EXPECT_EQ(session->decorationId, QStringLiteral("ai_session_7"));

    // Marks are the segments of each run: the highlight in three pieces (the
    // selected middle keeps the highlight's id), the anchor cut to its run.
    const auto *first = static_cast<const ParagraphBox *>(chapter.root->children()[0].get());
    QList<std::pair<int, int>> pieces;
    std::optional<int> anchorEnd;
    for (const LayoutMark &mark : first->marks()) {
        if (mark.id == QLatin1String("h1"))
            pieces << std::pair{mark.start, mark.end};
        if (mark.id == QLatin1String("ai_session_7"))
            anchorEnd = mark.end;
    }
    EXPECT_EQ(pieces, (QList<std::pair<int, int>>{{0, 1}, {1, 3}, {3, 4}}));
    EXPECT_EQ(anchorEnd, 9);
}

TEST(Geometry, RangeRectsNodeRectsLinesAndAtoms)
{
    const QString longText = QStringLiteral("word ").repeated(60);
    LaidOutChapter chapter(QStringLiteral("<h1>Title</h1><p>%1</p><div><p>a</p><p>b</p></div>").arg(longText));
    const LayoutBox &root = *chapter.root;

    // Paragraph markers: own ids with their text start offsets.
    const LayoutBox &title = *root.children()[0];
    EXPECT_TRUE(title.hasMarkers());
    EXPECT_EQ(title.nodeId(), QStringLiteral("c.xhtml_1"));

    // A range over a wrapped paragraph gives one rectangle per line.
    const QList<QRectF> lines = root.rangeRects(QStringLiteral("c.xhtml_2"), 0, int(longText.size()));
    EXPECT_GT(lines.size(), 3);
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_GT(lines[i].top(), lines[i - 1].top());
    EXPECT_TRUE(root.rangeRects(QStringLiteral("c.xhtml_2"), 3, 3).isEmpty());
    EXPECT_TRUE(root.rangeRects(QStringLiteral("c.xhtml_99"), 0, 5).isEmpty());

    const auto rect = root.nodeRect(QStringLiteral("c.xhtml_2"));
    ASSERT_TRUE(rect);
    EXPECT_TRUE(rect->contains(lines.first().center()));
    EXPECT_TRUE(rect->contains(lines.last().center()));
    EXPECT_FALSE(root.nodeRect(QStringLiteral("c.xhtml_99")));

    // Atoms: every text line, sorted, none inverted; the line rects agree.
    const auto atoms = root.atoms();
    EXPECT_EQ(int(atoms.size()), root.lineRects().size());
    for (size_t i = 0; i < atoms.size(); ++i) {
        EXPECT_LE(atoms[i].top, atoms[i].bottom);
        if (i > 0) {
            EXPECT_GE(atoms[i].top, atoms[i - 1].top);
        }
    }
    EXPECT_LE(atoms.back().bottom, root.size().height());

    // Laying out twice at one width gives the same geometry; a narrower
    // width gives more lines.
    const QSizeF before = root.size();
    chapter.root->layout(400);
    EXPECT_EQ(chapter.root->size(), before);
    chapter.root->layout(200);
    EXPECT_GT(chapter.root->rangeRects(QStringLiteral("c.xhtml_2"), 0, int(longText.size())).size(), lines.size());
}

TEST(Geometry, QueriesBeforeLayoutAnswerEmpty)
{
    ArchiveResourceManager archive;
    EpubWidgetBuilder builder(QString(), QStringLiteral("c.xhtml"), &archive, contextFor(QStringLiteral("light")));
    const EpubNode body = parseBody(QStringLiteral("<p>text</p>"));
    auto root = builder.buildChapter(body);
    EXPECT_FALSE(root->hitTest(QPointF(1, 1)));
    EXPECT_TRUE(root->atoms().empty());
    EXPECT_TRUE(root->rangeRects(QStringLiteral("c.xhtml_1"), 0, 2).isEmpty());
    EXPECT_FALSE(root->nodeRect(QStringLiteral("c.xhtml_1")));
}

// Pictures are laid out from their header's size and decoded when painted;
// a header that gives no size, or one the pixels do not bear out, is
// corrected by the relayout the decode asks for.
struct LateDecodeCase
{
    const char *name;
    QByteArray bytes;
    bool sizedFromHeader;   // laid out at 64 x 48 before any decode
    bool decodesUnpainted;  // decoding starts without a paint (no header size)
    QSizeF finalSize;       // after the decode
};

QByteArray withBrokenChunkCrc(QByteArray png, const char *chunk)
{
    const qsizetype at = png.indexOf(chunk);
    const quint32 length = (quint8(png[at - 4]) << 24) | (quint8(png[at - 3]) << 16) | (quint8(png[at - 2]) << 8)
                           | quint8(png[at - 1]);
    png[at + 4 + length] = char(png[at + 4 + length] ^ 0x5a);
    return png;
}

TEST(Geometry, PicturesAreSizedFromTheirHeaderAndAFinishedDecodeAsksTheRootForARelayout)
{
    const QByteArray png = pngBytes(64, 48);
    const qreal icon = PlaceholderBox::kIconSize;
    const LateDecodeCase cases[] = {
        {"honest header", png, true, false, QSizeF(64, 48)},
        // The header promises 64 x 48; the pixels are cut short and do not decode.
        {"header of missing pixels", png.left(png.indexOf("IDAT") + 12), true, false, QSizeF(icon, icon)},
        // Qt's reader refuses the header; the fallback codec reads the pixels.
        {"header Qt cannot read", withBrokenChunkCrc(png, "IHDR"), false, true, QSizeF(64, 48)},
    };
    for (const LateDecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveResourceManager archive;
        archive.loadRawFiles({{QStringLiteral("late.png"), c.bytes}}, QUuid::createUuid().toString());
        EpubWidgetBuilder builder(QString(), QStringLiteral("c.xhtml"), &archive, contextFor(QStringLiteral("light")));
        const EpubNode body = parseBody(QStringLiteral("<img src=\"late.png\"/><p>after</p>"));
        auto root = builder.buildChapter(body);
        int relayouts = 0;
        root->setRelayoutCallback([&relayouts]() { ++relayouts; });
        root->layout(300);
        // The loose picture sits in a synthetic paragraph: find its box.
        const LayoutBox *box = root.get();
        while (box->kind() != LayoutBox::Kind::image && !box->children().empty())
            box = box->children().front().get();
        ASSERT_EQ(box->kind(), LayoutBox::Kind::image);
        const auto *image = static_cast<const EpubImageBox *>(box);
        if (c.sizedFromHeader) {
            EXPECT_FALSE(image->isDecoded());
            EXPECT_EQ(image->contentRect().size(), QSizeF(64, 48));
        }
        // Without a header size the decode starts at once and may already have ended.
        const bool decodedBeforeLayout = c.decodesUnpainted && image->isDecoded();
        if (c.decodesUnpainted && !decodedBeforeLayout) {
            // Laid out from its (absent) declared size until the decode ends.
            EXPECT_EQ(image->size().height(), 0);
        }
        if (!c.decodesUnpainted) {
            // Nothing decodes until the picture is painted.
            QTest::qWait(20);
            EXPECT_FALSE(image->isDecoded());
            EXPECT_EQ(relayouts, 0);
            QImage page(300, 300, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&page);
            root->paint(&painter, QPointF(0, 0), QRectF(0, 0, 300, 300));
        }
        ASSERT_TRUE(QTest::qWaitFor([&]() { return image->isDecoded(); }, 5000));
        if (c.finalSize != QSizeF(64, 48) || (c.decodesUnpainted && !decodedBeforeLayout)) {
            ASSERT_TRUE(QTest::qWaitFor([&]() { return relayouts > 0; }, 5000));
            EXPECT_EQ(relayouts, 1);
        } else {
            // A decode that ended within the paint was drawn by it; a later one repaints.
            QTest::qWait(20);
            EXPECT_LE(relayouts, 1);
        }
        root->layout(300);
        EXPECT_EQ(image->contentRect().size(), c.finalSize);

        // The same layout as a tree whose pictures were decoded before it was laid out.
        auto decodedFirst = builder.buildChapter(body);
        EpubImageBox::waitForPictures(*decodedFirst);
        decodedFirst->layout(300);
        EXPECT_EQ(root->size(), decodedFirst->size());
        EXPECT_EQ(root->lineRects(), decodedFirst->lineRects());
    }
}
