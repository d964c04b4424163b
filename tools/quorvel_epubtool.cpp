// Inspects a book the way the reader's engine sees it.
//   quorvel-epubtool info BOOK                 spine, contents and text lengths as JSON
//   quorvel-epubtool tree BOOK CHAPTER_PATH    node tree of one chapter
//   quorvel-epubtool vlayout BOOK [CHAPTER_PATH] [--size WxH]   vertical layout, one JSON line per unit
//   quorvel-epubtool search BOOK QUERY... [--max N]   in-book search (at most N hits, 50 by default),
//                                                 one JSON object per hit: chapterPath, nodeId,
//                                                 chapterTitle, excerpt (with several queries, each
//                                                 in turn over the book read once, "query" first)
//   quorvel-epubtool detect [--double-corner] [--italic] [--no-brackets] TEXT
//                                                 book mentions in one paragraph text as JSON
//   quorvel-epubtool mentions BOOK [--title TITLE] [--chapter PATH]
//                                                 stored-form mentions, one JSON line per chapter
//   quorvel-epubtool tts-sentences BOOK [CHAPTER_PATH] [--skip-footnotes] [--spoken CODE]
//                                                 sentences read aloud, one JSON line each (every
//                                                 spine document without CHAPTER_PATH); --spoken
//                                                 adds "spokenText", the text the speech engine is
//                                                 given in language CODE (Japanese kanji read as the
//                                                 book's ruby or the analyser's reading), no sound
#include "reader_stores/book_mention_detector.h"
#include "reader_stores/book_mention_resource_service.h"
#include "epub/book_search_service.h"
#include "language/speech/book_ruby_readings.h"
#include "language/speech/epub_tts_extractor.h"
#include "core/utils/task_wait.h"
#include "language/dictionary/dictionary_manager.h"
#include "language/local_text_analyser_impl.h"
#include "language/speech/japanese_speech_text.h"
#include "language/speech/tts_manager.h"
#include "native_bridge/native_bridge.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader/presentation/screens/epub_reader.h"
#include "features/reader/presentation/widgets/views/command_line_book.h"
#include "layout/vertical/vertical_layout_dump.h"

#include <QGuiApplication>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <exception>
#include <memory>
#include <optional>

