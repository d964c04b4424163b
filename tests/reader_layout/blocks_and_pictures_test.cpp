#include "layout_test_support.h"

#include "layout/epub_image_box.h"
#include "layout/epub_svg_image_box.h"
#include "layout/paragraph_box.h"
#include "layout/pre_block_box.h"
#include "layout/table_box.h"

#include <QPainter>
#include <QUuid>

#include <gtest/gtest.h>

using namespace layout_test;

namespace {

// A book archive with pictures, under a namespace of its own so the shared
// decode cache never mixes tests.
struct Book
{
    ArchiveResourceManager archive;

    explicit Book(ArchiveResourceManager::FileList files)
    {
        archive.loadRawFiles(files, QUuid::createUuid().toString());
    }

    EpubWidgetBuilder builder(const QString &themeId = QStringLiteral("light"), bool imageTap = true) const
    {
        EpubWidgetBuilderOptions options;
        options.imageTapEnabled = imageTap;
        return EpubWidgetBuilder(QStringLiteral("text"), QStringLiteral("text/c.xhtml"), &archive,
                                 contextFor(themeId), options);
    }
};

const QString kSvg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
                                    "<rect width=\"40\" height=\"20\" fill=\"black\"/></svg>");

Book pictureBook()
{
    return Book({{QStringLiteral("images/small.png"), pngBytes(150, 100)},
                 {QStringLiteral("images/tiny.png"), pngBytes(50, 40)},
                 {QStringLiteral("images/narrow.png"), pngBytes(199, 800)},
                 {QStringLiteral("images/square.png"), pngBytes(200, 200)},
                 {QStringLiteral("images/broken.png"), QByteArray("not a picture")},
                 {QStringLiteral("images/shape.svg"), kSvg.toUtf8()}});
}

// The first descendant (pre-order) of a parsed body with this tag.
const EpubNode *find(const EpubNode &node, const QString &tag)
{
    if (node.tag == tag)
        return &node;
    for (const EpubNode &child : node.children) {
        if (const EpubNode *found = find(child, tag))
            return found;
    }
    return nullptr;
}

EpubImageBox *asImage(const std::unique_ptr<LayoutBox> &box)
{
    return box && box->kind() == LayoutBox::Kind::image ? static_cast<EpubImageBox *>(box.get()) : nullptr;
}

} // namespace

TEST(Tables, RowsAreCutOrFilledToTheFirstRow)
{
    Book book({});
    EpubWidgetBuilder builder = book.builder();
    const EpubNode body = parseBody(QStringLiteral("<table><thead><tr><th>A</th><th>B</th></tr></thead><tbody>"
                                                   "<tr><td>1</td><td>2</td><td>3</td></tr><tr><td>x</td></tr>"
                                                   "</tbody></table>"));
    auto box = builder.buildNode(body.children.front());
    ASSERT_EQ(box->kind(), LayoutBox::Kind::table);
    auto *table = static_cast<TableBox *>(box.get());
    EXPECT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->rowCount(), 3);
    // The filler cell is an empty box with the cell padding.
    const LayoutBox &filler = *table->children()[5];
    EXPECT_TRUE(filler.children().empty());
    EXPECT_EQ(filler.padding, (BoxEdges{10, 12, 10, 12}));
    table->layout(600);
    EXPECT_DOUBLE_EQ(table->gridWidth(), 600); // narrow tables fill the width
    // Every cell of a table shares the table's node id.
    EXPECT_EQ(table->children()[3]->nodeId(), table->nodeId());
}

