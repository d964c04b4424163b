/*
 * Turns the bytes of one HTML page into a list of XHTML chapter documents and a table of contents
 * that names the same paths. The bytes are decoded, repaired as plain text and only then parsed,
 * because a repair can create a heading at which the later cutting starts a chapter. The direct
 * children of one chosen container are grouped at headings, and a group whose document is too
 * large is cut again between nodes. What surrounds the container becomes a front and a back
 * document. The helpers pass pointers into the parsed tree, so that tree must live until the last
 * document is serialized.
 */
#include "epub/html_book_builder.h"

#include "core/utils/charset_decoding.h"
#include "epub/html_document.h"

#include <QRegularExpression>

#include <gumbo.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using Node = HtmlDocument::Node;

// QString::trimmed strips Unicode white space, so text made only of ideographic spaces (U+3000) or
// no-break spaces counts as blank too.
bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

bool hasHeadingName(const Node *node)
{
    // The anchors make the whole name match, so "h1" to "h6" pass while "hr", "head" and "h10" do
    // not.
    static const QRegularExpression headingName(QStringLiteral("^h[1-6]$"));
    return headingName.match(HtmlDocument::localName(node)).hasMatch();
}

// Matches the selector "h1, h2, h3, h4, h5, h6, .naka-midashi, .midashi_anchor".
bool matchesHeadingSelector(const Node *node)
{
    if (!HtmlDocument::isElement(node))
        return false;
    if (hasHeadingName(node))
        return true;
    const QStringList classes = HtmlDocument::classes(node);
    return classes.contains(QLatin1String("naka-midashi")) || classes.contains(QLatin1String("midashi_anchor"));
}

// The search begins at the children, so the node itself is not a candidate; chapterTitle relies on
// this to prefer an inner heading to its wrapper.
const Node *firstDescendantMatchingHeading(const Node *node)
{
    for (int i = 0; i < HtmlDocument::childCount(node); ++i) {
        if (const Node *found = HtmlDocument::find(HtmlDocument::child(node, i), matchesHeadingSelector))
            return found;
    }
    return nullptr;
}

// A wrapper counts as a heading when one lies at any depth inside it, since build looks only at
// the container's direct children. A wrapper holding several headings therefore starts one
// chapter, not several.
bool isHeadingNode(const Node *node)
{
    if (!HtmlDocument::isElement(node))
        return false;
    return matchesHeadingSelector(node) || firstDescendantMatchingHeading(node) != nullptr;
}

// Lets a group or node that holds a picture but no text count as content, so an illustration page
// is kept.
bool containsImage(const Node *node)
{
    return HtmlDocument::find(node, [](const Node *n) {
               const QString name = HtmlDocument::name(n);
               return name == QLatin1String("img") || name == QLatin1String("image");
           })
        != nullptr;
}

// Comments and blank text nodes count for nothing here; an empty list has no content.
bool nodesHaveContent(const QList<const Node *> &nodes)
{
    for (const Node *node : nodes) {
        if (HtmlDocument::isText(node) && !isBlank(HtmlDocument::text(node)))
            return true;
        if (HtmlDocument::isElement(node) && (!isBlank(HtmlDocument::textContent(node)) || containsImage(node)))
            return true;
    }
    return false;
}

// Takes the text of the first node that yields a non-blank heading. A node whose heading is blank
// is passed over and the next one is tried; the numbered title is used when none is left. The
// number is 1-based.
QString chapterTitle(const QList<const Node *> &group, int number)
{
    for (const Node *node : group) {
        if (!HtmlDocument::isElement(node))
            continue;
        const Node *heading = firstDescendantMatchingHeading(node);
        if (!heading && isHeadingNode(node))
            heading = node;
        if (heading) {
            const QString text = HtmlDocument::textContent(heading).trimmed();
            if (!text.isEmpty())
                return text;
        }
    }
    return QStringLiteral("第%1章").arg(number);
}

// Sizes are in UTF-8 bytes, not UTF-16 units, to match the byte count of the finished document
// that build compares with the same limit.
qsizetype nodeSize(const Node *node)
{
    if (HtmlDocument::isElement(node))
        return HtmlDocument::outerHtml(node).toUtf8().size();
    if (node->type == GUMBO_NODE_COMMENT) // a comment's text is its data
        return qsizetype(std::strlen(node->v.text.text));
    return HtmlDocument::text(node).toUtf8().size();
}

