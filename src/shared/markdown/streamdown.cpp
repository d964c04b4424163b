/*
 * Turns markdown into a tree of layout boxes and keeps it current while the text grows. setText()
 * parses through _stream, compares the nodes with _built and rebuilds boxes from the first changed
 * block on; _built and the children of _root match index by index. _buildBlock() picks a builder
 * by node kind, and inline text ends up in _appendInline(), which adds styled runs, links,
 * pictures and formulas. Picture results are kept by URL in _pictureEntries, so pictureArrived()
 * and pictureFailed() update the boxes on show while later rebuilds reuse the stored outcome.
 */
#include "shared/markdown/streamdown.h"

#include "layout/paragraph_box.h"
#include "layout/table_box.h"
#include "shared/markdown/markdown_code_block_box.h"
#include "shared/markdown/markdown_column_box.h"
#include "shared/markdown/markdown_list_item_box.h"
#include "shared/markdown/markdown_math_box.h"
#include "shared/markdown/markdown_picture_box.h"
#include "shared/markdown/markdown_rule_box.h"
#include "shared/math/math_typesetter.h"
#include "streamdown/inline_tokenizer.h"

#include <QFontMetricsF>

namespace {

constexpr qreal kStreamdownBlockGap = 12;
constexpr qreal kStreamdownQuoteGap = 8;
constexpr qreal kStreamdownListGap = 4;
constexpr qreal kStreamdownTextLineHeight = 1.35;
constexpr qreal kStreamdownCodeLineHeight = 1.45;

// Columns past the end of the list, and any value other than center or right, are aligned left.
Qt::Alignment streamdownCellAlignment(const QList<TableAlignment> &alignments, int column)
{
    if (column >= alignments.size())
        return Qt::AlignLeft;
    switch (alignments[column]) {
    case TableAlignment::center:
        return Qt::AlignHCenter;
    case TableAlignment::right:
        return Qt::AlignRight;
    default:
        return Qt::AlignLeft;
    }
}

// Visits a box before its children, and siblings in order, so lists collected through it follow
// the order of the document.
template <typename Fn>
void walkStreamdownBoxes(LayoutBox *box, const Fn &fn)
{
    fn(box);
    for (const auto &child : box->children())
        walkStreamdownBoxes(child.get(), fn);
}

} // namespace

Streamdown::Streamdown(StreamdownStyle style, bool math)
    : _style(std::move(style)), _math(math), _root(std::make_unique<MarkdownColumnBox>(kStreamdownBlockGap))
{
}

Streamdown::~Streamdown() = default;

bool Streamdown::setText(const QString &text)
{
    if (text == _stream.text() && !_built.empty())
        return false;
    const DocumentNode document = _stream.setText(text);
    const QList<BlockNodePtr> &blocks = document.children;
    // Blocks are kept up to the first one whose node changed; everything
    // from there on is built again (ids follow creation order, so a block
    // after a changed one is almost always new or open itself).
    int keep = 0;
    // With 5 blocks built, 6 parsed and a change in the one at index 3, keep ends at 3 and blocks
    // 3 to 5 are built again. Pointers are compared first, which spares the comparison by value
    // for a shared node.
    while (keep < blocks.size() && size_t(keep) < _built.size()) {
        const BlockNodePtr &old = _built[size_t(keep)];
        const BlockNodePtr &now = blocks[keep];
        // Every version is closed as if complete, so only the node itself
        // tells whether the block stayed as it was.
        if (old != now && !(*old == *now))
            break;
        ++keep;
    }
    // Nothing was changed, added or removed. For a document that only got shorter, keep equals
    // blocks.size() but not _built.size(), so the call goes on and drops the surplus boxes.
    if (size_t(keep) == _built.size() && keep == blocks.size())
        return false;
    std::vector<std::unique_ptr<LayoutBox>> fresh;
    _built.resize(size_t(keep));
    for (int i = keep; i < blocks.size(); ++i) {
        fresh.push_back(_buildBlock(*blocks[i]));
        _built.push_back(blocks[i]);
    }
    // Boxes before keep stay in place with their geometry, so the next layout at the same width
    // can start at this index.
    _root->replaceFrom(keep, std::move(fresh));
    return true;
}

