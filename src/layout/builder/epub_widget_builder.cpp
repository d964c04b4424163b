/*
 * Turns the parsed nodes of a chapter into a tree of layout boxes. _buildBlock gives a node its id
 * and markers, and _buildBlockContent picks the kind of box: code block, table, picture,
 * paragraph, or a column that recurses into the children. Styles, edges and colours are worked out
 * from the node's CSS, the reader settings and the palette, while inline content goes through
 * _inline. The first node to pass a public entry point fills the caches for the root background
 * and the Japanese flag, so the chapter root has to come first.
 */
#include "layout/builder/epub_widget_builder.h"

#include "epub/archive_resource_manager.h"
#include "epub/css_resolver.h"
#include "epub/epub_paths.h"
#include "epub/reader_utils.h"
#include "layout/column_box.h"
#include "layout/epub_image_box.h"
#include "layout/epub_svg_image_box.h"
#include "layout/paragraph_box.h"
#include "layout/placeholder_box.h"
#include "layout/pre_block_box.h"
#include "layout/table_box.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QRegularExpression>
#include <QTextCharFormat>

#include <algorithm>
#include <cmath>

namespace {

const QLatin1String kVirtualP("virtual-p");
// Stands for "to the end of the block" in a selection mark, so that the block's text length need
// not be known when the mark is made.
constexpr int kSelectionToEnd = 999999;

bool isParagraphTag(const QString &tag)
{
    return tag == QLatin1String("p") || tag == QLatin1String("blockquote") || tag == QLatin1String("li");
}

bool isMonospaceTag(const QString &lowerTag)
{
    static const QStringList tags = {QStringLiteral("code"), QStringLiteral("pre"), QStringLiteral("tt"),
                                     QStringLiteral("kbd"),  QStringLiteral("samp"), QStringLiteral("var")};
    return tags.contains(lowerTag);
}

bool isImageTag(const QString &tag)
{
    return tag == QLatin1String("img") || tag == QLatin1String("image");
}

// Readings are left out of the plain text, so that offsets count the base text alone.
bool isRubyReading(const QString &tag)
{
    return tag == QLatin1String("rt") || tag == QLatin1String("rp");
}

bool isKana(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x3040 && u <= 0x309F) || (u >= 0x30A0 && u <= 0x30FF) || (u >= 0x31F0 && u <= 0x31FF);
}

// True for a node without children as well, so callers that need content must test for children
// separately.
bool allChildrenInline(const EpubNode &node)
{
    return std::all_of(node.children.begin(), node.children.end(),
                       [](const EpubNode &child) { return isInlineChild(child); });
}

// The alpha value is kept, so a translucent colour stays as translucent.
QColor inverted(const QColor &c)
{
    return QColor(255 - c.red(), 255 - c.green(), 255 - c.blue(), c.alpha());
}

// If high is below low the result is low; std::clamp would be undefined for such bounds.
qreal clampValue(qreal v, qreal low, qreal high)
{
    return std::max(low, std::min(v, high));
}

} // namespace

// The marker's inputs are read from _options, since the options parameter has been moved from by
// then. This relies on _options being declared before _mentions in the class, because members are
// initialised in declaration order.
EpubWidgetBuilder::EpubWidgetBuilder(QString chapterFolder, QString chapterPath,
                                     const ArchiveResourceManager *resources, EpubBuildContext context,
                                     EpubWidgetBuilderOptions options)
    : _chapterFolder(std::move(chapterFolder)), _chapterPath(std::move(chapterPath)), _resources(resources),
      _context(std::move(context)), _options(std::move(options)),
      _mentions(BookMentionMarker::Inputs{_options.precomputedBookMentions, _options.userId, _options.bookTitle,
                                          _options.bookUuid, _options.bookMentionStatuses})
{
}

// The first node given here decides for the builder's whole life; later calls return at once.
// _getTextStyle measures text contrast against the background stored here.
void EpubWidgetBuilder::_fillCaches(const EpubNode &node)
{
    if (_cachesFilled)
        return;
    _cachesFilled = true;
    _rootBackground = _resolveBackgroundColor(node);
    _isJapanese = _detectIsJapanese(node);
}

// A caller that builds blocks one by one calls this with the chapter root beforehand. Otherwise
// the first block handed to buildNode would set the background and the language flag for the whole
// chapter.
void EpubWidgetBuilder::prime(const EpubNode &root)
{
    _fillCaches(root);
}

std::unique_ptr<LayoutBox> EpubWidgetBuilder::buildNode(const EpubNode &node, std::optional<qreal> maxContentHeight)
{
    _fillCaches(node);
    return _buildBlock(node, QString(), false, false, maxContentHeight);
}

// Takes over the children and puts them in a column that carries the root's background and left
// border. The root's margin and padding are not applied.
std::unique_ptr<LayoutBox> EpubWidgetBuilder::wrapRootDecoration(const EpubNode &root,
                                                                 std::vector<std::unique_ptr<LayoutBox>> children)
{
    _fillCaches(root);
    auto box = std::make_unique<ColumnBox>();
    box->decoration = _getDecoration(root);
    for (auto &child : children)
        box->appendChild(std::move(child));
    return box;
}

std::unique_ptr<LayoutBox> EpubWidgetBuilder::buildChapter(const EpubNode &root, std::optional<qreal> maxContentHeight)
{
    _fillCaches(root);
    std::vector<std::unique_ptr<LayoutBox>> blocks;
    // A root without children may itself be the text or picture to show, so it is built as a block
    // of its own.
    if (root.children.empty())
        blocks.push_back(buildNode(root, maxContentHeight));
    for (const EpubNode &child : root.children)
        blocks.push_back(buildNode(child, maxContentHeight));
    return wrapRootDecoration(root, std::move(blocks));
}

// ---------------------------------------------------------------------------
// Blocks