namespace {

// The stream is built on the first call and shared by all the printing in this tool. It buffers,
// so text reaches standard output on a flush or when the static is destroyed at normal exit.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// The returned 2 is meant to be passed straight on as the exit status, which keeps a wrong command
// line apart from the 1 that main returns for a caught exception.
int usage()
{
    err() << "usage: quorvel-epubtool info BOOK\n"
             "       quorvel-epubtool tree BOOK CHAPTER_PATH\n"
             "       quorvel-epubtool vlayout BOOK [CHAPTER_PATH] [--size WxH]\n"
             "       quorvel-epubtool search BOOK QUERY... [--max N]\n"
             "       quorvel-epubtool detect [--double-corner] [--italic] [--no-brackets] TEXT\n"
             "       quorvel-epubtool mentions BOOK [--title TITLE] [--chapter PATH]\n"
             "       quorvel-epubtool tts-sentences BOOK [CHAPTER_PATH] [--skip-footnotes] [--spoken CODE]\n";
    err().flush();
    return 2;
}

// Only values that are present are listed, so a style with font-size 1em and text-align center
// gives "{font-size:1em; text-align:center}", and one with nothing set gives "{}".
QString styleText(const EpubStyle &style)
{
    QStringList parts;
    // Name and value go into one arg() call, which fills both places in a single pass. With two
    // chained calls, a "%1" inside a CSS value could be taken for a placeholder.
    auto add = [&](const char *name, const std::optional<QString> &value) {
        if (value)
            parts << QStringLiteral("%1:%2").arg(QLatin1String(name), *value);
    };
    add("font-size", style.fontSize);
    add("font-weight", style.fontWeight);
    add("line-height", style.lineHeight);
    add("text-align", style.textAlign);
    add("color", style.color);
    add("background-color", style.backgroundColor);
    add("margin", style.margin);
    add("padding", style.padding);
    add("border-left", style.borderLeft);
    add("font-style", style.fontStyle);
    add("text-decoration", style.textDecoration);
    add("writing-mode", style.writingMode);
    add("font-family", style.fontFamily);
    add("width", style.width);
    add("height", style.height);
    add("max-width", style.maxWidth);
    add("max-height", style.maxHeight);
    add("display", style.display);
    if (style.resolvedFontSize)
        parts << QStringLiteral("resolved:%1").arg(*style.resolvedFontSize);
    return QLatin1Char('{') + parts.join(QStringLiteral("; ")) + QLatin1Char('}');
}

// Prints a node before its children and indents by two spaces per level, so a node at depth 3
// starts after six spaces. The chapter path is handed down unchanged because node ids are built
// from it.
void printTree(const EpubNode &node, const QString &chapterPath, int depth)
{
    QString line(depth * 2, QLatin1Char(' '));
    line += node.tag;
    // The id is asked for only when the node has a logical index; other nodes show just their tag
    // and what follows it.
    if (node.logicalIndex)
        line += QLatin1Char(' ') + node.nodeId(chapterPath);
    if (!node.classes.isEmpty())
        line += QStringLiteral(" .") + node.classes.join(QLatin1Char('.'));
    if (node.id)
        line += QStringLiteral(" #") + *node.id;
    if (node.isText()) {
        // A dash stands for a text node without a start offset, which keeps it distinct from a
        // real offset of 0.
        line += QStringLiteral(" @") + (node.textStartOffset ? QString::number(*node.textStartOffset) : QStringLiteral("-"));
        QString text = node.text.value_or(QString());
        // Text of 61 or more UTF-16 units is cut to 57 plus three dots, 60 in all, while exactly
        // 60 stays whole.
        if (text.size() > 60)
            text = text.left(57) + QStringLiteral("...");
        // Line breaks are written as backslash and n so that a node keeps to one output line. This
        // comes after the cut, so the printed text can be somewhat longer than 60.
        text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        line += QStringLiteral(" \"") + text + QLatin1Char('"');
    }
    if (node.style) {
        line += QLatin1Char(' ') + styleText(*node.style);
    }
    out() << line << '\n';
    for (const EpubNode &child : node.children)
        printTree(child, chapterPath, depth + 1);
}

// Failure to open is thrown rather than returned, so an empty result means an empty file and not a
// missing one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    return file.readAll();
}

// CommandLineBook::load reports failure as a non-empty message. Turning it into an exception here
// lets the commands go on without a check of their own and leaves the report and the exit status
// to main.
void loadBook(EpubV2Resolver &resolver, const QString &bookPath)
{
    const QByteArray bytes = readFile(bookPath);
    const QString error = CommandLineBook::load(resolver, bytes);
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
}

int runTree(const QString &bookPath, const QString &chapterPath)
{
    EpubV2Resolver resolver;
    loadBook(resolver, bookPath);
    printTree(*resolver.getChapter(chapterPath), chapterPath, 0);
    return 0;
}

// Builds the nested contents by calling itself on each item's children. Starting from an explicit
// array makes an item without children print "children": [] instead of null.
nlohmann::ordered_json tocJson(const QList<TocItem> &items)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const TocItem &item : items) {
        nlohmann::ordered_json entry;
        entry["title"] = item.title.toStdString();
        entry["path"] = item.path.toStdString();
        entry["level"] = item.level;
        entry["children"] = tocJson(item.children);
        // Moving the entry avoids copying the whole subtree already built beneath it.
        array.push_back(std::move(entry));
    }
    return array;
}

// An absent value becomes JSON null, so the key is still printed and a reader can tell "not given"
// from an empty string.
nlohmann::ordered_json optionalString(const std::optional<QString> &value)
{
    return value ? nlohmann::ordered_json(value->toStdString()) : nlohmann::ordered_json(nullptr);
}