// Fills parts greedily in document order and never cuts inside a node. With a limit of 100 and
// sizes 60, 30, 20, the first two make 90 and stay together; 20 more would make 110, so it opens a
// second part. The limit is applied to the nodes alone, without the head that rebuildXhtml adds.
QList<QList<const Node *>> subSplit(const QList<const Node *> &group, qsizetype limit)
{
    QList<QList<const Node *>> parts;
    QList<const Node *> current;
    qsizetype size = 0;
    for (const Node *node : group) {
        const qsizetype s = nodeSize(node);
        // The check for an empty part keeps a node larger than the limit from producing an empty
        // part before it; such a node gets a part of its own.
        if (!current.isEmpty() && size + s > limit) {
            parts.append(current);
            current.clear();
            size = 0;
        }
        current.append(node);
        size += s;
    }
    if (!current.isEmpty())
        parts.append(current);
    return parts;
}

// The source head is repeated in each document, so every chapter keeps the stylesheet links and
// styles it held. Without a source head the new head stays empty.
QByteArray rebuildXhtml(const Node *sourceHead, const QList<const Node *> &nodes)
{
    QString out = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"ja\"><head>");
    if (sourceHead)
        out += HtmlDocument::innerHtml(sourceHead);
    out += QLatin1String("</head><body>");
    for (const Node *node : nodes)
        out += HtmlDocument::outerHtml(node);
    out += QLatin1String("</body></html>");
    return out.toUtf8();
}

QList<const Node *> childNodes(const Node *node)
{
    QList<const Node *> out;
    for (int i = 0; i < HtmlDocument::childCount(node); ++i)
        out.append(HtmlDocument::child(node, i));
    return out;
}

// Front nodes are everything before the container in document order, back
// nodes everything after it, taken at each level between the body and the
// container: for body > A > [x, C, y] that is front [body children before A,
// x] and back [y, body children after A]. So a container nested in wrappers
// has its text in the chapters only, and the text around it is kept once.
// The wrappers themselves are not copied.
void splitAroundContainer(const Node *body, const Node *container, QList<const Node *> &front,
                          QList<const Node *> &back)
{
    QList<const Node *> chain; // body child ... container
    for (const Node *node = container; node && node != body; node = node->parent)
        chain.prepend(node);
    if (chain.isEmpty() || chain.first()->parent != body)
        return; // not under the body (a container in the head): no front or back matter
    QList<QList<const Node *>> backLevels;
    // Goes from the outermost wrapper inwards, so appending each level's earlier siblings gives
    // the front in document order.
    for (const Node *node : std::as_const(chain)) {
        const QList<const Node *> siblings = childNodes(node->parent);
        const qsizetype at = siblings.indexOf(node);
        front += siblings.mid(0, at);
        // Later siblings run the other way: those beside the container come before those beside
        // its wrappers. Prepending each level puts the innermost first, so [y] precedes the body
        // children after A.
        backLevels.prepend(siblings.mid(at + 1));
    }
    for (const QList<const Node *> &level : std::as_const(backLevels))
        back += level;
}

} // namespace

// The order decides the result: strict UTF-8 goes first because many UTF-8 byte sequences would
// also pass as CP932. Latin-1 is last because it maps every byte to a character and cannot fail.
QString HtmlBookBuilder::decode(const QByteArray &bytes)
{
    if (auto text = CharsetDecoding::decodeUtf8Strict(bytes))
        return *text;
    if (auto sjis = CharsetDecoding::decodeCp932Strict(bytes))
        return *sjis;
    return QString::fromLatin1(bytes);
}

