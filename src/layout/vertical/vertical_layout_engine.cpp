/*
 * Turns a chapter's node tree into a flat list of vertical text units and gives each one a page
 * and a rectangle, with columns running from right to left. layoutChapter drives it: _extractUnits
 * walks the tree in reading order, _processAlphanumericRuns merges neighbouring letters and
 * digits, and _computeLayout places the result. decodeImages fills the picture records
 * asynchronously and stores the pixels in _imageCache, where a later layoutChapter finds the real
 * sizes. Both build cache keys from _cacheNamespace, which layoutChapter sets, so a layout has to
 * come before the decoding.
 */
#include "layout/vertical/vertical_layout_engine.h"

#include "core/utils/log_categories.h"
#include "epub/images/epub_image_decoder.h"
#include "epub/archive_resource_manager.h"
#include "epub/css_resolver.h"
#include "epub/epub_node.h"
#include "epub/epub_paths.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QRegularExpression>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

// A chapter holds one unit per character: what is not needed by every
// character lives elsewhere (the picture record, shared strings).
static_assert(sizeof(VerticalTextUnit) <= 128, "keep the per-character unit small");

namespace {

// At most one unit per UTF-16 unit of text, plus one per element (images,
// placeholders, line breaks): reserving that keeps the list from moving its
// units while it grows.
size_t unitCapacityFor(const EpubNode &root)
{
    size_t count = 0;
    std::vector<const EpubNode *> stack{&root};
    while (!stack.empty()) {
        const EpubNode *node = stack.back();
        stack.pop_back();
        // Text is counted in UTF-16 units although a surrogate pair makes one unit and control
        // characters make none, so the total can be too high but not too low.
        count += 1 + (node->text ? size_t(node->text->size()) : 0);
        for (const EpubNode &child : node->children)
            stack.push_back(&child);
    }
    return count;
}

// Tags are compared with these after lowerTag, so they have to stay in lower case. kLineBreak is
// also the text of the units made for line breaks, which therefore share one string buffer.
const QString kText = QStringLiteral("text");
const QString kRuby = QStringLiteral("ruby");
const QString kRt = QStringLiteral("rt");
const QString kRp = QStringLiteral("rp");
const QString kPre = QStringLiteral("pre");
const QString kTable = QStringLiteral("table");
const QString kSvg = QStringLiteral("svg");
const QString kImg = QStringLiteral("img");
const QString kImage = QStringLiteral("image");
const QString kBr = QStringLiteral("br");
const QString kLineBreak = QStringLiteral("\n");

// Marks a column may not end with.
bool isOpeningMark(QChar c)
{
    switch (c.unicode()) {
    case 0x300C: case 0x300E: case 0xFF08: case 0x3010: case 0xFF5B:
    case 0x3008: case 0x300A: case 0x0028: case 0x005B: case 0x007B:
        return true;
    default:
        return false;
    }
}

// Marks a column may not begin with: punctuation, small kana, closing
// brackets, the prolonged sound mark and iteration marks.
bool isNoStartMark(QChar c)
{
    switch (c.unicode()) {
    case 0x3002: case 0x3001: case 0xFF0E: case 0xFF0C: case 0x002E: case 0x002C:
    case 0x3063: case 0x3083: case 0x3085: case 0x3087: case 0x308E:
    case 0x3041: case 0x3043: case 0x3045: case 0x3047: case 0x3049:
    case 0x30C3: case 0x30E3: case 0x30E5: case 0x30E7: case 0x30EE:
    case 0x30A1: case 0x30A3: case 0x30A5: case 0x30A7: case 0x30A9:
    case 0x300D: case 0x300F: case 0xFF09: case 0x3011: case 0xFF5D:
    case 0x3009: case 0x300B: case 0x0029: case 0x005D: case 0x007D:
    case 0x30FC: case 0x3005: case 0x30FD: case 0x30FE: case 0x309D: case 0x309E:
        return true;
    default:
        return false;
    }
}

// These characters get no unit, yet they still count in the offsets of the text after them. A
// plain space is not among them and takes a place in the column like a character.
bool isSkippedControl(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t');
}

// True for an empty text as well. The ideographic space U+3000 is not treated as whitespace here,
// so a text made of it is still laid out.
bool isLayoutWhitespaceOnly(const QString &text)
{
    for (QChar c : text) {
        if (c != QLatin1Char(' ') && !isSkippedControl(c))
            return false;
    }
    return true;
}

// Length in UTF-16 units of the code point starting at i: 2 for a complete
// surrogate pair, else 1 (a lone surrogate stays a unit of its own).
int codePointLength(const QString &text, qsizetype i)
{
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return 2;
    return 1;
}

// The name has to match in case too, and an attribute that is present but empty gives an empty
// string, not nullopt.
std::optional<QString> attribute(const EpubNode &node, const QString &name)
{
    const auto it = node.attributes.constFind(name);
    if (it == node.attributes.constEnd())
        return std::nullopt;
    return *it;
}

// Gives nullopt both when the node has no style and when its style leaves the property unset, so
// callers can fall back to the attribute in either case.
std::optional<QString> styleValue(const EpubNode &node, std::optional<QString> EpubStyle::*member)
{
    if (!node.style)
        return std::nullopt;
    return (*node.style).*member;
}

QString lowerTag(const EpubNode &node)
{
    return node.tag.toLower();
}

// A number as decimal text that reads back as a number with a fraction
// ("600.0", "600.25"), like the view box sizes it comes from.
QString decimalText(double value)
{
    if (value == std::floor(value))
        return QString::number(value, 'f', 1);
    return QString::number(value, 'g', 15);
}

bool isImageTag(const QString &tag)
{
    return tag == kImg || tag == kImage;
}

} // namespace

// The cache sits behind a shared pointer so that a running decode can hold a weak one and notice
// when the engine is gone.
VerticalLayoutEngine::VerticalLayoutEngine()
    : _imageCache(std::make_shared<QHash<QString, QImage>>())
{
}