int runInfo(const QString &bookPath)
{
    EpubV2Resolver resolver;
    loadBook(resolver, bookPath);
    nlohmann::ordered_json info;
    info["title"] = optionalString(resolver.title());
    // Set to an array before the loop, since a book with an empty spine would otherwise have no
    // "spine" key at all.
    info["spine"] = nlohmann::ordered_json::array();
    for (const QString &path : resolver.spine())
        info["spine"].push_back(path.toStdString());
    info["toc"] = tocJson(resolver.toc());
    info["chapterWordCounts"] = nlohmann::ordered_json::object();
    // Walking the spine puts the counts in reading order. A chapter without a recorded count is
    // left out instead of being shown as 0.
    for (const QString &path : resolver.spine()) {
        const auto it = resolver.chapterWordCounts().constFind(path);
        if (it != resolver.chapterWordCounts().constEnd())
            info["chapterWordCounts"][path.toStdString()] = *it;
    }
    info["totalBookWordCount"] = resolver.totalBookWordCount();
    info["defaultWritingMode"] = optionalString(resolver.detectDefaultWritingMode());
    info["pageProgressionDirection"] = optionalString(resolver.pageProgressionDirection());
    info["isAozora"] = resolver.isAozora();
    // Indented over several lines, unlike the JSON of the other commands, which keeps to one line
    // per object or list.
    out() << QString::fromStdString(info.dump(2)) << '\n';
    return 0;
}

int runSearch(const QStringList &args)
{
    int max = 50;
    QStringList positional;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // The option may stand anywhere among the arguments, and the extra step of i passes over
        // its value: "BOOK a --max 5 b" leaves the book and the queries a and b, with a limit of
        // 5.
        if (args.at(i) == QLatin1String("--max") && i + 1 < args.size()) {
            bool ok = false;
            max = args.at(++i).toInt(&ok);
            // Zero, negative numbers and text that is not a number are all refused.
            if (!ok || max <= 0)
                return usage();
        } else {
            positional << args.at(i);
        }
    }
    // One book and at least one query are needed; this is checked before the book is read.
    if (positional.size() < 2)
        return usage();
    EpubV2Resolver resolver;
    loadBook(resolver, positional.at(0));
    // The reader's chapter titles: the contents' title, else "Chapter <n>".
    const QHash<QString, QString> titles = EPUBReader::chapterTitlesFromToc(resolver.toc());
    const QStringList spine = resolver.spine();
    // Captures the titles and the spine by reference, so it must not be used after this function
    // returns.
    auto title = [&](const QString &path) {
        if (const auto it = titles.constFind(path); it != titles.constEnd())
            return *it;
        // The spine index counts from 0 and the label from 1, so the third document becomes
        // "Chapter 3". A path outside the spine gets the bare word.
        const qsizetype index = spine.indexOf(path);
        return index >= 0 ? QStringLiteral("Chapter ") + QString::number(index + 1) : QStringLiteral("Chapter");
    };
    // Several queries: the book is read once, each hit says its query.
    const QStringList queries = positional.mid(1);
    // The limit is handed to each search separately, so two queries with --max 5 can print up to
    // ten lines, grouped by query.
    for (const QString &query : queries) {
        for (const BookSearchMatch &match : BookSearchService::search(resolver, query, max, title)) {
            nlohmann::ordered_json line;
            if (queries.size() > 1)
                line["query"] = query.toStdString();
            line["chapterPath"] = match.chapterPath.toStdString();
            line["nodeId"] = match.nodeId.toStdString();
            line["chapterTitle"] = match.chapterTitle.toStdString();
            line["excerpt"] = match.excerpt.toStdString();
            out() << QString::fromStdString(line.dump()) << '\n';
        }
    }
    out().flush();
    return 0;
}

