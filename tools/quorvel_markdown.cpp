// quorvel-markdown: look at how the streaming markdown component reads a text.
//
//   quorvel-markdown tokens [FILE|-]
//       the block tokens of the text after feed and complete, one debug form
//       per line
//   quorvel-markdown tree [--math] [--feed N] [FILE|-]
//       the document tree as JSON; --math recognises "$" math in the inline
//       tokens, --feed N feeds the text N characters at a time through
//       MarkdownStream (the output is the same as without it)
//   quorvel-markdown math [--display] [--size PX] [--theme light|dark] --png OUT.png TEX
//       typesets a TeX formula into a PNG and prints {"ok": true, "width",
//       "height", "baseline"} in pixels, or {"ok": false, "error"} and
//       exits 1
//   quorvel-markdown render [--math] [--width PX] [--theme light|dark] [--feed N] --png OUT.png [FILE|-]
//       draws the text as an answer is drawn, at the width (600 by default),
//       into a PNG and prints {"png", "width", "height", "blocks"}; with
//       --feed N the text arrives N characters at a time first (the PNG is
//       the same)
//   quorvel-markdown highlight LANG [--theme light|dark] [--png OUT.png] [FILE|-]
//       the highlighted spans of the code, one JSON line each: {"start",
//       "length", "class", "color"}; --png draws the code as well
//
// The text is read as UTF-8 (invalid bytes become U+FFFD) from FILE, or from
// standard input when FILE is "-" or missing. A file that cannot be read
// gives {"error": …} and exit status 1.

#include "markdown/drawing_commands.h"
#include "markdown/render_command.h"
#include "streamdown/inline_token_cache.h"
#include "streamdown/markdown_stream.h"
#include "streamdown/parser.h"
#include "streamdown/tokenizer.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;

int usage()
{
    std::cerr << "usage: quorvel-markdown tokens [FILE|-]\n"
                 "       quorvel-markdown tree [--math] [--feed N] [FILE|-]\n"
                 "       quorvel-markdown math [--display] [--size PX] [--theme light|dark] --png OUT.png TEX\n"
                 "       quorvel-markdown highlight LANG [--theme light|dark] [--png OUT.png] [FILE|-]\n"
                 "       quorvel-markdown render [--math] [--width PX] [--theme light|dark] [--feed N] --png OUT.png "
                 "[FILE|-]\n";
    return 2;
}

std::optional<QString> readInput(const QString &path, QString *error)
{
    QFile file;
    if (path.isEmpty() || path == QLatin1String("-")) {
        if (!file.open(stdin, QIODevice::ReadOnly)) {
            *error = QStringLiteral("Failed to read standard input: ") + file.errorString();
            return std::nullopt;
        }
    } else {
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("Failed to open ") + path + QStringLiteral(": ") + file.errorString();
            return std::nullopt;
        }
    }
    return QString::fromUtf8(file.readAll());
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

Json inlineOf(const QList<InlineToken> &tokens)
{
    Json out = Json::array();
    for (const InlineToken &token : tokens)
        out.push_back(utf8(debugString(token)));
    return out;
}

Json cellOf(InlineTokenCache &cache, int id, const QString &text, int row, int column)
{
    Json cell = Json::object();
    cell["text"] = utf8(text);
    cell["inline"] = inlineOf(cache.tokens(id, text, InlineTokenCache::cellSlot(row, column)));
    return cell;
}

Json nodeHead(int id, const char *type, bool closed)
{
    Json out = Json::object();
    out["id"] = id;
    out["type"] = type;
    out["closed"] = closed;
    return out;
}

Json blockOf(const BlockNode &node, InlineTokenCache &cache);

Json childrenOf(const QList<BlockNodePtr> &children, InlineTokenCache &cache)
{
    Json out = Json::array();
    for (const BlockNodePtr &child : children)
        out.push_back(blockOf(*child, cache));
    return out;
}

Json paragraphOf(const ParagraphNode &n, InlineTokenCache &cache)
{
    Json out = nodeHead(n.id, "paragraph", n.closed);
    out["text"] = utf8(n.text);
    out["inline"] = inlineOf(cache.tokens(n.id, n.text));
    out["debug"] = utf8(debugString(BlockNode(n)));
    out["children"] = Json::array();
    return out;
}