TEST(Tables, IntrinsicColumnsAreClampedAndWideTablesScroll)
{
    Book book({});
    EpubWidgetBuilder builder = book.builder();
    const QString longText(200, QLatin1Char('w'));
    QString row;
    for (int i = 0; i < 4; ++i)
        row += QStringLiteral("<td>%1</td>").arg(longText);
    const EpubNode body = parseBody(QStringLiteral("<table><tr><td>i</td>%1</tr></table>").arg(row));
    auto box = builder.buildNode(body.children.front());
    auto *table = static_cast<TableBox *>(box.get());
    table->layout(600);
    ASSERT_EQ(table->columnWidths().size(), 5u);
    EXPECT_DOUBLE_EQ(table->columnWidths()[0], TableBox::kMinCellWidth);
    for (size_t i = 1; i < 5; ++i)
        EXPECT_DOUBLE_EQ(table->columnWidths()[i], TableBox::kMaxCellWidth);
    EXPECT_DOUBLE_EQ(table->gridWidth(), 50 + 4 * 350);
    EXPECT_DOUBLE_EQ(table->size().width(), 600); // the box stays in the column
    table->setHorizontalOffset(1e6);
    EXPECT_DOUBLE_EQ(table->horizontalOffset(), table->gridWidth() - table->contentRect().width());
    table->setHorizontalOffset(-5);
    EXPECT_DOUBLE_EQ(table->horizontalOffset(), 0);
    // Page measurement takes a table whole.
    const auto atoms = table->atoms();
    ASSERT_EQ(atoms.size(), 1u);
    EXPECT_DOUBLE_EQ(atoms.front().bottom - atoms.front().top, table->contentRect().height());

    const EpubNode empty = parseBody(QStringLiteral("<table><caption>none</caption></table>"));
    auto nothing = builder.buildNode(empty.children.front());
    nothing->layout(600);
    EXPECT_EQ(nothing->size().height(), 0);
}

TEST(PreBlocks, DefaultPaddingAndCopyTextWithoutRuby)
{
    Book book({});
    EpubWidgetBuilder builder = book.builder(QStringLiteral("dark"));
    const EpubNode body =
        parseBody(QString::fromUtf8("<pre>int x;\n  <ruby>字<rt>じ</rt></ruby> <b>y</b></pre>"));
    auto box = builder.buildNode(body.children.front());
    ASSERT_EQ(box->kind(), LayoutBox::Kind::preBlock);
    auto *pre = static_cast<PreBlockBox *>(box.get());
    EXPECT_EQ(pre->padding, (BoxEdges{12, 12, 12, 12}));
    EXPECT_EQ(pre->copyText(), QString::fromUtf8("int x;\n  字 y"));
    EXPECT_EQ(pre->decoration.cornerRadius, 8);
    EXPECT_EQ(pre->decoration.background->alpha(), 15); // white at 0.06 on dark
    pre->layout(300);
    // The copy button sits 8 px inside the top-right corner of the border box.
    const QRectF button = pre->copyButtonRect();
    EXPECT_DOUBLE_EQ(button.top(), pre->margin.top + 8);
    EXPECT_DOUBLE_EQ(button.right(), 300 - pre->margin.right - 8);
    const auto hit = pre->hitTest(button.center());
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->target, LayoutHitTarget::copyButton);
    EXPECT_EQ(hit->copyText, pre->copyText());
    // Lines do not wrap: one atom per source line.
    EXPECT_EQ(pre->lineRects().size(), 2);
}