int runDetect(const QStringList &args)
{
    bool doubleCorner = false;
    bool italic = false;
    bool brackets = true;
    std::optional<QString> text;
    // The first argument that is not one of the three flags is the text, and a second one is an
    // error. The test is for presence, not for content, so an empty argument still counts as the
    // text.
    for (const QString &arg : args) {
        if (arg == QLatin1String("--double-corner"))
            doubleCorner = true;
        else if (arg == QLatin1String("--italic"))
            italic = true;
        else if (arg == QLatin1String("--no-brackets"))
            brackets = false;
        else if (!text)
            text = arg;
        else
            return usage();
    }
    if (!text)
        return usage();
    // Starting from an array makes a paragraph without mentions print [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const BookMentionRange &range : BookMentionDetector::detect(*text, doubleCorner, italic, brackets)) {
        nlohmann::ordered_json entry;
        entry["start"] = range.start;
        entry["end"] = range.end;
        entry["text"] = range.text.toStdString();
        entry["sideTitle"] = optionalString(range.sideTitle);
        entry["source"] = bookMentionSourceName(range.source).toStdString();
        list.push_back(std::move(entry));
    }
    out() << QString::fromStdString(list.dump()) << '\n';
    out().flush();
    return 0;
}

int runMentions(const QStringList &args)
{
    if (args.isEmpty())
        return usage();
    std::optional<QString> title;
    std::optional<QString> chapter;
    // Options come in pairs after the book, hence the step of two; a name without a value is a
    // usage error. If an option is repeated, the last value wins.
    for (qsizetype i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return usage();
        if (args.at(i) == QLatin1String("--title"))
            title = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--chapter"))
            chapter = args.at(i + 1);
        else
            return usage();
    }
    EpubV2Resolver resolver;
    loadBook(resolver, args.at(0));
    // The title from the command line takes precedence. The book may have none either, and then
    // the detection below gets an empty optional.
    if (!title)
        title = resolver.title();
    for (const QString &path : resolver.spine()) {
        if (chapter && path != *chapter)
            continue;
        // The map keeps paragraphs sorted by index, and the hash, the bracket check and the
        // detection all work on this same set.
        QMap<int, QString> paragraphs;
        bool anyText = false;
        for (const auto &[index, text] : resolver.getChapterParagraphPlainTexts(path)) {
            paragraphs.insert(index, text);
            anyText = anyText || !text.trimmed().isEmpty();
        }
        // Chapters with nothing but white space print no line. A chapter with text but no mentions
        // still prints one, with an empty list.
        if (!anyText)
            continue;
        nlohmann::ordered_json line;
        line["chapterPath"] = path.toStdString();
        line["contentHash"] = BookMentionResourceService::contentHashForParagraphs(paragraphs).toStdString();
        line["doubleCorner"] = BookMentionResourceService::usesDoubleCornerBrackets(paragraphs);
        line["mentions"] = nlohmann::ordered_json::array();
        // The record is taken by value because the loop changes it before printing.
        for (BookMentionRecord record : BookMentionResourceService::detectFromParagraphs(path, paragraphs, title)) {
            record.detectedAt = {}; // so that runs repeat
            line["mentions"].push_back(record.toOrderedJson());
        }
        out() << QString::fromStdString(line.dump()) << '\n';
    }
    out().flush();
    return 0;
}