std::unique_ptr<LayoutBox> EpubWidgetBuilder::_buildBlock(const EpubNode &node, const QString &inheritedNodeId,
                                                          bool insideTable, bool isHeader,
                                                          std::optional<qreal> maxContentHeight)
{
    // A node with index 7 in the chapter text/ch1.xhtml gets the id text/ch1.xhtml_7. A node
    // without an index shares the id of its nearest indexed ancestor, which lets marks and
    // selections still find their block.
    const bool ownIndex = node.logicalIndex.has_value();
    const QString nodeId = ownIndex ? _chapterPath + QLatin1Char('_') + QString::number(*node.logicalIndex)
                                    : inheritedNodeId;
    auto box = _buildBlockContent(node, nodeId, insideTable, isHeader, maxContentHeight);
    // An id set while the content was built is kept; this fills in the boxes that have none, such
    // as an empty table's or a placeholder's, if they were left without one.
    if (box->nodeId().isEmpty())
        box->setNodeId(nodeId);
    // Markers go to the indexed node alone. Boxes that merely inherited the id would otherwise
    // claim the same position a second time.
    if (ownIndex)
        box->setMarkers(true, node.textStartOffset.value_or(0));
    return box;
}

std::unique_ptr<LayoutBox> EpubWidgetBuilder::_buildBlockContent(const EpubNode &node, const QString &nodeId,
                                                                 bool insideTable, bool isHeader,
                                                                 std::optional<qreal> maxContentHeight)
{
    const QString &tag = node.tag;
    if (tag == QLatin1String("pre"))
        return _buildPreBlock(node, nodeId);
    if (tag == QLatin1String("table"))
        return _buildTableBlock(node, nodeId);
    if (tag == QLatin1String("svg")) {
        auto box = _buildSvg(node, insideTable);
        box->alignment = Qt::AlignHCenter;
        box->setNodeId(nodeId);
        return box;
    }
    if (isImageTag(tag)) {
        auto box = _buildImage(node, insideTable, maxContentHeight);
        // The alignment comes from the picture's own style; any value other than left or right, or
        // none, centres it.
        const QString align = node.style && node.style->textAlign ? *node.style->textAlign : QString();
        box->alignment = align == QLatin1String("left")    ? Qt::AlignLeft
                         : align == QLatin1String("right") ? Qt::AlignRight
                                                           : Qt::AlignHCenter;
        box->setNodeId(nodeId);
        return box;
    }

    // Generic block: one paragraph, or a column of its children.
    const bool asParagraph = _hasTextContent(node) && !_containsOpenableImage(node) && allChildrenInline(node) &&
                             (!node.children.empty() || node.isText());
    // A paragraph needs visible text, inline children throughout and no openable picture at any
    // depth. Failing one of these, the node becomes a column and each child a block, so a large
    // picture gets a box of its own instead of sitting in a line of text.
    if (asParagraph) {
        const EpubTextStyle style = _getTextStyle(node, false, insideTable, isHeader);
        const QTextCharFormat base = _charFormat(style);
        auto paragraph = std::make_unique<ParagraphBox>(base.font(), style.color, _getTextAlign(node, insideTable, isHeader),
                                                        style.lineHeight);
        paragraph->setNodeId(nodeId);
        // Mentions are found in the text marks are placed in: the paragraph
        // text without ruby readings.
        _currentParagraphText = _plainTextWithoutRuby(node);
        InlineSpanBuilder::Inline in;
        in.nodeId = nodeId;
        in.selectionMark = _selectionMarkFor(nodeId);
        in.insideTable = insideTable;
        in.isHeader = isHeader;
        // A bare text node has no children to walk, so it is passed as the span itself.
        if (node.isText())
            _inline._buildInlineSpan(*paragraph, node, style, in);
        else
            _inline._buildInlineSpans(*paragraph, node, style, in);
        // Fetched after the spans are built, since building them is what produces the marks.
        paragraph->setMarks(_inline.takeMarks());
        paragraph->decoration = _getDecoration(node);
        paragraph->margin = _getMargin(node);
        paragraph->padding = _getPadding(node);
        return paragraph;
    }
    auto column = std::make_unique<ColumnBox>();
    column->setNodeId(nodeId);
    column->decoration = _getDecoration(node);
    column->margin = _getMargin(node);
    column->padding = _getPadding(node);
    // Children get this node's id as the inherited one, and replace it if they have an index.
    for (const EpubNode &child : node.children)
        column->appendChild(_buildBlock(child, nodeId, insideTable, isHeader));
    return column;
}

// Builds a text box for the code and wraps it in a PreBlockBox, which also receives the plain
// text. Margin, padding, border and background belong to the wrapper; the inner text carries none
// of them.
std::unique_ptr<LayoutBox> EpubWidgetBuilder::_buildPreBlock(const EpubNode &node, const QString &nodeId)
{
    const qreal f = _context.settings.fontSize;
    EpubTextStyle style = _getTextStyle(node, true, false, false);
    // Size, line height and family are fixed here whatever the CSS says: a reader size of 20 gives
    // 18. The text background is cleared because the box around it paints one.
    style.fontSize = f * 0.9;
    style.lineHeight = 1.4;
    style.fontFamily = QStringLiteral("monospace");
    style.background.reset();
    const QTextCharFormat base = _charFormat(style);
    auto text = std::make_unique<ParagraphBox>(base.font(), style.color, Qt::AlignLeft, style.lineHeight);
    // Code keeps its own line breaks; wrapping would move them.
    text->setWrapping(false);
    text->setNodeId(nodeId);
    _currentParagraphText = _plainTextWithoutRuby(node);
    InlineSpanBuilder::Inline in;
    in.nodeId = nodeId;
    in.selectionMark = _selectionMarkFor(nodeId);
    in.baseStyle = style;
    in.insidePre = true;
    if (node.isText())
        _inline._buildInlineSpan(*text, node, style, in);
    else
        _inline._buildInlineSpans(*text, node, style, in);
    text->setMarks(_inline.takeMarks());

    const bool dark = _context.darkAppTheme;
    auto box = std::make_unique<PreBlockBox>(std::move(text), _plainTextWithoutRuby(node), dark);
    box->setNodeId(nodeId);
    // The products turn an opacity into an alpha byte, with 0.5 added for rounding: 0.06 * 255 +
    // 0.5 is 15.8, which is cut to 15.
    box->decoration.background = dark ? QColor(255, 255, 255, int(0.06 * 255 + 0.5)) : QColor(0, 0, 0, int(0.04 * 255 + 0.5));
    box->decoration.allSides =
        BoxBorderSide{1, dark ? QColor(255, 255, 255, int(0.12 * 255 + 0.5)) : QColor(0, 0, 0, int(0.08 * 255 + 0.5))};
    box->decoration.cornerRadius = 8;
    box->margin = _getMargin(node);
    const BoxEdges padding = _getPadding(node);
    // The padding of 12 applies when the CSS gives none or when all its sides come out as zero.
    box->padding = padding.isZero() ? BoxEdges{12, 12, 12, 12} : padding;
    return box;
}