VerticalLayoutEngine::~VerticalLayoutEngine() = default;

// ---------------------------------------------------------------------------
// Entry point and page queries

int VerticalLayoutEngine::layoutChapter(const QString &chapterPath, UnitList &units,
                                        const ArchiveResourceManager &archive, const EpubNode &root,
                                        double lineHeight, double fontSize, double pageHeight, double pageWidth,
                                        double columnAllowance)
{
    units.clear();
    units.reserve(unitCapacityFor(root));
    // Has to be set before the extraction, because _createImageUnit already looks pictures up
    // under this namespace. decodeImages uses it afterwards for the same keys.
    _cacheNamespace = archive.cacheNamespace();
    // The context points into the caller's archive and list and is dropped when this call returns.
    // It also holds the node id strings shared by the units of this chapter.
    _ExtractContext context;
    context.chapterPath = chapterPath;
    context.baseDir = EpubPaths::dirName(chapterPath);
    context.archive = &archive;
    context.units = &units;
    _extractUnits(context, root);
    // A chapter without units still counts as one blank page.
    if (units.empty())
        return 1;
    // Merging has to come before placing, since a merged run gets one rectangle and is kept whole
    // within a column.
    _processAlphanumericRuns(units);
    return _computeLayout(units, lineHeight, fontSize, pageHeight, pageWidth, columnAllowance);
}

// The units are copied, but a copied picture unit points to the same image record, so a decode
// that finishes later shows up in the copy too.
VerticalLayoutEngine::UnitList VerticalLayoutEngine::getUnitsForPage(const UnitList &units, int page)
{
    UnitList out;
    for (const VerticalTextUnit &unit : units) {
        if (unit.pageIndex == page)
            out.push_back(unit);
    }
    return out;
}

// The list is in reading order, so the first match is where the page begins. A page number without
// units gives nullopt.
std::optional<QString> VerticalLayoutEngine::getFirstNodeIdOnPage(const UnitList &units, int page)
{
    for (const VerticalTextUnit &unit : units) {
        if (unit.pageIndex == page)
            return unit.nodeId;
    }
    return std::nullopt;
}