TEST(Pictures, SizingRules)
{
    Book book = pictureBook();
    EpubWidgetBuilder builder = book.builder();
    auto imageOf = [&](const QString &markup, bool insideTable, std::optional<qreal> maxContentHeight) {
        const EpubNode body = parseBody(markup);
        return builder._buildImage(*find(body, QStringLiteral("img")), insideTable, maxContentHeight);
    };

    // Inside a table cell everything is capped at 120.
    auto inTable = imageOf(QStringLiteral("<p><img src=\"../images/small.png\" style=\"width:500px\"/></p>"), true,
                           std::nullopt);
    ASSERT_TRUE(asImage(inTable));
    EXPECT_EQ(asImage(inTable)->spec().width, 120);
    EXPECT_EQ(asImage(inTable)->spec().constraints.maxWidth, 120);
    EXPECT_EQ(asImage(inTable)->spec().constraints.maxHeight, 120);
    EXPECT_EQ(asImage(inTable)->spec().fit, PictureFit::contain);
    EXPECT_EQ(asImage(inTable)->spec().cacheKey, book.archive.cacheNamespace() + QStringLiteral("::images/small.png"));

    // maxContentHeight 100 gives the floor of 100, not 60.
    auto capped = imageOf(QStringLiteral("<p><img src=\"../images/small.png\" height=\"2000\"/></p>"), false, 100.0);
    EXPECT_EQ(asImage(capped)->spec().height, 100);
    EXPECT_EQ(asImage(capped)->spec().constraints.maxHeight, 100);
    // Without it: screen 1000 - 2 x 24 padding - 120.
    auto screen = imageOf(QStringLiteral("<p><img src=\"../images/small.png\" height=\"2000\"/></p>"), false,
                          std::nullopt);
    EXPECT_EQ(asImage(screen)->spec().height, 832);
    EXPECT_TRUE(std::isinf(asImage(screen)->spec().constraints.maxWidth));

    // No size: scale down, keeping the picture's own size in a wide column.
    auto plain = imageOf(QStringLiteral("<p><img src=\"../images/tiny.png\"/></p>"), false, std::nullopt);
    EXPECT_EQ(asImage(plain)->spec().fit, PictureFit::scaleDown);
    asImage(plain)->waitForDecode();
    plain->layout(400);
    EXPECT_EQ(plain->contentRect().size(), QSizeF(50, 40));

    // Percentage widths: 50% of a 400 column is lowered to the 150 pixels;
    // 100% may exceed them.
    auto half = imageOf(QStringLiteral("<p><img src=\"../images/small.png\" width=\"50%\"/></p>"), false, std::nullopt);
    asImage(half)->waitForDecode();
    half->layout(400);
    EXPECT_DOUBLE_EQ(half->contentRect().width(), 150);
    auto full = imageOf(QStringLiteral("<p><img src=\"../images/small.png\" width=\"100%\"/></p>"), false, std::nullopt);
    asImage(full)->waitForDecode();
    full->layout(400);
    EXPECT_DOUBLE_EQ(full->contentRect().width(), 400);
    EXPECT_NEAR(full->contentRect().height(), 400.0 * 100 / 150, 0.01);
}

TEST(Pictures, MissingAndBrokenPicturesAndOpenability)
{
    Book book = pictureBook();
    EpubWidgetBuilder builder = book.builder();
    auto built = [&](const QString &attrs) {
        const EpubNode body = parseBody(QStringLiteral("<p><img %1/></p>").arg(attrs));
        return builder._buildImage(*find(body, QStringLiteral("img")), false);
    };
    auto noSource = built(QStringLiteral("alt=\"x\""));
    noSource->layout(300);
    EXPECT_EQ(noSource->size(), QSizeF(300, 0));
    EXPECT_EQ(noSource->kind(), LayoutBox::Kind::column);
    EXPECT_EQ(built(QStringLiteral("src=\"../images/none.png\""))->kind(), LayoutBox::Kind::placeholder);

    auto broken = built(QStringLiteral("src=\"../images/broken.png\""));
    asImage(broken)->waitForDecode();
    EXPECT_TRUE(asImage(broken)->isFailed());
    broken->layout(300);
    EXPECT_EQ(broken->contentRect().height(), 24); // the placeholder icon

    struct Case
    {
        const char *path;
        bool tapCallback;
        bool openable;
    } cases[] = {{"narrow.png", true, false}, {"square.png", true, true}, {"square.png", false, false}};
    for (const Case &c : cases) {
        Book again = pictureBook();
        EpubWidgetBuilder b = again.builder(QStringLiteral("light"), c.tapCallback);
        const EpubNode body = parseBody(QStringLiteral("<p><img src=\"../images/%1\"/></p>").arg(QLatin1String(c.path)));
        auto box = b._buildImage(*find(body, QStringLiteral("img")), false);
        EXPECT_FALSE(asImage(box)->isOpenable() && !asImage(box)->isDecoded()) << "never openable while decoding";
        asImage(box)->waitForDecode();
        EXPECT_EQ(asImage(box)->isOpenable(), c.openable) << c.path;
        box->layout(600);
        const auto hit = box->hitTest(box->contentRect().center());
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->target, LayoutHitTarget::image);
        EXPECT_EQ(hit->imageOpenable, c.openable);
        EXPECT_EQ(hit->imageSource, QStringLiteral("images/%1").arg(QLatin1String(c.path)));
    }
}