// Joins the text below the node in document order and skips ruby readings: a ruby of 漢字 with the
// reading かんじ gives 漢字. Adding the readings would shift the offsets of everything after them.
QString EpubWidgetBuilder::_plainTextWithoutRuby(const EpubNode &node) const
{
    if (node.isText())
        return node.text.value_or(QString());
    if (isRubyReading(node.tag))
        return QString();
    QString out;
    for (const EpubNode &child : node.children)
        out += _plainTextWithoutRuby(child);
    return out;
}

// Collects the rows in document order, at whatever depth they are grouped. The result points into
// the node tree, which must stay unchanged while the rows are used.
std::vector<const EpubNode *> EpubWidgetBuilder::_collectTableRows(const EpubNode &table)
{
    std::vector<const EpubNode *> rows;
    std::function<void(const EpubNode &)> walk = [&](const EpubNode &node) {
        for (const EpubNode &child : node.children) {
            if (child.tag == QLatin1String("tr"))
                rows.push_back(&child); // a row is not searched further
            else
                walk(child);
        }
    };
    walk(table);
    return rows;
}

// A null cell gives a padded, coloured blank that fills a short row. The content is built with the
// table's id and without markers for the cell; if the content becomes a column, indexed children
// still get ids of their own.
std::unique_ptr<LayoutBox> EpubWidgetBuilder::_buildTableCell(const EpubNode *cell, const QString &nodeId,
                                                              bool isHeader)
{
    auto box = std::make_unique<ColumnBox>();
    box->setNodeId(nodeId);
    box->padding = BoxEdges{10, 12, 10, 12};
    box->decoration.background = _context.palette.surface;
    if (cell)
        box->appendChild(_buildBlockContent(*cell, nodeId, true, isHeader));
    return box;
}

std::unique_ptr<LayoutBox> EpubWidgetBuilder::_buildTableBlock(const EpubNode &node, const QString &nodeId)
{
    const std::vector<const EpubNode *> rows = _collectTableRows(node);
    // Looks at direct children only, so the cells of a table nested in a cell are not counted with
    // this row.
    auto cellsOf = [](const EpubNode *row) {
        std::vector<const EpubNode *> cells;
        for (const EpubNode &child : row->children) {
            if (child.tag == QLatin1String("td") || child.tag == QLatin1String("th"))
                cells.push_back(&child);
        }
        return cells;
    };
    // The first row sets the number of columns. With 3 cells there, a later row of 2 gets one
    // blank cell and a row of 4 shows its first 3.
    const int columns = rows.empty() ? 0 : int(cellsOf(rows.front()).size());
    // Covers a table without rows and a first row without cells.
    if (columns == 0) {
        auto empty = std::make_unique<ColumnBox>();
        empty->setNodeId(nodeId);
        return empty;
    }
    auto table = std::make_unique<TableBox>(columns, _context.palette.border, _context.palette.surface);
    table->setNodeId(nodeId);
    table->margin = _getMargin(node);
    for (const EpubNode *row : rows) {
        const std::vector<const EpubNode *> cells = cellsOf(row);
        // Cells are appended row by row, exactly columns of them per row, so a cell's place in the
        // grid follows from its index among the children.
        for (int c = 0; c < columns; ++c) {
            const EpubNode *cell = c < int(cells.size()) ? cells[size_t(c)] : nullptr;
            const bool header = cell && cell->tag == QLatin1String("th");
            table->appendChild(_buildTableCell(cell, nodeId, header));
        }
    }
    return table;
}

// ---------------------------------------------------------------------------
// The box of a block

BoxEdges EpubWidgetBuilder::_parseEdgeInsets(const QString &value)
{
    // Reads a CSS shorthand of one to four lengths in the order top, right, bottom, left. "10px
    // 2em" gives 10 and 32, so top and bottom are 10 and the sides 32.
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QStringList parts = value.split(spaces, Qt::SkipEmptyParts);
    static const QRegularExpression notNumber(QStringLiteral("[^0-9.]"));
    std::vector<qreal> lengths;
    for (const QString &part : parts) {
        QString digits = part;
        digits.remove(notNumber);
        bool ok = false;
        double number = digits.toDouble(&ok);
        // A word such as auto has no digits left, fails to parse and counts as 0.
        if (!ok || !std::isfinite(number))
            number = 0;
        // Percentages and em are turned into pixels by fixed factors, whatever the container's
        // width or the text size: 5% is 20, and 2em is 32.
        if (part.contains(QLatin1Char('%')))
            number *= 4;
        else if (part.contains(QLatin1String("em")))
            number *= 16;
        lengths.push_back(number);
    }
    switch (lengths.size()) {
    case 0:
        return BoxEdges{};
    case 1:
        return BoxEdges{lengths[0], lengths[0], lengths[0], lengths[0]};
    case 2:
        return BoxEdges{lengths[0], lengths[1], lengths[0], lengths[1]};
    case 3:
        // With three values the left side repeats the right one, as in CSS.
        return BoxEdges{lengths[0], lengths[1], lengths[2], lengths[1]};
    default:
        return BoxEdges{lengths[0], lengths[1], lengths[2], lengths[3]};
    }
}