// Looks for the exact offset first, then for the first later unit of the same node. The second
// pass is needed because some offsets have no unit: with a line feed at offset 5, asking for 5
// gives the page of the unit at 6. An offset beyond the node's last unit gives nullopt.
std::optional<int> VerticalLayoutEngine::findPageForPosition(const UnitList &units, const QString &nodeId,
                                                             int offset)
{
    for (const VerticalTextUnit &unit : units) {
        if (unit.nodeId == nodeId && unit.offset == offset)
            return unit.pageIndex;
    }
    for (const VerticalTextUnit &unit : units) {
        if (unit.nodeId == nodeId && unit.offset >= offset)
            return unit.pageIndex;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Extraction

VerticalTextUnit VerticalLayoutEngine::_newUnit(const QString &nodeId, int offset, QString text)
{
    // The index is provisional: it counts units as they are made, and _processAlphanumericRuns
    // renumbers them once runs are merged.
    VerticalTextUnit unit;
    unit.index = _unitCounter++;
    unit.nodeId = nodeId;
    unit.offset = offset;
    unit.text = std::move(text);
    return unit;
}

// Returns one implicitly shared string per distinct character, so a character that occurs
// thousands of times in a chapter takes one buffer instead of thousands.
QString VerticalLayoutEngine::_sharedCharacter(QStringView character)
{
    // Far above the few thousand characters of a long novel.
    constexpr qsizetype kMaxSharedCharacters = 20000;
    if (character.size() > 2 || character.isEmpty())
        return character.toString();
    // A view of two units has to be a surrogate pair, as codePointLength makes sure. U+20BB7, for
    // example, gets the key 0x80020BB7, while a single unit's key stays at or below 0xFFFF.
    const char32_t key = character.size() == 2
        ? QChar::surrogateToUcs4(character.at(0), character.at(1)) | 0x80000000u // never a lone unit's key
        : char32_t(character.at(0).unicode());
    const auto found = _sharedCharacters.constFind(key);
    if (found != _sharedCharacters.constEnd())
        return *found;
    // Clearing is harmless to units already made: they hold their own reference to the string.
    // Later units just start sharing a new one.
    if (_sharedCharacters.size() > kMaxSharedCharacters)
        _sharedCharacters.clear();
    return *_sharedCharacters.insert(key, character.toString());
}

void VerticalLayoutEngine::_extractUnits(const _ExtractContext &context, const EpubNode &root)
{
    _unitCounter = 0;
    _walkNode(context, root, std::nullopt);
}

// Walks the tree depth first, so units come out in document order. The tag picks the case:
// readings are dropped, some elements become a single unit, text becomes characters, and the
// remaining elements are passed through to their children.
void VerticalLayoutEngine::_walkNode(const _ExtractContext &context, const EpubNode &node,
                                     std::optional<int> inheritedIndex)
{
    const QString tag = lowerTag(node);
    if (tag == kRt || tag == kRp)
        return;

    // Units are named after the nearest enclosing node that has a logical index, so text inside
    // inline elements without one belongs to the paragraph around it.
    const std::optional<int> index = node.logicalIndex ? node.logicalIndex : inheritedIndex;
    UnitList &units = *context.units;

    if (tag == kRuby) {
        _processRuby(context, node, index);
        return;
    }
    // Preformatted text and tables are not flowed. One unit with empty text stands in for the
    // whole element, and its children are not visited.
    if (tag == kPre || tag == kTable) {
        VerticalTextUnit unit = _newUnit(_sharedNodeId(context, index), node.textStartOffset.value_or(0), QString());
        unit.isParagraphStart = true;
        unit.isParagraphEnd = true;
        units.push_back(std::move(unit));
        return;
    }
    if (tag == kText) {
        // Without this, the spaces and line feeds between two elements in the source would become
        // units of their own and take up room in a column.
        if (!node.text || node.text->isEmpty() || isLayoutWhitespaceOnly(*node.text))
            return;
        const QString &text = *node.text;
        const QString nodeId = _sharedNodeId(context, index);
        // Offsets count UTF-16 units of the source, skipped characters included. With a start of
        // 10, the text "a", line feed, "b" gives units at 10 and 12, and a surrogate pair moves
        // the offset on by two.
        const int start = node.textStartOffset.value_or(0);
        for (qsizetype i = 0; i < text.size();) {
            const int length = codePointLength(text, i);
            if (!isSkippedControl(text.at(i)))
                units.push_back(_newUnit(nodeId, start + int(i), _sharedCharacter(QStringView(text).mid(i, length))));
            i += length;
        }
        return;
    }
    if (tag == kSvg) {
        // An svg outside ruby stands for the image it wraps, with the svg's
        // size and cover-ness carried over.
        const std::optional<EpubNode> image = _syntheticImageFromSvg(node);
        if (image)
            _walkNode(context, *image, index);
        return;
    }
    if (isImageTag(tag)) {
        std::optional<VerticalTextUnit> unit =
            _createImageUnit(node, context.baseDir, _sharedNodeId(context, index), *context.archive, 0, true);
        if (unit)
            units.push_back(std::move(*unit));
        return;
    }
    if (tag == kBr) {
        // The break closes the paragraph before it, while the break unit itself carries neither
        // paragraph flag. At the very start of a chapter there is nothing to close.
        if (!units.empty())
            units.back().isParagraphEnd = true;
        units.push_back(_newUnit(_sharedNodeId(context, index), node.textStartOffset.value_or(0), kLineBreak));
        return;
    }

    // Remembering the size finds the units this element produced. If it was 5 before the children
    // and is 9 after, a block element marks unit 5 as its start and unit 8 as its end. A block
    // that produced nothing must not mark its neighbours.
    const size_t before = units.size();
    for (const EpubNode &child : node.children)
        _walkNode(context, child, index);
    if (units.size() > before && node.isBlockElement()) {
        units[before].isParagraphStart = true;
        units.back().isParagraphEnd = true;
    }
}

// Chapter "a.xhtml" and index 3 give "a.xhtml_3". A missing index gives the same id as index 0.
QString VerticalLayoutEngine::_nodeIdFor(const QString &chapterPath, std::optional<int> paragraphIndex)
{
    return chapterPath + QLatin1Char('_') + QString::number(paragraphIndex.value_or(0));
}

QString VerticalLayoutEngine::_sharedNodeId(const _ExtractContext &context, std::optional<int> paragraphIndex)
{
    // Slot 0 holds the id of units without an index; a negative index (never
    // made by the parser) is not shared.
    const int slot = paragraphIndex ? *paragraphIndex + 1 : 0;
    if (slot < 0)
        return _nodeIdFor(context.chapterPath, paragraphIndex);
    // The table grows on demand to the highest index met so far, and ids are filled in at first
    // use. The slots in between stay null strings, which is how an unused slot is recognised
    // below.
    if (size_t(slot) >= context.nodeIds.size())
        context.nodeIds.resize(size_t(slot) + 1);
    QString &id = context.nodeIds[size_t(slot)];
    if (id.isNull())
        id = _nodeIdFor(context.chapterPath, paragraphIndex);
    return id;
}

// Splits the children into pairs, each closed by a reading, then emits the base characters in
// order. The text of the reading is not kept: the units hold the base alone. Base nodes after the
// last reading form a final pair.
void VerticalLayoutEngine::_processRuby(const _ExtractContext &context, const EpubNode &ruby,
                                        std::optional<int> paragraphIndex)
{
    std::vector<_RubyPairData> pairs;
    _RubyPairData current;
    for (const EpubNode &child : ruby.children) {
        const QString tag = lowerTag(child);
        if (tag == kRp)
            continue;
        if (tag == kRt) {
            pairs.push_back(std::move(current));
            // The moved-from value has to be replaced by a fresh one before the next base is
            // collected. Two readings in a row give a pair without base nodes, which emits
            // nothing.
            current = _RubyPairData();
            continue;
        }
        current.baseNodes.push_back(&child);
    }
    if (!current.baseNodes.empty())
        pairs.push_back(std::move(current));

    UnitList &units = *context.units;
    for (const _RubyPairData &pair : pairs) {
        std::vector<_RubyBaseUnit> items;
        for (const EpubNode *base : pair.baseNodes)
            _collectRubyBase(*base, paragraphIndex, items);
        for (const _RubyBaseUnit &item : items) {
            // The id is taken per item, not once for the ruby, because a nested element may have
            // brought its own paragraph index.
            const QString nodeId = _sharedNodeId(context, item.paragraphIndex);
            if (item.imageNode) {
                std::optional<VerticalTextUnit> unit = _createImageUnit(
                    *item.imageNode, context.baseDir, nodeId, *context.archive, item.offset.value_or(0), false);
                if (unit)
                    units.push_back(std::move(*unit));
                continue;
            }
            // Unlike in _walkNode, a base text made of spaces alone is not dropped; line feeds,
            // carriage returns and tabs are filtered here, one character at a time.
            const QString text = item.text.value_or(QString());
            if (text.isEmpty() || (text.size() == 1 && isSkippedControl(text.at(0))))
                continue;
            units.push_back(_newUnit(nodeId, item.offset.value_or(0), _sharedCharacter(text)));
        }
    }
}

// Flattens a base node into characters and images, in document order, by recursion. The items
// point at image nodes in the tree and are used up by _processRuby while the tree is still there.
void VerticalLayoutEngine::_collectRubyBase(const EpubNode &node, std::optional<int> paragraphIndex,
                                           std::vector<_RubyBaseUnit> &items) const
{
    const QString tag = lowerTag(node);
    // A reading nested deeper in the base (rb > ruby > rt) is still a reading.
    if (tag == kRt || tag == kRp)
        return;
    // A ruby holding an element that is not inline (a "del", say) gets its
    // children numbered as paragraphs of their own; their offsets count there.
    if (node.logicalIndex)
        paragraphIndex = node.logicalIndex;
    if (tag == kText) {
        const QString text = node.text.value_or(QString());
        for (qsizetype i = 0; i < text.size();) {
            const int length = codePointLength(text, i);
            _RubyBaseUnit item;
            item.text = text.mid(i, length);
            // The offset stays unset when the parser gave the text node none. _processRuby then
            // uses 0 for each of its characters.
            if (node.textStartOffset)
                item.offset = *node.textStartOffset + int(i);
            item.paragraphIndex = paragraphIndex;
            items.push_back(std::move(item));
            i += length;
        }
        return;
    }
    if (isImageTag(tag)) {
        _RubyBaseUnit item;
        item.imageNode = &node;
        item.paragraphIndex = paragraphIndex;
        items.push_back(std::move(item));
        return;
    }
    if (tag == kSvg) {
        // Inside ruby the inner image is used directly, without the svg's size or cover marking
        // that _syntheticImageFromSvg would carry over.
        if (const EpubNode *image = _findFirstSvgImageNode(node)) {
            _RubyBaseUnit item;
            item.imageNode = image;
            item.paragraphIndex = paragraphIndex;
            items.push_back(std::move(item));
        }
        return;
    }
    for (const EpubNode &child : node.children)
        _collectRubyBase(child, paragraphIndex, items);
}

// ---------------------------------------------------------------------------
// Alphanumeric runs and line breaking

bool VerticalLayoutEngine::_isAlphanumeric(const QString &text)
{
    // The size test keeps out empty placeholders and surrogate pairs. The ranges below take ASCII
    // digits and letters and their full-width forms, and a run may mix both.
    if (text.size() != 1)
        return false;
    const char16_t c = text.at(0).unicode();
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')
        || (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
}

// Two characters such as "AI" become an upright pair, three or more such as "2024" a rotated run,
// and a single one stays an ordinary glyph. The merged unit keeps the id and offset of its first
// character.
void VerticalLayoutEngine::_processAlphanumericRuns(UnitList &units) const
{
    // Compacts in place: `out` never passes `i`, so a run is merged into the
    // slot of the run's first unit after the units before it have moved.
    size_t out = 0;
    size_t i = 0;
    while (i < units.size()) {
        size_t end = i + 1;
        if (_isAlphanumeric(units[i].text)) {
            // A run stops at a change of node id, because a unit can name one node only. A space
            // ends it too, since it has a unit of its own, but a skipped line feed leaves no unit
            // and does not.
            while (end < units.size() && _isAlphanumeric(units[end].text) && units[end].nodeId == units[i].nodeId)
                ++end;
        }
        const size_t length = end - i;
        if (length >= 2) {
            VerticalTextUnit &first = units[i];
            // Has to be taken from the last unit before it is erased; the start flag is already
            // right on the first one.
            first.isParagraphEnd = units[end - 1].isParagraphEnd;
            for (size_t k = i + 1; k < end; ++k)
                first.text += units[k].text;
            first.isUprightPair = length == 2;
            first.isRotatedRun = length > 2;
        }
        // Until the first merge both positions are equal, and moving a unit onto itself has to be
        // avoided.
        if (out != i)
            units[out] = std::move(units[i]);
        ++out;
        i = end;
    }
    units.erase(units.begin() + qsizetype(out), units.end());
    // Makes each unit's index equal to its position in the list again.
    for (size_t k = 0; k < units.size(); ++k)
        units[k].index = int(k);
}

// Tells whether a column may end with unit i. The last unit and positions outside the list give no
// objection. The marks are tested on texts of one character, so a merged run is not held back by
// its own content.
bool VerticalLayoutEngine::_canBreakAfter(const UnitList &units, int i)
{
    if (i < 0 || i >= int(units.size()) - 1)
        return true;
    const QString &text = units[size_t(i)].text;
    const QString &next = units[size_t(i) + 1].text;
    if (text.size() == 1 && isOpeningMark(text.at(0)))
        return false;
    if (next.size() == 1 && isNoStartMark(next.at(0)))
        return false;
    // Keeps a doubled dash U+2500 or ellipsis U+2026 together. In a longer row of the same mark no
    // place between two of them counts as a break.
    if (text.size() == 1 && next == text && (text.at(0) == QChar(0x2500) || text.at(0) == QChar(0x2026)))
        return false;
    return true;
}

// ---------------------------------------------------------------------------
// Layout

double VerticalLayoutEngine::_measureRunWidth(const QString &text, double fontSize)
{
    // The size is part of the key because one engine may lay out at several font sizes.
    const QString key = text + QLatin1Char('_') + QString::number(fontSize);
    const auto cached = _charWidthCache.constFind(key);
    if (cached != _charWidthCache.constEnd())
        return *cached;
    // QFont only takes whole pixel sizes; measure at 8x and scale down so
    // fractional font sizes keep their proportion.
    constexpr double kScale = 8.0;
    QFont font = QGuiApplication::font();
    // At 17.3 the text is measured at 138 pixels, which stands for 17.25; without the factor it
    // would be measured at 17. The lower bound of 1 keeps tiny sizes valid for QFont.
    font.setPixelSize(std::max(1, qRound(fontSize * kScale)));
    const double width = QFontMetricsF(font).horizontalAdvance(text) / kScale;
    _charWidthCache.insert(key, width);
    return width;
}

// Moves a cursor of page p, column x and height y through the units in order, then shifts the
// columns of each page to the middle. Returns the number of pages.
int VerticalLayoutEngine::_computeLayout(UnitList &units, double lineHeight, double fontSize, double pageHeight,
                                         double pageWidth, double columnAllowance)
{
    if (units.empty())
        return 1;
    const double f = fontSize;
    const double W = pageWidth;
    const double H = pageHeight;
    const double B = columnAllowance + f + 2.0; // column box width
    const double G = lineHeight * f;            // gap between columns
    const double T = 0.7 * f;                   // top of a column
    // With a page of 800x1000, font size 16, line height 1.5 and no allowance, B is 18, G is 24
    // and T is 11.2. Columns start at x 782, 740 and so on down to 26, which makes 19 a page.
    // Characters step by 20, so 49 fit in a column.
    const double firstColumnX = W - B;

    int p = 0;
    double x = firstColumnX;
    double y = T;
    auto newColumn = [&] {
        y = T;
        x -= B + G;
        if (x < 0) {
            ++p;
            x = firstColumnX;
        }
    };
    auto newPage = [&] {
        ++p;
        x = firstColumnX;
        y = T;
    };
    // Comparing doubles exactly works here because the cursor is set back to these very values,
    // not computed anew.
    auto pageIsEmpty = [&] { return y == T && x == firstColumnX; };

    for (size_t i = 0; i < units.size(); ++i) {
        VerticalTextUnit &unit = units[i];

        if (unit.picture) {
            const QSizeF size = _resolveImageSize(*unit.picture, W, H);
            const double w = size.width();
            const double h = size.height();
            // A full-page picture has a page to itself: it opens a new one unless the current page
            // is untouched, and leaves a new one behind. If nothing follows, no blank page is
            // added, since the count is taken from the units.
            if (unit.picture->isFullPage) {
                if (!pageIsEmpty())
                    newPage();
                const double left = std::clamp((W - w) / 2.0, 0.0, std::max(0.0, W - w));
                unit.rect = QRectF(left, (H - h) / 2.0, w, h);
                unit.pageIndex = p;
                newPage();
                continue;
            }
            // At the top of a column a picture stays where it is, as another column would offer no
            // more height.
            if (y > T && y + h > H)
                newColumn();
            // A picture wider than a column box has to start at the top of a column and have room
            // to its left. If not, it goes to a new page, except when the page is still empty and
            // a new one would not help.
            if (w > B && !pageIsEmpty() && (y > T || x - w < 0))
                newPage();
            // Centres the picture on its column box, then keeps it on the page. With B at 18 and x
            // at 782, a width of 10 gives 786, while a width of 200 would give 691 and is held at
            // 600.
            const double left = std::clamp(x - (w - B) / 2.0, 0.0, std::max(0.0, W - w));
            unit.rect = QRectF(left, y, w, h);
            unit.pageIndex = p;
            if (w > B) {
                // A wide picture uses up its columns over the full height, so the text goes on to
                // its left. In the example above x becomes 558, which leaves the usual gap of 24
                // between the next column box and the picture.
                y = T;
                x -= w + G;
                if (x < 0) {
                    ++p;
                    x = firstColumnX;
                }
            } else {
                y += h + 4.0;
            }
            continue;
        }

        // Paragraphs begin in a column of their own. The first unit of the chapter is already at
        // the top of one.
        if (unit.isParagraphStart && i > 0)
            newColumn();

        if (unit.isLineBreak()) {
            // The break keeps a rectangle without height, so it has a position and a page to be
            // found by. Two breaks in a row leave one column empty.
            unit.rect = QRectF(x, y, f, 0.0);
            unit.pageIndex = p;
            newColumn();
            continue;
        }

        const double h = unit.isRotatedRun ? _measureRunWidth(unit.text, f) : f;
        // A rotated run taller than one character is tested with its own
        // height too, so it does not run off the bottom of a partly filled
        // column; at the top of a column it is placed whatever its height.
        const bool overflows = y + f > H || (unit.isRotatedRun && y > T && y + h > H);
        if (overflows) {
            // If the break before this unit is not allowed, look back for the nearest earlier
            // place where it is. Take あ, い and 。 with 。 overflowing: い may not be parted from 。,
            // but a break after あ is fine, so い moves over and 。 follows it. When no place is
            // found the column simply ends here.
            std::optional<size_t> breakAfter;
            if (i > 0 && !_canBreakAfter(units, int(i) - 1)) {
                for (int j = int(i) - 2; j >= 0; --j) {
                    const VerticalTextUnit &candidate = units[size_t(j)];
                    // The search stays within the current column. Text units carry exactly the
                    // column's x until the centring at the end, so the comparison holds; a picture
                    // ends the search.
                    if (candidate.pageIndex != p || candidate.rect.left() != x || candidate.isImage())
                        break;
                    if (_canBreakAfter(units, j)) {
                        breakAfter = size_t(j);
                        break;
                    }
                }
            }
            if (breakAfter) {
                const double oldX = x;
                newColumn();
                // Places the units taken along at the top of the new column. oldX was read before
                // newColumn changed x, and it is needed to keep each unit's offset from its
                // column.
                for (size_t k = *breakAfter + 1; k < i; ++k) {
                    // moveUnitToCurrentColumn: same size, same place across
                    // the column (a narrow image stays centred on it).
                    VerticalTextUnit &moved = units[k];
                    const double width = moved.rect.width();
                    const double height = moved.rect.height();
                    const double left = x + (moved.rect.left() - oldX);
                    moved.rect = QRectF(left, y, width, height);
                    moved.pageIndex = p;
                    y += height + 4.0;
                }
                // On a very short page the units taken along may already fill the new column.
                if (y + f > H)
                    newColumn();
            } else {
                newColumn();
            }
        }

        // Indents a paragraph by one character, so at font size 16 its first unit stands at 27.2
        // instead of 11.2.
        if (unit.isParagraphStart && y == T)
            y = T + f;

        // The rectangle is one character wide, not as wide as the column box; the allowance stays
        // free to its right.
        unit.rect = QRectF(x, y, f, h);
        unit.pageIndex = p;
        y += h + 4.0;
    }

    // Centre every page's columns horizontally.
    int lastPage = 0;
    for (const VerticalTextUnit &unit : units)
        lastPage = std::max(lastPage, unit.pageIndex);
    // Starting from opposite infinities, the first unit of a page sets both edges. A page without
    // units keeps them, fails the test below and gets no shift.
    std::vector<double> minLeft(size_t(lastPage) + 1, std::numeric_limits<double>::infinity());
    std::vector<double> maxRight(size_t(lastPage) + 1, -std::numeric_limits<double>::infinity());
    for (const VerticalTextUnit &unit : units) {
        const auto page = size_t(unit.pageIndex);
        minLeft[page] = std::min(minLeft[page], unit.rect.left());
        maxRight[page] = std::max(maxRight[page], unit.rect.right());
    }
    std::vector<double> shift(size_t(lastPage) + 1, 0.0);
    for (size_t page = 0; page < shift.size(); ++page) {
        // On a page 800 wide, units reaching from 700 to 798 should begin at 351, which gives a
        // shift of -349.
        if (maxRight[page] > minLeft[page])
            shift[page] = (W - (maxRight[page] - minLeft[page])) / 2.0 - minLeft[page];
    }
    for (VerticalTextUnit &unit : units) {
        const double dx = shift[size_t(unit.pageIndex)];
        if (dx != 0.0)
            unit.rect.translate(dx, 0.0);
    }
    return lastPage + 1;
}

// ---------------------------------------------------------------------------
// Image units

QString VerticalLayoutEngine::_imageCacheKey(const QString &imagePath) const
{
    // The namespace keeps two books apart that hold different pictures under the same path.
    return _cacheNamespace + QStringLiteral("::") + imagePath;
}

// Searches depth first in document order, trying a child itself before what lies below it. The
// result points into the tree and is null when there is no image.
const EpubNode *VerticalLayoutEngine::_findFirstSvgImageNode(const EpubNode &svg)
{
    for (const EpubNode &child : svg.children) {
        if (isImageTag(lowerTag(child)))
            return &child;
        if (const EpubNode *found = _findFirstSvgImageNode(child))
            return found;
    }
    return nullptr;
}

std::optional<QSizeF> VerticalLayoutEngine::_parseViewBoxSize(const std::optional<QString> &viewBox)
{
    // The box "0 0 600 800" gives 600x800, and commas work as separators too. The first two
    // numbers are not looked at, but the box must have four parts.
    if (!viewBox || viewBox->trimmed().isEmpty())
        return std::nullopt;
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    const QStringList pieces = viewBox->trimmed().split(separators, Qt::SkipEmptyParts);
    if (pieces.size() != 4)
        return std::nullopt;
    bool widthOk = false;
    bool heightOk = false;
    const double width = pieces.at(2).toDouble(&widthOk);
    const double height = pieces.at(3).toDouble(&heightOk);
    // Written as a negated comparison so that a NaN is refused as well as zero and negative sizes.
    if (!widthOk || !heightOk || !(width > 0) || !(height > 0))
        return std::nullopt;
    return QSizeF(width, height);
}

bool VerticalLayoutEngine::_isCoverLikeImage(const EpubNode &node)
{
    // The mark is set by _syntheticImageFromSvg, which may have replaced the percentages that made
    // the svg a cover.
    if (attribute(node, QStringLiteral("is-svg-cover")) == QStringLiteral("true"))
        return true;
    // Otherwise both sides have to be exactly 100%. The style is asked first, and the attribute
    // when the style holds no percentage. A side without a percentage makes the result false.
    std::optional<double> widthFraction = resolveCssPercentDimension(styleValue(node, &EpubStyle::width));
    if (!widthFraction)
        widthFraction = resolveCssPercentDimension(attribute(node, QStringLiteral("width")));
    std::optional<double> heightFraction = resolveCssPercentDimension(styleValue(node, &EpubStyle::height));
    if (!heightFraction)
        heightFraction = resolveCssPercentDimension(attribute(node, QStringLiteral("height")));
    return widthFraction == 1.0 && heightFraction == 1.0;
}

std::optional<EpubNode> VerticalLayoutEngine::_syntheticImageFromSvg(const EpubNode &svg)
{
    const EpubNode *image = _findFirstSvgImageNode(svg);
    if (!image)
        return std::nullopt;

    // Works on a copy, so the image node in the tree keeps its own attributes.
    QMap<QString, QString> attributes = image->attributes;
    if (_isCoverLikeImage(svg))
        attributes.insert(QStringLiteral("is-svg-cover"), QStringLiteral("true"));

    std::optional<QString> viewBox = attribute(svg, QStringLiteral("viewbox"));
    if (!viewBox)
        viewBox = attribute(svg, QStringLiteral("viewBox"));
    const std::optional<QSizeF> viewBoxSize = _parseViewBoxSize(viewBox);

    // The svg's own size wins unless it is a percentage; a percentage only
    // fills a gap the inner image leaves, preferably with the view box size.
    auto carrySize = [&](const QString &name, std::optional<double> viewBoxValue) {
        // With a view box 600 wide: an svg width of "300" is taken as it is. An svg width of
        // "100%" gives "600.0" if the image has no width or a percentage, but leaves an image
        // width of "400" alone. Without an svg width, "600.0" is used only if the image has no
        // width attribute.
        const std::optional<QString> svgValue = attribute(svg, name);
        const std::optional<QString> copied = attributes.contains(name)
            ? std::optional<QString>(attributes.value(name))
            : std::nullopt;
        const QString viewBoxText = viewBoxValue ? decimalText(*viewBoxValue) : QString();
        if (svgValue && !svgValue->isEmpty()) {
            if (!svgValue->trimmed().endsWith(QLatin1Char('%'))) {
                attributes.insert(name, *svgValue);
            } else {
                const bool copiedIsAbsolute =
                    copied && !copied->isEmpty() && !copied->trimmed().endsWith(QLatin1Char('%'));
                if (!copiedIsAbsolute)
                    attributes.insert(name, viewBoxValue ? viewBoxText : *svgValue);
            }
        } else if (viewBoxValue && !copied) {
            attributes.insert(name, viewBoxText);
        }
    };
    carrySize(QStringLiteral("width"),
              viewBoxSize ? std::optional<double>(viewBoxSize->width()) : std::nullopt);
    carrySize(QStringLiteral("height"),
              viewBoxSize ? std::optional<double>(viewBoxSize->height()) : std::nullopt);

    // Empty values are removed so that they count as missing. An empty "src", for instance, would
    // otherwise stop _createImageUnit from trying "href".
    for (auto it = attributes.begin(); it != attributes.end();) {
        if (it->isEmpty())
            it = attributes.erase(it);
        else
            ++it;
    }

    EpubNode synthetic;
    // This tag sends the node into the image case of _walkNode.
    synthetic.tag = kImage;
    synthetic.attributes = attributes;
    synthetic.style = image->style ? image->style : svg.style;
    return synthetic;
}

// Collects the size rules of a picture without settling on a size; that is left to
// _resolveImageSize, which knows the page. The style comes before the attribute, and relative
// style lengths use the node's resolved font size, or 16 without one.
void VerticalLayoutEngine::_applyImageSizingMetadata(VerticalImageRecord &picture, const EpubNode &node)
{
    const double base = node.style && node.style->resolvedFontSize ? *node.style->resolvedFontSize : 16.0;
    const std::optional<QString> styleWidth = styleValue(node, &EpubStyle::width);
    const std::optional<QString> styleHeight = styleValue(node, &EpubStyle::height);
    const std::optional<QString> attrWidth = attribute(node, QStringLiteral("width"));
    const std::optional<QString> attrHeight = attribute(node, QStringLiteral("height"));

    const std::optional<double> pw = resolveCssPercentDimension(styleWidth);
    const std::optional<double> ph = resolveCssPercentDimension(styleHeight);

    // An absolute size wins over a fraction later on, so it has to stay unset when the style gives
    // a percentage. With a style of 50% and an attribute of "300", the 300 is ignored and the
    // fraction 0.5 applies.
    picture.cssWidth = std::nullopt;
    if (!pw) {
        picture.cssWidth = resolveCssAbsoluteDimension(styleWidth, base);
        if (!picture.cssWidth)
            picture.cssWidth = resolveCssAbsoluteDimension(attrWidth, 16.0);
    }
    picture.cssHeight = std::nullopt;
    if (!ph) {
        picture.cssHeight = resolveCssAbsoluteDimension(styleHeight, base);
        if (!picture.cssHeight)
            picture.cssHeight = resolveCssAbsoluteDimension(attrHeight, 16.0);
    }
    picture.cssMaxWidth = resolveCssAbsoluteDimension(styleValue(node, &EpubStyle::maxWidth), base);
    picture.cssMaxHeight = resolveCssAbsoluteDimension(styleValue(node, &EpubStyle::maxHeight), base);
    picture.widthFraction = pw ? pw : resolveCssPercentDimension(attrWidth);
    picture.heightFraction = ph ? ph : resolveCssPercentDimension(attrHeight);
    picture.maxWidthFraction = resolveCssPercentDimension(styleValue(node, &EpubStyle::maxWidth));
    picture.maxHeightFraction = resolveCssPercentDimension(styleValue(node, &EpubStyle::maxHeight));
    picture.isFullPage = _isCoverLikeImage(node);
}

// Gives nullopt, and so leaves no unit, when the node names no source, the source is absolute, or
// the archive cannot resolve or read it.
std::optional<VerticalTextUnit> VerticalLayoutEngine::_createImageUnit(const EpubNode &node, const QString &baseDir,
                                                                      const QString &nodeId,
                                                                      const ArchiveResourceManager &archive,
                                                                      int offset, bool isParagraphBoundary)
{
    std::optional<QString> source;
    // The first name present decides, even if its value turns out to be blank.
    for (const QString &name : {QStringLiteral("src"), QStringLiteral("href"), QStringLiteral("xlink:href")}) {
        source = attribute(node, name);
        if (source)
            break;
    }
    if (!source || source->trimmed().isEmpty())
        return std::nullopt;
    const QString trimmed = source->trimmed();
    // Sources are resolved against the chapter's folder; an absolute path
    // points outside the book.
    if (trimmed.startsWith(QLatin1Char('/')))
        return std::nullopt;

    // The archive's own name of the file: sources are URLs, so
    // "my%20image.png" names the file "my image.png".
    const std::optional<QString> resolved = archive.resolvePath(EpubPaths::join(baseDir, trimmed));
    if (!resolved)
        return std::nullopt;
    const QString path = *resolved;
    const std::optional<QByteArray> bytes = archive.getFileAsBytes(path);
    if (!bytes)
        return std::nullopt;

    auto picture = std::make_shared<VerticalImageRecord>();
    picture->path = path;
    picture->bytes = *bytes;
    // A picture decoded earlier brings its real size into this layout. Without one, the CSS sizes
    // or the fallbacks of _resolveImageSize apply until the chapter is laid out again after
    // decoding.
    const auto cached = _imageCache->constFind(_imageCacheKey(path));
    if (cached != _imageCache->constEnd()) {
        picture->image = *cached;
        picture->intrinsicWidth = cached->width();
        picture->intrinsicHeight = cached->height();
    }
    _applyImageSizingMetadata(*picture, node);
    // Made last, so that a picture given up above uses no index.
    VerticalTextUnit unit = _newUnit(nodeId, offset, QString());
    // _computeLayout places pictures before it looks at the paragraph flags, so this one does not
    // open a column by itself.
    unit.isParagraphStart = isParagraphBoundary;
    unit.isParagraphEnd = isParagraphBoundary;
    unit.picture = std::move(picture);
    return unit;
}

QSizeF VerticalLayoutEngine::_resolveImageSize(const VerticalImageRecord &picture, double maxWidth, double maxHeight)
{
    const double MW = maxWidth;
    const double MH = maxHeight;
    const bool hasPixels = picture.intrinsicWidth > 0 && picture.intrinsicHeight > 0;

    // Base size for what the rules leave open: the pixels, else the CSS size, else the page width
    // and 0.35 of its height. An undecoded picture without rules on an 800x1000 page thus starts
    // at 800x350.
    const double bw = picture.intrinsicWidth > 0 ? picture.intrinsicWidth : picture.cssWidth.value_or(MW);
    const double bh = picture.intrinsicHeight > 0 ? picture.intrinsicHeight : picture.cssHeight.value_or(0.35 * MH);

    double w = picture.cssWidth ? *picture.cssWidth : picture.widthFraction ? *picture.widthFraction * MW : bw;
    double h = picture.cssHeight ? *picture.cssHeight : picture.heightFraction ? *picture.heightFraction * MH : bh;
    const bool widthGiven = picture.cssWidth || picture.widthFraction;
    const bool heightGiven = picture.cssHeight || picture.heightFraction;

    // When one side is given, the other follows in proportion. A picture of 400x600 with a width
    // of 200 gets a height of 300.
    if (widthGiven && !heightGiven && bw > 0)
        h = bh * w / bw;
    else if (heightGiven && !widthGiven && bh > 0)
        w = bw * h / bh;

    auto scaleDownBy = [&](double s) {
        if (s < 1.0) {
            w *= s;
            h *= s;
        }
    };
    // Pictures are not enlarged beyond their pixels: 400x600 with a CSS width of 800 would be
    // 800x1200 and is halved again. Full-page pictures are exempt, so a small cover can fill the
    // page.
    if (!picture.isFullPage && hasPixels && w > 0 && h > 0)
        scaleDownBy(std::min(picture.intrinsicWidth / w, picture.intrinsicHeight / h));

    // Pages under 100 px high get their whole height as the available height.
    const double available = picture.isFullPage ? MH : std::clamp(MH - 120.0, std::min(100.0, MH), MH);
    // Maximum sizes from CSS can tighten the limit but not go beyond the page. The upper bounds
    // are raised to at least 1, because std::clamp needs its low bound not to exceed the high one.
    const double limitWidth = std::clamp(
        picture.cssMaxWidth ? *picture.cssMaxWidth : picture.maxWidthFraction ? *picture.maxWidthFraction * MW : MW, 1.0,
        std::max(1.0, MW));
    const double limitHeight = std::clamp(
        picture.cssMaxHeight ? *picture.cssMaxHeight : picture.maxHeightFraction ? *picture.maxHeightFraction * MH : available,
        1.0, std::max(1.0, available));
    // One factor for both sides keeps the proportions. On a page of 800x1000 the limits are
    // 800x880, so a picture of 1600x1200 is scaled by 0.5 to 800x600.
    if (w > 0 && h > 0)
        scaleDownBy(std::min(limitWidth / w, limitHeight / h));

    if (picture.isFullPage && w > 0 && h > 0)
        scaleDownBy(std::min(MW / w, MH / h));

    // A very flat picture of 4000x2 shrinks to 800x0.4 and is raised to a height of 1, so no
    // picture vanishes.
    return QSizeF(std::clamp(w, 1.0, std::max(1.0, MW)), std::clamp(h, 1.0, std::max(1.0, MH)));
}

// ---------------------------------------------------------------------------
// Decoding

QCoro::Task<void> VerticalLayoutEngine::decodeImages(UnitList &units)
{
    // Every decode is started before the first one is awaited, so they run
    // side by side on the decoder's workers.
    std::vector<QCoro::Task<void>> decodes;
    // Fills in the picture records alone. Rectangles stay as they were until layoutChapter runs
    // again and takes the pictures from the cache.
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i].picture && units[i].picture->awaitsDecode())
            decodes.push_back(_decodeSingleImageAndCache(units, i));
    }
    for (QCoro::Task<void> &decode : decodes)
        co_await decode;
}