TEST(Pictures, OpenableImagesDecideParagraphOrColumn)
{
    Book book = pictureBook();
    EpubWidgetBuilder builder = book.builder();
    const EpubNode body = parseBody(QStringLiteral(
        "<p>text <img src=\"../images/square.png\" width=\"300\" height=\"300\"/></p>"
        "<p>text <img src=\"../images/square.png\" width=\"10\" height=\"10\"/></p>"
        "<p>small <img src=\"../images/tiny.png\"/></p>"));
    // First answer per path is kept: the second node reuses it.
    EXPECT_EQ(builder.buildNode(body.children[0])->kind(), LayoutBox::Kind::column);
    EXPECT_EQ(builder.buildNode(body.children[1])->kind(), LayoutBox::Kind::column);
    EXPECT_EQ(builder.buildNode(body.children[2])->kind(), LayoutBox::Kind::paragraph);
}

TEST(Pictures, SvgSourcesWrappersAndViewBoxes)
{
    struct SourceCase
    {
        const char *source;
        bool svg;
    } sources[] = {{"a.svg", true}, {"A.SVG", true}, {"a.svg?x=1", true}, {"a.svg#frag", true},
                   {"a.png", false}, {"a.svgz", false}, {"a.png?f=.svg", false}};
    for (const SourceCase &c : sources)
        EXPECT_EQ(EpubWidgetBuilder::_isSvgImageSource(QLatin1String(c.source), QLatin1String(c.source)), c.svg)
            << c.source;

    EXPECT_EQ(EpubWidgetBuilder::_parseViewBoxSize(QStringLiteral("0 0 600 800")), QSizeF(600, 800));
    EXPECT_EQ(EpubWidgetBuilder::_parseViewBoxSize(QStringLiteral(" 0,0, -6 8 ")), QSizeF(-6, 8));
    EXPECT_FALSE(EpubWidgetBuilder::_parseViewBoxSize(QStringLiteral("0 0 600")));
    EXPECT_FALSE(EpubWidgetBuilder::_parseViewBoxSize(QStringLiteral("0 0 a 800")));
    EXPECT_FALSE(EpubWidgetBuilder::_parseViewBoxSize(QStringLiteral("  ")));

    const EpubNode wrapped = parseBody(QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100%\" "
        "viewBox=\"0 0 600 800\"><image xlink:href=\"../images/small.png\"/></svg>"));
    const auto node = EpubWidgetBuilder::_svgWrapperImageNode(*find(wrapped, QStringLiteral("svg")));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->tag, QStringLiteral("image"));
    EXPECT_EQ(node->attributes.value(QStringLiteral("width")), QStringLiteral("600.0"));
    EXPECT_EQ(node->attributes.value(QStringLiteral("height")), QStringLiteral("800.0"));

    const EpubNode percent = parseBody(QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"80%\">"
        "<image width=\"50%\" xlink:href=\"../images/small.png\"/></svg>"));
    const auto percentNode = EpubWidgetBuilder::_svgWrapperImageNode(*find(percent, QStringLiteral("svg")));
    ASSERT_TRUE(percentNode);
    EXPECT_EQ(percentNode->attributes.value(QStringLiteral("width")), QStringLiteral("80%"));

    const EpubNode shapes = parseBody(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"5\" "
                                                     "height=\"5\"/></svg>"));
    Book book = pictureBook();
    EpubWidgetBuilder builder = book.builder();
    auto empty = builder._buildSvg(*find(shapes, QStringLiteral("svg")), false);
    empty->layout(300);
    EXPECT_EQ(empty->size().height(), 0);

    // A picture whose file is SVG goes to the SVG renderer.
    const EpubNode svgImage = parseBody(QStringLiteral("<p><img src=\"../images/shape.svg\"/></p>"));
    auto svgBox = builder._buildImage(*find(svgImage, QStringLiteral("img")), false);
    ASSERT_EQ(svgBox->kind(), LayoutBox::Kind::svgImage);
    svgBox->layout(300);
    EXPECT_EQ(svgBox->contentRect().size(), QSizeF(40, 20));
}