QString HtmlBookBuilder::_preprocessAozoraHtml(const QString &input)
{
    // Covers hiragana, katakana, the main block of kanji and two iteration marks. The marks' own
    // characters are outside the class, so a captured run ends right before them.
    static const QString kanaClass = QStringLiteral("[\\x{3041}-\\x{3096}\\x{30A1}-\\x{30F6}\\x{4E00}-\\x{9FFF}\\x{3005}\\x{303B}]");
    static const QRegularExpression voicedMark(QStringLiteral("(") + kanaClass
                                               + QStringLiteral("{1,8})\\x{FF0F}\\x{2033}\\x{FF3C}"));
    static const QRegularExpression plainMark(QStringLiteral("(") + kanaClass + QStringLiteral("{1,8})\\x{FF0F}\\x{FF3C}"));
    // Matches a short line set off by a break before and two after, indented by at least three
    // spaces. U+3000 is listed beside \s because \s covers only ASCII white space unless Unicode
    // properties are switched on.
    static const QRegularExpression indentedHeading(
        QStringLiteral("<br\\s*/?>\\s*([\\x{3000}\\s]{3,})([^\\n<]{1,30})<br\\s*/?>\\s*<br\\s*/?>"),
        QRegularExpression::CaseInsensitiveOption);
    // The kana that take a voicing mark; the voiced form is the next code point.
    static const QString voiceable = QString::fromUtf8("かきくけこさしすせそたちつてとはひふへほカキクケコサシスセソタチツテトハヒフヘホ");

    // The replacement is computed per match, which QString::replace cannot do with its fixed
    // replacement text. Text between matches and after the last one is copied as it stands.
    auto replaceAll = [](const QString &text, const QRegularExpression &pattern,
                         const std::function<QString(const QRegularExpressionMatch &)> &replacement) {
        QString out;
        qsizetype last = 0;
        auto it = pattern.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            out += QStringView(text).mid(last, match.capturedStart() - last);
            out += replacement(match);
            last = match.capturedEnd();
        }
        out += QStringView(text).mid(last);
        return out;
    };

    // Doubles the run and voices the first character of the repeat: しみ followed by the voiced mark
    // becomes しみじみ, since し is U+3057 and じ is U+3058. A first character without a voiced form,
    // such as a kanji, is repeated unchanged. The pattern captures at least one character, so
    // at(0) is valid.
    QString text = replaceAll(input, voicedMark, [](const QRegularExpressionMatch &m) {
        const QString captured = m.captured(1);
        const QChar first = captured.at(0);
        if (!voiceable.contains(first))
            return captured + captured;
        return captured + QChar(first.unicode() + 1) + captured.mid(1);
    });
    text = replaceAll(text, plainMark, [](const QRegularExpressionMatch &m) { return m.captured(1) + m.captured(1); });
    // The breaks and the indent are consumed with the line, and the new h4 is a name that
    // hasHeadingName accepts.
    text = replaceAll(text, indentedHeading, [](const QRegularExpressionMatch &m) {
        return QStringLiteral("\n<h4>") + m.captured(2).trimmed() + QStringLiteral("</h4>\n");
    });
    return text;
}