int runTtsSentences(const QStringList &args)
{
    if (args.isEmpty())
        return usage();
    std::optional<QString> chapter;
    std::optional<QString> spokenLanguage;
    bool skipFootnotes = false;
    // A --spoken without a value fails its own test and, as it starts with "--", cannot pass for a
    // chapter path, so it ends in the usage text. So does a second chapter path.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--skip-footnotes"))
            skipFootnotes = true;
        else if (args.at(i) == QLatin1String("--spoken") && i + 1 < args.size())
            spokenLanguage = args.at(++i);
        else if (!chapter && !args.at(i).startsWith(QLatin1String("--")))
            chapter = args.at(i);
        else
            return usage();
    }
    EpubV2Resolver resolver;
    loadBook(resolver, args.at(0));
    // Checked before the analyser is set up, so that a mistyped path fails early instead of
    // printing nothing.
    if (chapter && !resolver.spine().contains(*chapter)) {
        err() << "Chapter not in the spine: " << *chapter << '\n';
        err().flush();
        return 1;
    }
    // The speech text as read-aloud makes it, through the same analyser.
    NativeBridge bridge;
    // Both pointers stay null without --spoken, and the later tests of analyser rely on that. The
    // declaration order matters too: locals are destroyed in reverse, so the analyser goes before
    // the dictionaries and the bridge it was built on.
    std::unique_ptr<DictionaryManager> dictionaries;
    std::unique_ptr<LocalTextAnalyserImpl> analyser;
    QString locale;
    if (spokenLanguage) {
        // Blocks until the bridge is initialised, before the dictionary manager and the analyser
        // are given it.
        waitForTask(bridge.init());
        dictionaries = std::make_unique<DictionaryManager>(QString(), nullptr, &bridge);
        analyser = std::make_unique<LocalTextAnalyserImpl>(bridge, *dictionaries);
        locale = TtsManager::_localeForLanguageCode(*spokenLanguage);
    }
    // As read-aloud reads them: with the ruby the book gives its words elsewhere.
    BookRubyReadings bookRubies;
    if (analyser) {
        // Covers the whole spine even when one chapter was asked for, and finishes before any
        // sentence is printed, so ruby found in a later chapter can serve an earlier one.
        for (const QString &path : resolver.spine()) {
            if (const auto root = resolver.getChapter(path))
                bookRubies.addChapter(*root, path);
        }
    }
    for (const QString &path : chapter ? QStringList{*chapter} : resolver.spine()) {
        const auto root = resolver.getChapter(path);
        if (!root)
            continue;
        QList<TtsSentence> sentences = EpubTtsExtractor::extractFromNode(*root, path, skipFootnotes);
        // Has to run before the output loop, which passes s.readings on to the speech text.
        bookRubies.addTo(sentences);
        // std::as_const keeps the loop from detaching the implicitly shared list.
        for (const TtsSentence &s : std::as_const(sentences)) {
            nlohmann::ordered_json line;
            line["chapterPath"] = s.chapterPath.toStdString();
            line["nodeId"] = s.nodeId.toStdString();
            line["paragraphIndex"] = s.paragraphIndex;
            line["text"] = s.text.toStdString();
            line["start"] = s.start;
            line["end"] = s.end;
            // Waiting for each sentence in turn keeps the lines in reading order. Without --spoken
            // the key is left out, not set to null.
            if (analyser)
                line["spokenText"] =
                    waitForTask(JapaneseSpeechText::forLocale(analyser.get(), s.text, locale, s.readings)).text.toStdString();
            out() << QString::fromStdString(line.dump()) << '\n';
        }
    }
    out().flush();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Fonts of the book are registered like in the reader; no display needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen while this object is constructed, so the variable has to be
    // set before it. A platform already set in the environment is kept.
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    try {
        // Here the argument count is part of the match, so "info" with an extra argument falls
        // through to the usage text at the end. The commands taking options check their own
        // arguments.
        if (args.at(0) == QLatin1String("info") && args.size() == 2)
            return runInfo(args.at(1));
        if (args.at(0) == QLatin1String("tree") && args.size() == 3)
            return runTree(args.at(1), args.at(2));
        if (args.at(0) == QLatin1String("search"))
            return runSearch(args.mid(1));
        if (args.at(0) == QLatin1String("detect"))
            return runDetect(args.mid(1));
        if (args.at(0) == QLatin1String("mentions"))
            return runMentions(args.mid(1));
        if (args.at(0) == QLatin1String("tts-sentences"))
            return runTtsSentences(args.mid(1));
        if (args.at(0) == QLatin1String("vlayout")) {
            // The callbacks give the layout dump this tool's loader and streams, so a book that
            // cannot be loaded throws into the same handler as in the other commands.
            const int code = VerticalLayoutDump::run(
                args.mid(1), [](EpubV2Resolver &resolver, const QString &path) { loadBook(resolver, path); },
                [](const QString &line) { out() << line << '\n'; }, [](const QString &text) { err() << text << '\n'; });
            out().flush();
            // A 2 from the dump means a wrong command line and is answered with the usage text;
            // other codes are passed on as they are.
            return code == 2 ? usage() : code;
        }
        return usage();
    } catch (const std::exception &error) {
        // The messages thrown above were made with toStdString, which yields UTF-8, so they are
        // read back as UTF-8 to keep file names with other letters intact.
        err() << "Failed to load book: " << QString::fromUtf8(error.what()) << '\n';
        err().flush();
        return 1;
    }
}