// Decodes one picture, stores it in the cache and, if the list still holds that picture at that
// place, in its record. The index is passed instead of a reference to the unit because the list
// may be refilled during the wait.
QCoro::Task<void> VerticalLayoutEngine::_decodeSingleImageAndCache(UnitList &units, size_t index)
{
    // Nothing of the engine is touched after the await unless the cache
    // token is still alive: the engine, and with it the view's unit lists,
    // may be gone by then.
    const std::weak_ptr<QHash<QString, QImage>> cacheToken = _imageCache;
    const std::shared_ptr<VerticalImageRecord> picture = units[index].picture;
    // Path, key and bytes are copied before the first suspension, so the decode does not depend on
    // what happens to the list or the namespace meanwhile.
    const QString path = picture->path;
    const std::optional<QString> key = path.isEmpty() ? std::nullopt : std::optional<QString>(_imageCacheKey(path));
    const QByteArray bytes = picture->bytes;

    QFuture<EpubImageDecoder::Result> future = EpubImageDecoder::decode(bytes, key);
    // Stays empty when the decoder throws, so a failed picture leaves both the cache and the unit
    // as they were, and the other decodes go on.
    EpubImageDecoder::Result decoded;
    try {
        decoded = co_await future;
    } catch (const std::exception &error) {
        qCWarning(lcReader) << "Failed to decode image:" << path << error.what();
    }

    // Holding the locked pointer also keeps the cache alive for the rest of this function. It has
    // to be checked before the first access to the list.
    const std::shared_ptr<QHash<QString, QImage>> cache = cacheToken.lock();
    if (!cache || !decoded)
        co_return;
    // Stored before the list is checked, so the work is not lost when the list has changed: the
    // next layout that uses the picture finds it.
    if (key)
        cache->insert(*key, decoded->image);
    // The list may have become shorter, or hold text, another picture or one already filled from
    // the cache at this index. In those cases the result must not be written into it.
    if (index >= units.size())
        co_return;
    VerticalTextUnit &unit = units[index];
    if (!unit.picture || unit.picture->path != path || unit.picture->image)
        co_return;
    unit.picture->image = decoded->image;
    unit.picture->bytes = decoded->bytes;
    unit.picture->intrinsicWidth = decoded->image.width();
    unit.picture->intrinsicHeight = decoded->image.height();
}