// Throws std::runtime_error when the parsed page has no body. The result holds serialized bytes
// and strings, no pointers into the tree.
HtmlBookBuilder::Result HtmlBookBuilder::build(const QByteArray &bytes)
{
    const HtmlDocument document(_preprocessAozoraHtml(decode(bytes)));
    const Node *html = document.root();
    const Node *body = document.body();
    if (!body)
        throw std::runtime_error("HTML document has no body.");

    Result result;
    const Node *titleElement = HtmlDocument::find(html, [](const Node *n) { return HtmlDocument::name(n) == QLatin1String("title"); });
    if (!titleElement)
        titleElement = HtmlDocument::find(html, [](const Node *n) { return HtmlDocument::name(n) == QLatin1String("dc:title"); });
    result.title = titleElement ? HtmlDocument::textContent(titleElement).trimmed() : QStringLiteral("Aozora Work");

    // The container is chosen by falling preference: class "main_text", class "contents", id
    // "contents", then the whole body.
    const Node *container = HtmlDocument::find(html, [](const Node *n) {
        return HtmlDocument::classes(n).contains(QLatin1String("main_text"));
    });
    if (!container) {
        container = HtmlDocument::find(html, [](const Node *n) {
            return HtmlDocument::classes(n).contains(QLatin1String("contents"));
        });
    }
    if (!container) {
        const Node *byId = HtmlDocument::find(html, [](const Node *n) {
            return HtmlDocument::attribute(n, QStringLiteral("id")) == QLatin1String("contents");
        });
        // An element without children would give no groups and so no chapters, so it is passed
        // over in favour of the body.
        if (byId && HtmlDocument::childCount(byId) > 0)
            container = byId;
    }
    if (!container)
        container = body;

    const Node *head = nullptr;
    for (int i = 0; i < HtmlDocument::childCount(html); ++i) {
        const Node *c = HtmlDocument::child(html, i);
        if (HtmlDocument::name(c) == QLatin1String("head"))
            head = c;
    }

    QList<const Node *> front;
    QList<const Node *> back;
    // When the body itself is the container there is nothing around it, and all its children go to
    // the chapters.
    if (container != body)
        splitAroundContainer(body, container, front, back);

    QList<QList<const Node *>> groups;
    QList<const Node *> current;
    // A heading closes the group before it and opens its own. Children p, h3, p, h3, p give [p],
    // [h3, p], [h3, p]: whatever precedes the first heading forms a group too.
    for (const Node *node : childNodes(container)) {
        if (isHeadingNode(node)) {
            if (!current.isEmpty())
                groups.append(current);
            current = {node};
        } else {
            current.append(node);
        }
    }
    if (!current.isEmpty())
        groups.append(current);

    // Adds the document and its contents entry together, so both lists keep the same order and
    // every entry's path has a document.
    auto addDocument = [&](const QString &path, const QByteArray &xhtml, const QString &title, int level) {
        result.documents.append({path, xhtml});
        TocItem item;
        item.title = title;
        item.path = path;
        item.level = level;
        result.toc.append(item);
    };
    // Filters node by node, dropping blank text and comments, whereas a chapter group with any
    // content is kept whole.
    auto keepWithContent = [](const QList<const Node *> &nodes) {
        QList<const Node *> kept;
        for (const Node *node : nodes) {
            if (nodesHaveContent({node}))
                kept.append(node);
        }
        return kept;
    };

    const QList<const Node *> frontKept = keepWithContent(front);
    if (!frontKept.isEmpty()) {
        addDocument(QStringLiteral("OEBPS/virtual_chapter_front.xhtml"), rebuildXhtml(head, frontKept),
                    QString::fromUtf8("まえがき / 書誌情報"), 1);
    }

    // Counts only groups that are written: a blank group is skipped before the increment, so file
    // numbers have no gaps. The first chapter has 0 in its path and 1 in its fallback title.
    int n = 0;
    for (const QList<const Node *> &group : std::as_const(groups)) {
        if (!nodesHaveContent(group))
            continue;
        const QByteArray xhtml = rebuildXhtml(head, group);
        const QString basePath = QStringLiteral("OEBPS/virtual_chapter_%1").arg(n);
        const QString title = chapterTitle(group, n + 1);
        // Measures the complete document, head included, before any cutting.
        if (xhtml.size() <= kChapterSizeLimit) {
            addDocument(basePath + QStringLiteral(".xhtml"), xhtml, title, 1);
        } else {
            const QList<QList<const Node *>> parts = subSplit(group, kChapterSizeLimit);
            for (qsizetype k = 0; k < parts.size(); ++k) {
                if (!nodesHaveContent(parts[k]))
                    continue;
                const QByteArray partXhtml = rebuildXhtml(head, parts[k]);
                // The first part keeps the chapter's plain path and title. For k = 1 the path ends
                // in "_part1.xhtml" and the title in "(2)", one level deeper in the contents.
                if (k == 0)
                    addDocument(basePath + QStringLiteral(".xhtml"), partXhtml, title, 1);
                else
                    addDocument(basePath + QStringLiteral("_part%1.xhtml").arg(k), partXhtml,
                                QStringLiteral("%1 (%2)").arg(title).arg(k + 1), 2);
            }
        }
        ++n;
    }

    // Added after the chapters so that documents and contents follow the order of the page.
    const QList<const Node *> backKept = keepWithContent(back);
    if (!backKept.isEmpty()) {
        addDocument(QStringLiteral("OEBPS/virtual_chapter_back.xhtml"), rebuildXhtml(head, backKept),
                    QString::fromUtf8("奥付 / 表記について"), 1);
    }
    return result;
}