BoxEdges EpubWidgetBuilder::_getMargin(const EpubNode &node) const
{
    // The virtual-p class takes precedence over CSS margins: such a node gets no space at all.
    if (node.classes.contains(kVirtualP))
        return BoxEdges{};
    const qreal f = _context.settings.fontSize;
    const qreal b = _context.settings.blockSpacing;
    const QString &tag = node.tag;
    const QString lower = tag.toLower();
    // Tells a block that holds text directly from one that merely groups other blocks. A grouping
    // div gets no default margin, so its space does not add to that of the paragraphs inside.
    const bool textBlock = (node.children.empty() || node.isText() || allChildrenInline(node)) &&
                           !_containsOpenableImage(node);
    static const QStringList textBlockTags = {QStringLiteral("div"), QStringLiteral("p"), QStringLiteral("blockquote"),
                                              QStringLiteral("li"), QStringLiteral("section")};
    qreal vertical = 0;
    // The defaults grow with the reader's font size: at 20 a paragraph gets 10, a heading 20 and a
    // table or code block 15, above and below.
    if (isParagraphTag(tag) || (textBlock && textBlockTags.contains(lower)))
        vertical = f / 16 * 8;
    else if (tag.size() == 2 && tag.startsWith(QLatin1Char('h')))
        vertical = f / 16 * 16;
    else if (tag == QLatin1String("table") || tag == QLatin1String("pre"))
        vertical = f / 16 * 12;

    if (!node.style || !node.style->margin)
        return BoxEdges{vertical * b, 0, vertical * b, 0};
    BoxEdges parsed = _parseEdgeInsets(*node.style->margin);
    // A CSS margin that leaves top and bottom at zero still gets the default there. At font size
    // 16 and block spacing 1.5, "0 10px" on a paragraph becomes 12 above and below and 10 at the
    // sides.
    if (parsed.top == 0 && parsed.bottom == 0) {
        parsed.top = vertical;
        parsed.bottom = vertical;
    }
    // Block spacing scales the vertical edges; the sides stay as the CSS gives them.
    parsed.top *= b;
    parsed.bottom *= b;
    return parsed;
}

BoxEdges EpubWidgetBuilder::_getPadding(const EpubNode &node) const
{
    if (node.classes.contains(kVirtualP) || !node.style || !node.style->padding)
        return BoxEdges{};
    return _parseEdgeInsets(*node.style->padding);
}

// Reads the parts of a border value in whatever order they come: "2px solid #ccc" gives width 2
// and the colour CCCCCC. A missing, blank or "none" value gives no border; tokens that are not
// recognised are ignored.
std::optional<BoxBorderSide> EpubWidgetBuilder::_parseBorder(const std::optional<QString> &value) const
{
    if (!value || value->trimmed().isEmpty() || value->trimmed() == QLatin1String("none"))
        return std::nullopt;
    BoxBorderSide side;
    // Starts as true, so a value without a line style is still drawn.
    bool solid = true;
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    for (const QString &token : value->split(spaces, Qt::SkipEmptyParts)) {
        if (token.contains(QLatin1String("px"))) {
            bool ok = false;
            const double width = QString(token).remove(QLatin1String("px")).toDouble(&ok);
            // A width that does not parse becomes 1 instead of hiding the border.
            side.width = ok && std::isfinite(width) ? width : 1;
        } else if (token == QLatin1String("solid")) {
            solid = true;
        } else if (token == QLatin1String("none")) {
            solid = false;
        } else if (auto colour = _parseColor(token)) {
            side.color = *colour;
        }
    }
    // When none stands among other tokens, a side is still returned, with width 0.
    if (!solid)
        side.width = 0;
    // The true dark theme ignores the book's colour; the other dark themes invert it, so CCCCCC
    // becomes 333333.
    if (_context.palette.isTrueDark)
        side.color = _context.palette.border;
    else if (_context.palette.isDark)
        side.color = inverted(side.color);
    return side;
}

BoxDecoration EpubWidgetBuilder::_getDecoration(const EpubNode &node) const
{
    BoxDecoration decoration;
    // A node without a style has no decoration in any theme.
    if (!node.style)
        return decoration;
    decoration.background = _resolveBackgroundColor(node);
    decoration.leftBorder = _parseBorder(node.style->borderLeft);
    return decoration;
}

// ---------------------------------------------------------------------------
// Colours

std::optional<QColor> EpubWidgetBuilder::_parseColor(const std::optional<QString> &value)
{
    // Reads three- and six-digit hexadecimal colours and the names red, black and white.
    // Everything else gives no colour, and the callers then keep their own.
    if (!value)
        return std::nullopt;
    const QString text = value->trimmed();
    if (text.startsWith(QLatin1Char('#'))) {
        QString hex = text.mid(1);
        // The short form doubles each digit: abc becomes aabbcc.
        if (hex.size() == 3) {
            QString doubled;
            for (QChar c : hex)
                doubled += QString(2, c);
            hex = doubled;
        }
        if (hex.size() == 6) {
            bool ok = false;
            const uint rgb = hex.toUInt(&ok, 16);
            // Non-hexadecimal digits give no colour.
            if (ok)
                return QColor::fromRgba(0xFF000000u | rgb);
            return std::nullopt;
        }
    }
    if (text == QLatin1String("red"))
        return QColor::fromRgba(0xFFF44336u);
    if (text == QLatin1String("black"))
        return QColor::fromRgba(0xFF000000u);
    if (text == QLatin1String("white"))
        return QColor::fromRgba(0xFFFFFFFFu);
    return std::nullopt;
}

std::optional<QColor> EpubWidgetBuilder::_resolveCssColorForTheme(const std::optional<QString> &value) const
{
    // In the true dark theme the result is the text colour whatever the value, even when there is
    // none.
    if (_context.palette.isTrueDark)
        return _context.palette.text;
    const auto colour = _parseColor(value);
    if (!colour)
        return std::nullopt;
    return _context.palette.isDark ? inverted(*colour) : *colour;
}

std::optional<QColor> EpubWidgetBuilder::_resolveBackgroundColor(const EpubNode &node) const
{
    // This test has to come before the call below: in the true dark theme _resolveCssColorForTheme
    // answers with the text colour, and a background in that colour would hide the text.
    if (_context.palette.isTrueDark)
        return QColor::fromRgba(0x00000000u);
    if (!node.style)
        return std::nullopt;
    return _resolveCssColorForTheme(node.style->backgroundColor);
}