void Streamdown::setStyle(StreamdownStyle style)
{
    _style = std::move(style);
    _rebuildAll();
}

void Streamdown::setMath(bool math)
{
    if (_math == math)
        return;
    // Formulas are recognised when inline text is tokenized, not when blocks are parsed, so the
    // stored nodes serve both settings.
    _math = math;
    _rebuildAll();
}

// Builds from the nodes in _built without parsing again. The paragraphs get new ids, since
// _nextNodeId() keeps counting, while pictures take their state from _pictureEntries and are not
// requested twice.
void Streamdown::_rebuildAll()
{
    std::vector<std::unique_ptr<LayoutBox>> fresh;
    for (const BlockNodePtr &node : _built)
        fresh.push_back(_buildBlock(*node));
    _root->replaceFrom(0, std::move(fresh));
}

void Streamdown::layout(qreal width)
{
    _root->layout(width);
}

qreal Streamdown::height() const
{
    return _root->isLaidOut() ? _root->size().height() : 0;
}

int Streamdown::blockCount() const
{
    return int(_root->children().size());
}

LayoutBox *Streamdown::block(int index) const
{
    return index >= 0 && index < blockCount() ? _root->children()[size_t(index)].get() : nullptr;
}

QString Streamdown::plainText(const ParagraphBox &paragraph)
{
    QString text = paragraph.paragraphText();
    // One character replaces one, so positions in the result still match those in the paragraph.
    text.replace(QChar(0x2028), QLatin1Char('\n'));
    return text;
}

QList<ParagraphBox *> Streamdown::paragraphs() const
{
    QList<ParagraphBox *> out;
    walkStreamdownBoxes(_root.get(), [&](LayoutBox *box) {
        // List markers are paragraphs as well but get no id in _list(), which keeps them out of
        // this list.
        if (box->kind() == LayoutBox::Kind::paragraph && !box->nodeId().isEmpty())
            out.append(static_cast<ParagraphBox *>(box));
    });
    return out;
}

QList<MarkdownPictureBox *> Streamdown::pictures() const
{
    QList<MarkdownPictureBox *> out;
    walkStreamdownBoxes(_root.get(), [&](LayoutBox *box) {
        // Rules, formulas and list items share Kind::column with pictures, so kind() cannot tell
        // them apart.
        if (auto *picture = dynamic_cast<MarkdownPictureBox *>(box))
            out.append(picture);
    });
    return out;
}

void Streamdown::setRelayoutCallback(std::function<void()> callback)
{
    _relayoutCallback = std::move(callback);
    // The root lives as long as this object and only its children are swapped, so the callback
    // survives rebuilds.
    _root->setRelayoutCallback(_relayoutCallback);
}