TEST(Pictures, TrueDarkMatrixTurnsInkRedAndPaperTransparent)
{
    QImage drawing(2, 1, QImage::Format_ARGB32);
    drawing.setPixel(0, 0, qRgb(0, 0, 0));
    drawing.setPixel(1, 0, qRgb(255, 255, 255));
    const QImage tinted = EpubImageBox::trueDarkTinted(drawing);
    EXPECT_EQ(tinted.pixel(0, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(tinted.pixel(1, 0)), 0);
}

TEST(Painting, TableBordersAndTrueDarkPicturesReachThePixels)
{
    Book book({{QStringLiteral("images/ink.png"), pngBytes(40, 40, Qt::black)}});
    for (const char *themeName : {"light", "true_dark_red"}) {
        const QString theme = QLatin1String(themeName);
        EpubWidgetBuilder builder = book.builder(theme);
        const EpubNode body = parseBody(QStringLiteral("<table><tr><td>a</td><td>b</td></tr></table>"
                                                       "<div><img src=\"../images/ink.png\"/></div>"));
        auto root = builder.buildChapter(body);
        EpubImageBox::waitForPictures(*root);
        root->layout(300);
        QImage canvas(300, int(std::ceil(root->size().height())), QImage::Format_ARGB32);
        const ReaderThemePalette palette = builder.context().palette;
        canvas.fill(palette.background);
        QPainter painter(&canvas);
        root->paint(&painter, QPointF(0, 0), QRectF(canvas.rect()));
        painter.end();

        const LayoutBox &table = *root->children()[0];
        const QRectF grid = table.contentRect().translated(table.position());
        // The border colour over the table's surface (it may be translucent).
        QImage dot(1, 1, QImage::Format_ARGB32);
        dot.fill(palette.background);
        QPainter dotPainter(&dot);
        dotPainter.fillRect(QRect(0, 0, 1, 1), palette.surface);
        dotPainter.fillRect(QRect(0, 0, 1, 1), palette.border);
        dotPainter.end();
        const QRgb border = dot.pixel(0, 0);
        // The outer border's left edge and the line between the two cells.
        EXPECT_EQ(canvas.pixel(int(grid.left()), int(grid.center().y())), border) << themeName;
        EXPECT_EQ(canvas.pixel(int(grid.center().x()) - 1, int(grid.center().y())), border) << themeName;

        // Black ink: black in the light theme, opaque red in the true-dark one.
        const auto hit = root->hitTest(QPointF(150, root->size().height() - 20));
        ASSERT_TRUE(hit) << themeName;
        ASSERT_EQ(hit->target, LayoutHitTarget::image) << themeName;
        const QRgb ink = canvas.pixel(hit->boxRect.center().toPoint());
        EXPECT_EQ(ink, theme == QLatin1String("light") ? qRgb(0, 0, 0) : qRgb(255, 0, 0)) << themeName;
    }
}