Json blockOf(const BlockNode &node, InlineTokenCache &cache)
{
    if (const auto *n = std::get_if<HeadingNode>(&node)) {
        Json out = nodeHead(n->id, "heading", n->closed);
        out["level"] = n->level;
        out["text"] = utf8(n->text);
        out["inline"] = inlineOf(cache.tokens(n->id, n->text));
        out["debug"] = utf8(debugString(node));
        out["children"] = Json::array();
        return out;
    }
    if (const auto *n = std::get_if<ParagraphNode>(&node))
        return paragraphOf(*n, cache);
    if (const auto *n = std::get_if<CodeBlockNode>(&node)) {
        Json out = nodeHead(n->id, "code", n->closed);
        out["language"] = n->language ? Json(utf8(*n->language)) : Json(nullptr);
        Json lines = Json::array();
        for (const QString &line : n->lines)
            lines.push_back(utf8(line));
        out["lines"] = lines;
        out["debug"] = utf8(debugString(node));
        out["children"] = Json::array();
        return out;
    }
    if (const auto *n = std::get_if<BlockquoteNode>(&node)) {
        Json out = nodeHead(n->id, "blockquote", n->closed);
        out["depth"] = n->depth;
        out["debug"] = utf8(debugString(node));
        out["children"] = childrenOf(n->children, cache);
        return out;
    }
    if (const auto *n = std::get_if<ListNode>(&node)) {
        Json out = nodeHead(n->id, "list", n->closed);
        out["ordered"] = n->ordered;
        out["start"] = n->start ? Json(*n->start) : Json(nullptr);
        out["debug"] = utf8(debugString(node));
        Json items = Json::array();
        for (const ListItemNodePtr &item : n->items) {
            Json entry = nodeHead(item->id, "item", item->closed);
            entry["indent"] = item->indent;
            entry["isTask"] = item->isTask;
            entry["isChecked"] = item->isChecked;
            entry["debug"] = utf8(debugString(*item));
            Json paragraphs = Json::array();
            for (const ParagraphNode &paragraph : item->children)
                paragraphs.push_back(paragraphOf(paragraph, cache));
            entry["children"] = paragraphs;
            items.push_back(entry);
        }
        out["children"] = items;
        return out;
    }
    if (const auto *n = std::get_if<TableNode>(&node)) {
        Json out = nodeHead(n->id, "table", n->closed);
        Json alignments = Json::array();
        for (TableAlignment alignment : n->alignments)
            alignments.push_back(utf8(tableAlignmentName(alignment)));
        out["alignments"] = alignments;
        Json header = Json::array();
        for (qsizetype c = 0; c < n->header.size(); ++c)
            header.push_back(cellOf(cache, n->id, n->header.at(c), -1, int(c)));
        out["header"] = header;
        Json rows = Json::array();
        for (qsizetype r = 0; r < n->rows.size(); ++r) {
            Json row = Json::array();
            for (qsizetype c = 0; c < n->rows.at(r).size(); ++c)
                row.push_back(cellOf(cache, n->id, n->rows.at(r).at(c), int(r), int(c)));
            rows.push_back(row);
        }
        out["rows"] = rows;
        out["debug"] = utf8(debugString(node));
        out["children"] = Json::array();
        return out;
    }
    const auto &rule = std::get<HorizontalRuleNode>(node);
    Json out = nodeHead(rule.id, "rule", rule.closed);
    out["debug"] = utf8(debugString(node));
    out["children"] = Json::array();
    return out;
}

Json documentOf(const DocumentNode &document, bool math)
{
    InlineTokenCache cache(math);
    Json out = nodeHead(document.id, "document", document.closed);
    out["debug"] = utf8(debugString(document));
    out["children"] = childrenOf(document.children, cache);
    return out;
}

int printError(const QString &message)
{
    Json out = Json::object();
    out["error"] = utf8(message);
    std::cout << out.dump(2) << std::endl;
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The drawing subcommands need fonts, so a GUI application (offscreen
    // unless a platform is set); the others stay without one.
    const bool draws = argc > 1 && (qstrcmp(argv[1], "math") == 0 || qstrcmp(argv[1], "highlight") == 0 ||
                                    qstrcmp(argv[1], "render") == 0);
    if (draws) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        QStringList args = app.arguments().mid(2);
        if (qstrcmp(argv[1], "render") == 0)
            return runRenderCommand(args);
        return qstrcmp(argv[1], "math") == 0 ? runMathCommand(args) : runHighlightCommand(args);
    }
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();

    bool math = false;
    int feed = 0;
    QString path;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (command == QLatin1String("tree") && arg == QLatin1String("--math")) {
            math = true;
        } else if (command == QLatin1String("tree") && arg == QLatin1String("--feed")) {
            bool ok = false;
            feed = args.isEmpty() ? 0 : args.takeFirst().toInt(&ok);
            if (!ok || feed <= 0)
                return usage();
        } else if (path.isEmpty() && (arg == QLatin1String("-") || !arg.startsWith(QLatin1String("--")))) {
            path = arg;
        } else {
            return usage();
        }
    }
    if (command != QLatin1String("tokens") && command != QLatin1String("tree"))
        return usage();

    QString error;
    const std::optional<QString> text = readInput(path, &error);
    if (!text)
        return printError(error);

    if (command == QLatin1String("tokens")) {
        Tokenizer tokenizer;
        QList<BlockToken> tokens = tokenizer.feed(*text);
        tokens << tokenizer.complete();
        for (const BlockToken &token : tokens)
            std::cout << utf8(debugString(token)) << '\n';
        return 0;
    }

    DocumentNode document;
    if (feed > 0) {
        MarkdownStream stream;
        for (qsizetype end = 0; end < text->size();) {
            end = qMin(text->size(), end + feed);
            document = stream.setText(text->left(end));
        }
        if (text->isEmpty())
            document = stream.setText(*text);
    } else {
        Tokenizer tokenizer;
        Parser parser;
        parser.feed(tokenizer.feed(*text));
        parser.feed(tokenizer.complete());
        parser.complete();
        document = parser.document();
    }
    std::cout << documentOf(document, math).dump(2) << std::endl;
    return 0;
}