bool Streamdown::isFetchablePicture(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

void Streamdown::pictureArrived(const QUrl &url, const QImage &image)
{
    // Several boxes can show the same URL, so the loop does not stop at the first. A null image is
    // stored as failed, matching what MarkdownPictureBox::setImage() makes of it.
    PictureEntry &entry = _pictureEntries[url];
    entry.state = image.isNull() ? PictureEntry::State::failed : PictureEntry::State::loaded;
    entry.image = image;
    for (MarkdownPictureBox *box : pictures()) {
        if (box->url() == url)
            box->setImage(image);
    }
}

void Streamdown::pictureFailed(const QUrl &url)
{
    PictureEntry &entry = _pictureEntries[url];
    entry.state = PictureEntry::State::failed;
    entry.image = QImage();
    for (MarkdownPictureBox *box : pictures()) {
        if (box->url() == url)
            box->setFailed();
    }
}

QString Streamdown::_nextNodeId()
{
    // The first id is md_1. The counter is not set back, so a rebuilt paragraph does not take over
    // the id of an earlier one.
    return QStringLiteral("md_%1").arg(++_nodeCounter);
}

std::unique_ptr<ParagraphBox> Streamdown::_textParagraph(const QString &text, const QFont &font,
                                                         Qt::Alignment alignment, const QTextCharFormat &base)
{
    auto paragraph = std::make_unique<ParagraphBox>(font, _style.text, alignment, kStreamdownTextLineHeight);
    paragraph->setNodeId(_nextNodeId());
    _appendInline(*paragraph, text, base);
    return paragraph;
}

std::unique_ptr<LayoutBox> Streamdown::_buildBlock(const BlockNode &node)
{
    if (const auto *heading = std::get_if<HeadingNode>(&node))
        return _textParagraph(heading->text, _style.headingFont(heading->level), Qt::AlignLeft, QTextCharFormat());
    if (const auto *paragraph = std::get_if<ParagraphNode>(&node))
        return _textParagraph(paragraph->text, _style.font, Qt::AlignLeft, QTextCharFormat());
    if (std::holds_alternative<HorizontalRuleNode>(node))
        return std::make_unique<MarkdownRuleBox>(_style.outlineVariant);
    if (const auto *code = std::get_if<CodeBlockNode>(&node))
        return _codeBlock(*code);
    if (const auto *table = std::get_if<TableNode>(&node))
        return _table(*table);
    if (const auto *list = std::get_if<ListNode>(&node))
        return _list(*list);
    if (const auto *quote = std::get_if<BlockquoteNode>(&node))
        return _quote(*quote);
    // A node of any other kind still yields one empty box, which keeps the root's children in step
    // with _built.
    return std::make_unique<MarkdownColumnBox>(0);
}

// Appends the code as plain and coloured runs in turn. For "int x;" with one span over the first 3
// characters, the loop adds "int" and the step after it adds " x;" from offset 3.
std::unique_ptr<LayoutBox> Streamdown::_codeBlock(const CodeBlockNode &node)
{
    const QString code = node.content();
    const QString language = node.language.value_or(QString()).trimmed();
    const QColor textColor = _style.syntax.effectiveDefaultColor(_style.text);
    auto text = std::make_unique<ParagraphBox>(_style.codeFont(), textColor, Qt::AlignLeft, kStreamdownCodeLineHeight);
    text->setWrapping(false);
    text->setNodeId(_nextNodeId());
    const QList<CodeSpan> spans = language.isEmpty() ? QList<CodeSpan>() : _highlighter.highlight(language, code);
    int at = 0;
    for (const CodeSpan &span : spans) {
        // A span that starts inside text already added, or runs past the end, is skipped. Its
        // characters not yet added go out with a later run, so no code is lost or doubled.
        if (span.start < at || span.start + span.length > code.size())
            continue;
        if (span.start > at)
            text->appendText(code.mid(at, span.start - at), QTextCharFormat(), at);
        QTextCharFormat format;
        if (const auto style = _style.syntax.styleFor(span.highlightClass)) {
            if (style->color)
                format.setForeground(*style->color);
            if (style->bold)
                format.setFontWeight(QFont::Bold);
            if (style->italic)
                format.setFontItalic(true);
        }
        text->appendText(code.mid(span.start, span.length), format, span.start);
        at = span.start + span.length;
    }
    if (at < code.size())
        text->appendText(code.mid(at), QTextCharFormat(), at);

    QFont labelFont = _style.codeFont();
    labelFont.setPixelSize(11);
    labelFont.setWeight(QFont::Medium);
    auto box = std::make_unique<MarkdownCodeBlockBox>(std::move(text), code, _style.dark, language, labelFont,
                                                      _style.onSurfaceVariant);
    QColor border = _style.outlineVariant;
    // Halves the outline's own opacity, so an outline at 0.8 gives a border at 0.4.
    border.setAlphaF(border.alphaF() * 0.5f);
    box->decoration.allSides = BoxBorderSide{1, border};
    box->decoration.cornerRadius = 8;
    box->decoration.background = _style.syntax.effectiveBackground(_style.surfaceHighest);
    return box;
}

// The header sets the number of columns. Cells are appended row by row, header first, and each row
// must add exactly that many, because the table is given a column count and no row marks.
std::unique_ptr<LayoutBox> Streamdown::_table(const TableNode &node)
{
    const int columns = int(node.header.size());
    auto table = std::make_unique<TableBox>(columns, _style.outlineVariant, QColor(Qt::transparent));
    auto cell = [&](const QString &text, int column, bool header) {
        QFont font = _style.font;
        QTextCharFormat base;
        if (header)
            base.setFontWeight(QFont::Bold);
        auto box = std::make_unique<MarkdownColumnBox>(0);
        box->padding = BoxEdges{6, 10, 6, 10};
        if (header)
            box->decoration.background = _style.surfaceHighest;
        box->appendChild(_textParagraph(text, font, streamdownCellAlignment(node.alignments, column), base));
        return box;
    };
    for (int c = 0; c < columns; ++c)
        table->appendChild(cell(node.header[c], c, true));
    for (const QStringList &row : node.rows) {
        // Every row has the header's cells: missing ones are empty, extra
        // ones are dropped.
        for (int c = 0; c < columns; ++c)
            table->appendChild(cell(c < row.size() ? row[c] : QString(), c, false));
    }
    return table;
}

std::unique_ptr<LayoutBox> Streamdown::_list(const ListNode &node)
{
    auto list = std::make_unique<MarkdownColumnBox>(kStreamdownListGap);
    // A list that starts at 3 is numbered 3., 4. and so on; the sum is made in 64 bits, so a start
    // near the int limit cannot overflow. A task item shows its check box even in an ordered list.
    const int start = node.start.value_or(1);
    for (int i = 0; i < node.items.size(); ++i) {
        const ListItemNode &item = *node.items[i];
        QString marker;
        if (item.isTask)
            marker = item.isChecked ? QStringLiteral("☑") : QStringLiteral("☐");
        else if (node.ordered)
            marker = QString::number(qint64(start) + i) + QLatin1Char('.');
        else
            marker = QStringLiteral("•");
        auto markerBox = std::make_unique<ParagraphBox>(_style.font, _style.text, Qt::AlignRight,
                                                        kStreamdownTextLineHeight);
        markerBox->appendText(marker, QTextCharFormat(), 0);
        auto content = std::make_unique<MarkdownColumnBox>(kStreamdownListGap);
        for (const ParagraphNode &paragraph : item.children)
            content->appendChild(_textParagraph(paragraph.text, _style.font, Qt::AlignLeft, QTextCharFormat()));
        list->appendChild(std::make_unique<MarkdownListItemBox>(std::move(markerBox), std::move(content)));
    }
    return list;
}

std::unique_ptr<LayoutBox> Streamdown::_quote(const BlockquoteNode &node)
{
    auto quote = std::make_unique<MarkdownColumnBox>(kStreamdownQuoteGap);
    quote->padding.left = 12;
    quote->decoration.leftBorder = BoxBorderSide{3, _style.outline};
    // Every kind of block is drawn inside a quote, not only its text: a
    // fence opened on a quote line holds the rest of the answer.
    for (const BlockNodePtr &child : node.children)
        quote->appendChild(_buildBlock(*child));
    return quote;
}

// A URL is requested once, when it is first met: the entry is inserted before the request, so
// another picture with the same URL finds the entry and takes its state.
std::unique_ptr<LayoutBox> Streamdown::_picture(const LinkToken &token, const QFont &font)
{
    const QUrl url(token.url, QUrl::StrictMode);
    QColor background = _style.surfaceHighest;
    auto box = std::make_unique<MarkdownPictureBox>(url, token.text, font, _style.disabled, background);
    box->padding = BoxEdges{0, 0, 0, 0};
    // Other URLs, such as a file: link, show the failed text at once and do not reach
    // _pictureRequest.
    if (!isFetchablePicture(url)) {
        box->setFailed();
        return box;
    }
    auto found = _pictureEntries.find(url);
    if (found == _pictureEntries.end()) {
        _pictureEntries.insert(url, PictureEntry{});
        if (_pictureRequest)
            _pictureRequest(url);
    } else if (found->state == PictureEntry::State::loaded) {
        box->setImage(found->image);
    } else if (found->state == PictureEntry::State::failed) {
        box->setFailed();
    }
    return box;
}

// Walks the tokens of one text with three style flags that delimiters switch. In "a **b** c" the
// runs "a ", "b" and " c" are added at offsets 0, 2 and 3, as delimiters take no room. The flags
// are local, so a style left on ends with this call.
void Streamdown::_appendInline(ParagraphBox &paragraph, const QString &text, const QTextCharFormat &base)
{
    bool bold = false;
    bool italic = false;
    bool strike = false;
    // Counts the characters of text runs only; pictures and formulas do not move it.
    int offset = 0;
    // Starts from base, so a header cell stays bold after bold markers inside it close.
    auto current = [&] {
        QTextCharFormat format = base;
        if (bold)
            format.setFontWeight(QFont::Bold);
        if (italic)
            format.setFontItalic(true);
        if (strike)
            format.setFontStrikeOut(true);
        return format;
    };
    // Pictures and formulas need a QFont, not a character format, so the bold weight of base, as
    // in table headers, has to be carried over by hand.
    auto currentFont = [&] {
        QFont font = paragraph.baseFont();
        font.setBold(bold || base.fontWeight() >= QFont::Bold);
        font.setItalic(italic);
        return font;
    };
    auto addText = [&](const QString &piece, const QTextCharFormat &format) {
        if (piece.isEmpty())
            return;
        paragraph.appendText(piece, format, offset);
        offset += int(piece.size());
    };
    // The shown text goes in as one run with the surrounding styles; it is not tokenized again
    // here.
    auto addLink = [&](const QString &shown, const QString &url) {
        QTextCharFormat format = current();
        format.setAnchor(true);
        format.setAnchorHref(url);
        format.setForeground(_style.primary);
        format.setFontUnderline(true);
        format.setUnderlineColor(_style.primary);
        addText(shown, format);
    };
    for (const InlineToken &token : InlineTokenizer::tokenize(text, _math)) {
        if (const auto *plain = std::get_if<InlineTextToken>(&token)) {
            addText(plain->text, current());
        } else if (std::holds_alternative<StrongDelimToken>(token)) {
            bold = !bold;
        } else if (std::holds_alternative<EmphasisDelimToken>(token)) {
            italic = !italic;
        } else if (std::holds_alternative<StrikeDelimToken>(token)) {
            strike = !strike;
        } else if (std::holds_alternative<HardBreakToken>(token)) {
            addText(QStringLiteral("\n"), current());
        } else if (const auto *code = std::get_if<CodeSpanToken>(&token)) {
            QTextCharFormat format = current();
            format.setFontFamilies(QStringList{QStringLiteral("monospace"), QStringLiteral("Courier")});
            format.setFontStyleHint(QFont::Monospace);
            format.setBackground(_style.surfaceHighest);
            addText(code->text, format);
        } else if (const auto *link = std::get_if<LinkToken>(&token)) {
            if (link->isImage)
                paragraph.appendObject(_picture(*link, currentFont()), current());
            else
                addLink(link->text, link->url);
        } else if (const auto *autolink = std::get_if<AutolinkToken>(&token)) {
            addLink(autolink->url, autolink->url);
        } else if (const auto *math = std::get_if<MathToken>(&token)) {
            MathTypesetter::Result result = MathTypesetter::typeset(math->tex, math->isBlock, currentFont(), _style.text);
            if (result.ok()) {
                paragraph.appendObject(std::make_unique<MarkdownMathBox>(std::move(*result.formula), math->tex,
                                                                         math->isBlock),
                                       current());
            } else {
                // A formula that cannot be typeset shows its source with the dollar signs put
                // back, such as $x$, in the error colour, so that part of the answer stays
                // readable.
                const QString fence = math->isBlock ? QStringLiteral("$$") : QStringLiteral("$");
                QTextCharFormat format = current();
                format.setForeground(_style.error);
                addText(fence + math->tex + fence, format);
            }
        }
    }
}