// The order of the colours does not matter. The result is 1 for equal luminance, and 21 for
// luminances 0 and 1, as 1.05 / 0.05. The added 0.05 also keeps the divisor from being zero.
double EpubWidgetBuilder::_contrastRatio(const QColor &a, const QColor &b)
{
    const double la = ReaderThemePalette::relativeLuminance(a);
    const double lb = ReaderThemePalette::relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// ---------------------------------------------------------------------------
// Text styles

std::optional<int> EpubWidgetBuilder::_parseFontWeight(const std::optional<QString> &value)
{
    // Any other weight, normal included, counts as unset, so the surrounding weight stays.
    if (value && (*value == QLatin1String("bold") || *value == QLatin1String("700")))
        return 700;
    return std::nullopt;
}

// Works out a node's style in two ways: a fixed compact style inside tables, which ignores the
// CSS, and otherwise the CSS values adapted to the reader settings and the palette. Members left
// unset inherit from the surrounding text.
EpubTextStyle EpubWidgetBuilder::_getTextStyle(const EpubNode &node, bool insidePre, bool insideTable,
                                               bool isHeader) const
{
    const ReaderLayoutSettings &settings = _context.settings;
    const ReaderThemePalette &palette = _context.palette;
    const QString &family = settings.fontFamily;
    const bool noFamily = family == QLatin1String("system") || family == QLatin1String("epub_default");
    EpubTextStyle style;
    if (insideTable) {
        // Table text is 0.6 of the reader's size, held between 9 and 13: 16 gives 9.6, 12 is
        // raised to 9 and 24 is cut to 13.
        style.fontSize = clampValue(settings.fontSize * 0.6, 9, 13);
        style.fontWeight = isHeader ? 700 : 400;
        style.italic = false;
        style.lineHeight = 1.15;
        style.underline = false;
        style.color = palette.text;
        if (!noFamily)
            style.fontFamily = family;
        return style;
    }
    const EpubStyle *css = node.style.get();
    // CSS sizes are resolved on a base of 16 and scaled to the reader's size: 24 at a reader size
    // of 20 becomes 30. Without a CSS size the reader's own size results.
    style.fontSize = (css && css->resolvedFontSize ? *css->resolvedFontSize : 16) * settings.fontSize / 16;

    QColor colour = palette.text;
    // The true dark theme keeps the palette's text colour and does not look at the CSS.
    if (!palette.isTrueDark && css) {
        if (auto resolved = _resolveCssColorForTheme(css->color))
            colour = *resolved;
    }
    const QColor background = _rootBackground ? *_rootBackground : palette.background;
    // A book colour too close to the background gives way to the palette's text colour. The
    // comparison uses the root background stored by _fillCaches, or the palette's if the root has
    // none.
    if (_contrastRatio(colour, background) < 2.0)
        colour = palette.text;
    style.color = colour;

    const QString lowerTag = node.tag.toLower();
    const bool monospace = (css && css->fontFamily && *css->fontFamily == QLatin1String("monospace")) ||
                           isMonospaceTag(lowerTag);
    // Monospace goes before the reader's choice of font, so code stays recognisable. Then
    // epub_default takes the book's family, system leaves the family unset, and another setting is
    // itself the family name.
    if (monospace)
        style.fontFamily = QStringLiteral("monospace");
    else if (family == QLatin1String("epub_default"))
        style.fontFamily = css ? css->fontFamily : std::nullopt;
    else if (family != QLatin1String("system"))
        style.fontFamily = family;

    // The tint sets code apart within a line; inside a code block the box already paints a
    // background.
    if (monospace && !insidePre)
        style.background = _context.darkAppTheme ? QColor(255, 255, 255, int(0.12 * 255 + 0.5))
                                                 : QColor(0, 0, 0, int(0.06 * 255 + 0.5));

    style.fontWeight = _parseFontWeight(css ? css->fontWeight : std::nullopt);
    style.italic = css && css->fontStyle && *css->fontStyle == QLatin1String("italic");
    // Other decorations leave the member unset, which differs from none: none switches an
    // inherited underline off.
    if (css && css->textDecoration) {
        if (*css->textDecoration == QLatin1String("underline"))
            style.underline = true;
        else if (*css->textDecoration == QLatin1String("none"))
            style.underline = false;
    }
    style.lineHeight = settings.lineSpacing;
    return style;
}

// Lays a second set of CSS values over the node's own style. Values that custom leaves out keep
// the result of _getTextStyle, and inside a table the compact style is returned untouched.
EpubTextStyle EpubWidgetBuilder::_getCustomTextStyle(const EpubNode &node, const std::optional<EpubStyle> &custom,
                                                     bool insideTable, bool isHeader) const
{
    EpubTextStyle style = _getTextStyle(node, false, insideTable, isHeader);
    if (insideTable || !custom)
        return style;
    const QString &family = _context.settings.fontFamily;
    if (family == QLatin1String("epub_default")) {
        if (custom->fontFamily)
            style.fontFamily = custom->fontFamily;
    } else if (family != QLatin1String("system")) {
        style.fontFamily = family;
    }
    if (custom->resolvedFontSize)
        style.fontSize = *custom->resolvedFontSize * _context.settings.fontSize / 16;
    if (auto weight = _parseFontWeight(custom->fontWeight))
        style.fontWeight = weight;
    // Custom CSS can switch italics on here; another value leaves the node's setting as it is.
    if (custom->fontStyle && *custom->fontStyle == QLatin1String("italic"))
        style.italic = true;
    if (auto colour = _parseColor(custom->color))
        style.color = *colour;
    return style;
}

// Inside a table the place decides: header cells are centred, others start at the left. Elsewhere
// the reader's setting goes before the book's, unless it is "default". Values that are not
// recognised give left alignment.
Qt::Alignment EpubWidgetBuilder::_getTextAlign(const EpubNode &node, bool insideTable, bool isHeader) const
{
    if (insideTable)
        return isHeader ? Qt::AlignHCenter : Qt::AlignLeft;
    QString value = _context.settings.textAlign;
    if (value == QLatin1String("default"))
        value = node.style && node.style->textAlign ? *node.style->textAlign : QStringLiteral("left");
    if (value == QLatin1String("center"))
        return Qt::AlignHCenter;
    if (value == QLatin1String("right"))
        return Qt::AlignRight;
    if (value == QLatin1String("justify"))
        return Qt::AlignJustify;
    return Qt::AlignLeft;
}

// Looks for kana, because Han characters are shared with Chinese and would not tell the two apart.
bool EpubWidgetBuilder::_detectIsJapanese(const EpubNode &node)
{
    int visited = 0;
    // The walk has three answers: true for kana found, false to give up, and no value to go on
    // with the next sibling. A plain bool could not separate the last two.
    std::function<std::optional<bool>(const EpubNode &)> walk = [&](const EpubNode &n) -> std::optional<bool> {
        if (n.isText() && n.text && !n.text->isEmpty()) {
            // Limits the cost for long chapters: 100 non-empty text nodes are examined, and the
            // next one ends the search with false.
            if (++visited > 100)
                return false;
            if (std::any_of(n.text->begin(), n.text->end(), isKana))
                return true;
        }
        for (const EpubNode &child : n.children) {
            if (auto answer = walk(child))
                return answer;
        }
        return std::nullopt;
    };
    return walk(node).value_or(false);
}

// Maps a CSS family to one Qt can use and remembers the answer, which saves repeated font database
// queries. The book's embedded fonts come first, then the generic names; another name is passed
// through as it is.
QString EpubWidgetBuilder::_familyFor(const QString &cssFamily) const
{
    const auto cached = _familyCache.constFind(cssFamily);
    if (cached != _familyCache.constEnd())
        return cached.value();
    QString family = _context.fontFamilies.value(cssFamily);
    if (family.isEmpty()) {
        // Qt does not resolve CSS generic names given as a family; ask the
        // font database for the face the style hint picks.
        const QString lower = cssFamily.toLower();
        if (lower == QLatin1String("monospace") || lower == QLatin1String("serif") ||
            lower == QLatin1String("sans-serif")) {
            QFont probe(cssFamily);
            probe.setStyleHint(lower == QLatin1String("monospace") ? QFont::Monospace
                               : lower == QLatin1String("serif")   ? QFont::Serif
                                                                   : QFont::SansSerif);
            probe.setFixedPitch(lower == QLatin1String("monospace"));
            // QFontInfo reports the family that was really matched, not the one asked for.
            family = QFontInfo(probe).family();
            // The match can still be a proportional face, which would break the alignment of code,
            // so the system's fixed font takes over.
            if (lower == QLatin1String("monospace") && !QFontInfo(probe).fixedPitch())
                family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        } else {
            family = cssFamily;
        }
    }
    _familyCache.insert(cssFamily, family);
    return family;
}

// Turns a text style into a Qt format. Unset weight, underline and background are left out of the
// format instead of being written as defaults, so the surrounding text can supply them.
QTextCharFormat EpubWidgetBuilder::_charFormat(const EpubTextStyle &style) const
{
    QTextCharFormat format;
    QStringList families;
    if (style.fontFamily && !style.fontFamily->isEmpty())
        families << _familyFor(*style.fontFamily);
    // Han characters take Japanese glyph forms: the Japanese CJK family comes
    // before the other CJK families.
    QStringList fallback = _context.fallbackFamilies;
    const QString japanese = QStringLiteral("Noto Sans CJK JP");
    if (fallback.removeAll(japanese) > 0) {
        // Searched after the removal, so the position fits the shortened list. The families A,
        // Noto Sans CJK SC, Noto Sans CJK JP become A, JP, SC. If no other CJK family is there,
        // the Japanese one goes to the end.
        const qsizetype firstCjk = std::find_if(fallback.begin(), fallback.end(),
                                                [](const QString &f) { return f.contains(QLatin1String("CJK")); }) -
                                   fallback.begin();
        fallback.insert(firstCjk, japanese);
    }
    families << fallback;
    format.setFontFamilies(families);
    // Converts pixels at 96 per inch to points: 16 becomes 12. The lower limit of 1 is there
    // because Qt needs a point size above zero.
    format.setFontPointSize(std::max<qreal>(1, style.fontSize) * 72.0 / 96.0);
    if (style.fontWeight)
        format.setFontWeight(*style.fontWeight);
    format.setFontItalic(style.italic);
    if (style.underline)
        format.setFontUnderline(*style.underline);
    format.setForeground(style.color);
    if (style.background)
        format.setBackground(*style.background);
    return format;
}

// ---------------------------------------------------------------------------
// Selection and marks

std::optional<Highlight> EpubWidgetBuilder::_selectionMarkFor(const QString &nodeId) const
{
    // Cuts the selection down to the part inside one block. From offset 5 in block 3 to offset 2
    // in block 5, block 3 is marked from 5 to its end, block 4 as a whole and block 5 from 0 to 2.
    const SelectionState &selection = _options.selectionState;
    if (nodeId.isEmpty() || !selection.hasBothEnds())
        return std::nullopt;
    const SelectionPosition *first = &*selection.start;
    const SelectionPosition *last = &*selection.end;
    const int order = compareNodeIds(first->nodeId, last->nodeId);
    // A selection dragged backwards has its end before its start; from here on first and last are
    // in reading order.
    if (order > 0 || (order == 0 && last->offset < first->offset))
        std::swap(first, last);
    if (compareNodeIds(nodeId, first->nodeId) < 0 || compareNodeIds(nodeId, last->nodeId) > 0)
        return std::nullopt;
    const int start = nodeId == first->nodeId ? first->offset : 0;
    const int end = nodeId == last->nodeId ? last->offset : kSelectionToEnd;
    // Leaves out blocks the selection merely touches, for example a last block with end offset 0.
    if (start >= end)
        return std::nullopt;
    Highlight mark;
    mark.id = QStringLiteral("-1");
    // The node ids name the ends of the whole selection, while the offsets belong to this block.
    mark.startNodeId = first->nodeId;
    mark.endNodeId = last->nodeId;
    mark.startOffset = start;
    mark.endOffset = end;
    mark.color = _context.darkAppTheme ? 0x8064B5F6u : 0x4D2196F3u;
    return mark;
}

// ---------------------------------------------------------------------------
// Pictures

std::optional<QString> EpubWidgetBuilder::_imageSource(const EpubNode &node)
{
    // The first attribute present wins, in this order, even if its value is empty.
    for (const char *name : {"src", "href", "xlink:href"}) {
        const auto it = node.attributes.constFind(QLatin1String(name));
        if (it != node.attributes.constEnd())
            return it.value();
    }
    return std::nullopt;
}

QString EpubWidgetBuilder::_resolvePath(const QString &source) const
{
    return EpubPaths::join(_chapterFolder, source);
}

// Tests the source as written and the resolved path, each without query and fragment and without
// regard to case, so "cover.SVG?x=1" counts as SVG.
bool EpubWidgetBuilder::_isSvgImageSource(const QString &source, const QString &resolvedPath)
{
    for (const QString &text : {source, resolvedPath}) {
        QString cut = text;
        const qsizetype query = cut.indexOf(QLatin1Char('?'));
        if (query >= 0)
            cut.truncate(query);
        const qsizetype fragment = cut.indexOf(QLatin1Char('#'));
        if (fragment >= 0)
            cut.truncate(fragment);
        if (cut.toLower().endsWith(QLatin1String(".svg")))
            return true;
    }
    return false;
}

std::optional<QSizeF> EpubWidgetBuilder::_parseViewBoxSize(const std::optional<QString> &text)
{
    // Takes four finite numbers separated by blanks or commas; "0 0 600 800" gives 600 by 800. The
    // first two must parse although they are not used.
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    const QStringList parts = text->trimmed().split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    std::vector<double> numbers;
    for (const QString &part : parts) {
        bool ok = false;
        const double n = part.toDouble(&ok);
        if (!ok || !std::isfinite(n))
            return std::nullopt;
        numbers.push_back(n);
    }
    return QSizeF(numbers[2], numbers[3]);
}

// Searches depth first in document order and returns a pointer into the given tree, or null.
const EpubNode *EpubWidgetBuilder::_findFirstSvgImageNode(const EpubNode &node)
{
    for (const EpubNode &child : node.children) {
        if (isImageTag(child.tag))
            return &child;
        if (const EpubNode *found = _findFirstSvgImageNode(child))
            return found;
    }
    return nullptr;
}

// Reduces an svg that wraps a picture to a plain image node, so that it can be built like any
// other picture. The size is put together from the svg, its viewBox and the picture's own
// attributes.
std::optional<EpubNode> EpubWidgetBuilder::_svgWrapperImageNode(const EpubNode &svg)
{
    const EpubNode *picture = _findFirstSvgImageNode(svg);
    if (!picture)
        return std::nullopt;
    QMap<QString, QString> attributes = picture->attributes;
    const QString svgWidth = svg.attributes.value(QStringLiteral("width"));
    const QString svgHeight = svg.attributes.value(QStringLiteral("height"));
    std::optional<QString> viewBoxText;
    // Both spellings of the attribute are accepted; the lower-case one is looked up first.
    if (svg.attributes.contains(QStringLiteral("viewbox")))
        viewBoxText = svg.attributes.value(QStringLiteral("viewbox"));
    else if (svg.attributes.contains(QStringLiteral("viewBox")))
        viewBoxText = svg.attributes.value(QStringLiteral("viewBox"));
    const std::optional<QSizeF> viewBox = _parseViewBoxSize(viewBoxText);

    // An absolute svg size replaces the picture's. With a percentage, the picture's own absolute
    // size stays, else the viewBox value is used, else the percentage. Without an svg size, the
    // viewBox fills in if the picture has none. For example, a width of 100% on both with a
    // viewBox 600 wide gives "600.0".
    auto merge = [&](const QString &name, const QString &svgValue, std::optional<qreal> viewBoxValue) {
        if (!svgValue.isEmpty()) {
            if (!svgValue.trimmed().endsWith(QLatin1Char('%'))) {
                attributes[name] = svgValue;
                return;
            }
            const QString own = picture->attributes.value(name);
            if (!own.isEmpty() && !own.trimmed().endsWith(QLatin1Char('%')))
                return;
            if (viewBoxValue) {
                QString decimal = QString::number(*viewBoxValue, 'g', 15);
                if (!decimal.contains(QLatin1Char('.')) && !decimal.contains(QLatin1Char('e')))
                    decimal += QLatin1String(".0");
                attributes[name] = decimal;
            } else {
                attributes[name] = svgValue;
            }
            return;
        }
        if (viewBoxValue && !attributes.contains(name)) {
            QString decimal = QString::number(*viewBoxValue, 'g', 15);
            if (!decimal.contains(QLatin1Char('.')) && !decimal.contains(QLatin1Char('e')))
                decimal += QLatin1String(".0");
            attributes[name] = decimal;
        }
    };
    merge(QStringLiteral("width"), svgWidth, viewBox ? std::optional<qreal>(viewBox->width()) : std::nullopt);
    merge(QStringLiteral("height"), svgHeight, viewBox ? std::optional<qreal>(viewBox->height()) : std::nullopt);
    // An empty value would still count as present in the contains() checks of _buildImage, so it
    // is removed. erase() returns the next iterator, hence no increment in that branch.
    for (auto it = attributes.begin(); it != attributes.end();) {
        if (it.value().isEmpty())
            it = attributes.erase(it);
        else
            ++it;
    }
    EpubNode image;
    image.tag = QStringLiteral("image");
    image.attributes = attributes;
    image.style = picture->style ? picture->style : svg.style;
    return image;
}

std::unique_ptr<LayoutBox> EpubWidgetBuilder::_buildSvg(const EpubNode &node, bool insideTable)
{
    const std::optional<EpubNode> image = _svgWrapperImageNode(node);
    // An svg without a picture inside gives an empty box.
    if (!image)
        return std::make_unique<ColumnBox>();
    return _buildImage(*image, insideTable);
}

std::unique_ptr<LayoutBox> EpubWidgetBuilder::_buildImage(const EpubNode &node, bool insideTable,
                                                          std::optional<qreal> maxContentHeight)
{
    const std::optional<QString> source = _imageSource(node);
    // No source at all gives an empty box; a source whose file cannot be read gives a visible
    // placeholder further down.
    if (!source)
        return std::make_unique<ColumnBox>();
    const QString path = _resolvePath(*source);
    const std::optional<QByteArray> bytes = _resources ? _resources->getFileAsBytes(path) : std::nullopt;
    const QColor iconColour = _context.palette.secondaryText.isValid() ? _context.palette.secondaryText
                                                                        : _context.palette.text;
    if (!bytes)
        return std::make_unique<PlaceholderBox>(iconColour);

    const EpubStyle *css = node.style.get();
    const qreal f = css && css->resolvedFontSize ? *css->resolvedFontSize : 16;
    // The CSS value goes before the attribute. An em in CSS is measured by the node's own font
    // size, while one in an attribute uses 16.
    auto dimension = [&](const std::optional<QString> &cssValue, const QString &attribute) {
        auto value = resolveCssAbsoluteDimension(cssValue, f);
        if (!value && node.attributes.contains(attribute))
            value = resolveCssAbsoluteDimension(node.attributes.value(attribute), 16);
        return value;
    };
    auto percent = [&](const std::optional<QString> &cssValue, const QString &attribute) {
        auto value = resolveCssPercentDimension(cssValue);
        if (!value && node.attributes.contains(attribute))
            value = resolveCssPercentDimension(node.attributes.value(attribute));
        return value;
    };
    std::optional<qreal> width = dimension(css ? css->width : std::nullopt, QStringLiteral("width"));
    std::optional<qreal> height = dimension(css ? css->height : std::nullopt, QStringLiteral("height"));
    const std::optional<qreal> percentWidth = percent(css ? css->width : std::nullopt, QStringLiteral("width"));
    const std::optional<qreal> percentHeight = percent(css ? css->height : std::nullopt, QStringLiteral("height"));
    const std::optional<qreal> maxWidth = css ? resolveCssAbsoluteDimension(css->maxWidth, f) : std::nullopt;
    const std::optional<qreal> maxHeight = css ? resolveCssAbsoluteDimension(css->maxHeight, f) : std::nullopt;

    // The height a picture may take, at least 100 so that it stays visible on a small page.
    // Without a page height, a screen of 800 with vertical padding 20 leaves 800 - 40 - 120 = 640.
    const qreal available = maxContentHeight
                                ? std::max<qreal>(*maxContentHeight - 40, 100)
                                : std::max<qreal>(_context.screenSize.height() - 2 * _context.settings.verticalPadding - 120, 100);
    PictureConstraints constraints;
    if (insideTable) {
        // Pictures in tables are held to 120 each way, so that one picture cannot push the other
        // columns aside.
        constraints.maxWidth = maxWidth ? clampValue(*maxWidth, 0, 120) : 120;
        constraints.maxHeight = maxHeight ? clampValue(*maxHeight, 0, 120) : 120;
        if (width)
            width = clampValue(*width, 0, 120);
        if (height)
            height = clampValue(*height, 0, 120);
    } else {
        constraints.maxWidth = maxWidth ? *maxWidth : PictureConstraints::unbounded;
        constraints.maxHeight = maxHeight ? clampValue(*maxHeight, 0, available) : available;
        // A stated height is cut to the available one, since a taller picture would not fit the
        // page.
        if (height)
            height = clampValue(*height, 0, available);
    }
    const PictureFit fit = (width || height || percentWidth || percentHeight) ? PictureFit::contain
                                                                               : PictureFit::scaleDown;
    const bool trueDark = _context.palette.isTrueDark;
    if (_isSvgImageSource(*source, path)) {
        EpubSvgImageSpec spec;
        spec.bytes = *bytes;
        spec.source = path;
        spec.width = width;
        spec.height = height;
        spec.fit = fit;
        spec.constraints = constraints;
        spec.percentageWidth = percentWidth;
        spec.trueDark = trueDark;
        spec.placeholderColor = iconColour;
        spec.screenWidth = _context.screenSize.width();
        spec.horizontalPadding = _context.settings.horizontalPadding;
        return std::make_unique<EpubSvgImageBox>(std::move(spec));
    }
    EpubImageSpec spec;
    spec.bytes = *bytes;
    // The namespace keeps equal paths from different archives apart in the image cache.
    spec.cacheKey = (_resources ? _resources->cacheNamespace() : QString()) + QLatin1String("::") + path;
    spec.source = path;
    spec.width = width;
    spec.height = height;
    spec.fit = fit;
    spec.constraints = constraints;
    spec.percentageWidth = percentWidth;
    spec.tappable = _options.imageTapEnabled;
    spec.insideTable = insideTable;
    spec.trueDark = trueDark;
    spec.placeholderColor = iconColour;
    spec.screenWidth = _context.screenSize.width();
    spec.horizontalPadding = _context.settings.horizontalPadding;
    return std::make_unique<EpubImageBox>(std::move(spec));
}

// Decides by the sizes stated in CSS or attributes; the picture file is not opened. The answer is
// stored under the resolved path, because the same nodes are asked again while margins and blocks
// are worked out.
bool EpubWidgetBuilder::_isImageOpenable(const EpubNode &node) const
{
    if (!isImageTag(node.tag))
        return false;
    const std::optional<QString> source = _imageSource(node);
    if (!source)
        return false;
    const QString path = _resolvePath(*source);
    const auto cached = _openableCache.constFind(path);
    if (cached != _openableCache.constEnd())
        return cached.value();
    const EpubStyle *css = node.style.get();
    const qreal f = css && css->resolvedFontSize ? *css->resolvedFontSize : 16;
    auto dimension = [&](const std::optional<QString> &cssValue, const QString &attribute) {
        auto value = resolveCssAbsoluteDimension(cssValue, f);
        if (!value && node.attributes.contains(attribute))
            value = resolveCssAbsoluteDimension(node.attributes.value(attribute), 16);
        return value;
    };
    const auto width = dimension(css ? css->width : std::nullopt, QStringLiteral("width"));
    const auto height = dimension(css ? css->height : std::nullopt, QStringLiteral("height"));
    // Both sizes must be stated and reach 200: 200 by 200 qualifies, 600 by 150 or a missing
    // height does not.
    const bool openable = width && height && *width >= 200 && *height >= 200;
    _openableCache.insert(path, openable);
    return openable;
}

// Includes the node itself, so it can be asked of a picture as well as of a block around one.
bool EpubWidgetBuilder::_containsOpenableImage(const EpubNode &node) const
{
    if (_isImageOpenable(node))
        return true;
    return std::any_of(node.children.begin(), node.children.end(),
                       [this](const EpubNode &child) { return _containsOpenableImage(child); });
}

// Blank text does not count, so a node that holds nothing but spaces or line breaks between its
// children is not taken for a paragraph.
bool EpubWidgetBuilder::_hasTextContent(const EpubNode &node)
{
    if (node.isText() && node.text && !node.text->trimmed().isEmpty())
        return true;
    return std::any_of(node.children.begin(), node.children.end(),
                       [](const EpubNode &child) { return _hasTextContent(child); });
}
