// quorvel-langtool: the reader's language tools on any text.
//
//   quorvel-langtool detect TEXT     language of the whole text and its Chinese script
//   quorvel-langtool segments TEXT   one JSON line per language run
//   quorvel-langtool t2s TEXT        the simplified proxy of a traditional Chinese text
//   quorvel-langtool sentence OFFSET TEXT          the sentence around an offset
//   quorvel-langtool context SP SO EP EO FILE      the AI context of a selection in
//                                                  paragraphs (one per line of FILE)
//   quorvel-langtool pdfcontext SL SO EL EO FILE   the same in page lines (one per line)
//   quorvel-langtool wikitext [--title T] FILE     Wiktionary markup as display text
//                                                  (T defaults to FILE's base name)
//   quorvel-langtool refword LINE                  the word a reference line points to
//   quorvel-langtool analyse TEXT    one JSON line per language run with its tokens
//   quorvel-langtool tokenizer       whether the Japanese and Chinese tokenizers load
//
// TEXT (or LINE) is the last argument; "-" reads UTF-8 from standard input
// (taken as it is, a final line end included); a FILE of "-" does the same.
// Offsets are UTF-16 code units. Errors print {"error": "..."} and exit with 1.

#include "language/chinese/chinese_script_converter.h"
#include "language/chinese/chinese_segmenter_loader.h"
#include "language/dictionary/dictionary_manager.h"
#include "language/local_text_analyser_impl.h"
#include "native_bridge/native_bridge.h"
#include "language/dictionary/wiktionary_formatter.h"
#include "language/language_detector.h"
#include "language/text/sentence_extractor.h"
#include "core/utils/task_wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Field = std::pair<const char *, nlohmann::json>;

// One JSON object on one line, keys in the given order, in the spaced form
// {"key": value, ...}; text stays UTF-8.
void printObject(const std::vector<Field> &fields)
{
    std::string line = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ", ";
        line += nlohmann::json(fields[i].first).dump() + ": "
            + fields[i].second.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// The same spaced form for nested values, keys in insertion order.
std::string spaced(const nlohmann::ordered_json &value)
{
    if (value.is_object()) {
        std::string out = "{";
        bool first = true;
        for (const auto &[key, item] : value.items()) {
            out += (first ? "" : ", ") + nlohmann::json(key).dump() + ": " + spaced(item);
            first = false;
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i)
            out += (i ? ", " : "") + spaced(value[i]);
        return out + "]";
    }
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void printLine(const nlohmann::ordered_json &object)
{
    const std::string line = spaced(object) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

int fail(const std::string &message)
{
    printObject({{"error", message}});
    return 1;
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QCoro::Task<> loadTable(ChineseScriptConverter &converter, QString *error)
{
    try {
        co_await converter.ensureLoaded();
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
    }
}

int detect(const QString &text)
{
    const DetectedLanguage language = LanguageDetector::detectLanguage(text);
    printObject({{"language", utf8(detectedLanguageName(language))},
                 {"displayName", utf8(displayName(language))},
                 {"chineseScript", utf8(chineseScriptName(detectChineseScript(text)))}});
    return 0;
}

int segments(const QString &text)
{
    for (const LanguageSegment &segment : LanguageDetector::detectMultipleLanguages(text)) {
        printObject({{"language", utf8(detectedLanguageName(segment.language))},
                     {"displayName", utf8(displayName(segment.language))},
                     {"start", segment.start},
                     {"end", segment.end},
                     {"text", utf8(segment.text)}});
    }
    return 0;
}

int t2s(const QString &text)
{
    ChineseScriptConverter converter;
    QString error;
    waitForTask(loadTable(converter, &error));
    if (!error.isEmpty())
        return fail("Error loading Chinese script converter: " + utf8(error));
    const QString proxy = converter.toSimplifiedProxy(text);
    // Characters that changed, counted by code point.
    int replaced = 0;
    const QList<uint> before = text.toUcs4();
    const QList<uint> after = proxy.toUcs4();
    for (qsizetype i = 0; i < before.size() && i < after.size(); ++i)
        replaced += before[i] != after[i];
    printObject({{"proxy", utf8(proxy)}, {"replaced", replaced}});
    return 0;
}

QCoro::Task<> analyseSegments(LocalTextAnalyserImpl &analyser, QList<LanguageSegment> segments,
                               QList<SegmentAnalysisResult> *results, QString *error)
{
    try {
        *results = co_await analyser.analyzeSegments(segments);
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
    }
}

int analyse(const QString &text)
{
    NativeBridge bridge;
    waitForTask(bridge.init());
    DictionaryManager dictionaries(QString(), nullptr, &bridge);
    LocalTextAnalyserImpl analyser(bridge, dictionaries);
    const QList<LanguageSegment> segments = LanguageDetector::detectMultipleLanguages(text);
    QList<SegmentAnalysisResult> results;
    QString error;
    waitForTask(analyseSegments(analyser, segments, &results, &error));
    if (!error.isEmpty())
        return fail("Failed to analyse the text: " + utf8(error));
    for (qsizetype i = 0; i < segments.size() && i < results.size(); ++i) {
        nlohmann::ordered_json tokens = nlohmann::ordered_json::array();
        for (const AnalyzedToken &token : results[i].tokens) {
            nlohmann::ordered_json item;
            item["surface"] = utf8(token.surface);
            item["pos"] = utf8(token.partOfSpeech);
            item["baseForm"] = utf8(token.baseForm);
            item["reading"] = utf8(token.reading);
            item["start"] = token.start;
            item["end"] = token.end;
            tokens.push_back(item);
        }
        nlohmann::ordered_json line;
        line["language"] = utf8(detectedLanguageName(segments[i].language));
        line["start"] = segments[i].start;
        line["end"] = segments[i].end;
        line["error"] = results[i].error.isEmpty() ? nlohmann::ordered_json() : nlohmann::ordered_json(utf8(results[i].error));
        line["tokens"] = tokens;
        printLine(line);
    }
    return 0;
}

QCoro::Task<> checkJapaneseTokenizer(DictionaryManager &dictionaries, bool *installed)
{
    *installed = co_await dictionaries.isJapaneseTokenizerInstalled();
}

QCoro::Task<> loadSegmenter(ChineseSegmenterLoader::SegmenterResult *result)
{
    const QString dictionary = ChineseSegmenter::defaultDictionaryPath();
    const QString model = ChineseSegmenter::defaultHmmModelPath();
    *result = co_await ChineseSegmenterLoader::shared().loadSegmenter(dictionary, model);
}

int tokenizer()
{
    NativeBridge bridge;
    waitForTask(bridge.init());
    DictionaryManager dictionaries(QString(), nullptr, &bridge);
    bool installed = false;
    waitForTask(checkJapaneseTokenizer(dictionaries, &installed));
    ChineseSegmenterLoader::SegmenterResult chinese;
    waitForTask(loadSegmenter(&chinese));
    if (!chinese.segmenter)
        std::cerr << "Failed to load the Chinese segmenter: " << utf8(chinese.error) << std::endl;
    nlohmann::ordered_json line;
    line["japanese"]["installed"] = installed;
    line["japanese"]["folder"] = utf8(dictionaries.japaneseTokenizerFolder());
    line["chinese"]["loaded"] = chinese.segmenter != nullptr;
    line["chinese"]["loadMs"] = chinese.loadMs;
    printLine(line);
    return 0;
}

QByteArray standardInput()
{
    std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    return QByteArray(input.data(), qsizetype(input.size()));
}

// The text of FILE ("-": standard input), or an error message.
std::optional<QString> readTextFile(const std::string &path, std::string *error)
{
    QByteArray bytes;
    if (path == "-") {
        bytes = standardInput();
    } else {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) {
            *error = "cannot read " + path + ": " + utf8(file.errorString());
            return std::nullopt;
        }
        bytes = file.readAll();
    }
    std::optional<QString> text = decodeUtf8(bytes);
    if (!text)
        *error = path + " is not valid UTF-8";
    return text;
}

// One entry per line; a final line end ends the last line, and a carriage
// return before a line end belongs to the line end.
QStringList linesOf(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

std::optional<int> offsetOf(const char *argument)
{
    bool ok = false;
    const int value = QString::fromUtf8(argument).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

int sentence(const QString &offsetArgument, const QString &text)
{
    bool ok = false;
    const int offset = offsetArgument.toInt(&ok);
    if (!ok)
        return fail("OFFSET is not a number: " + utf8(offsetArgument));
    const ExtractedSentence found = SentenceExtractor::extractWithRange(text, offset);
    printObject({{"text", utf8(found.text)}, {"start", found.start}});
    return 0;
}

// context and pdfcontext: four offsets, then FILE.
int context(const std::string &command, int argc, char **argv)
{
    if (argc != 7)
        return fail("usage: " + command + " START_INDEX START_OFFSET END_INDEX END_OFFSET FILE");
    int ends[4];
    for (int i = 0; i < 4; ++i) {
        const std::optional<int> value = offsetOf(argv[2 + i]);
        if (!value)
            return fail(std::string("not a number: ") + argv[2 + i]);
        ends[i] = *value;
    }
    std::string error;
    const std::optional<QString> text = readTextFile(argv[6], &error);
    if (!text)
        return fail(error);
    const QStringList lines = linesOf(*text);
    const QString result = command == "context"
                               ? TextContextFetcher::getContextFromWidgets(lines, ends[0], ends[1], ends[2], ends[3])
                               : TextContextFetcher::getSmartPdfContext(lines, ends[0], ends[1], ends[2], ends[3]);
    printObject({{"context", utf8(result)}});
    return 0;
}

int wikitext(int argc, char **argv)
{
    std::optional<QString> title;
    int at = 2;
    if (at < argc && std::string(argv[at]) == "--title") {
        if (at + 1 >= argc)
            return fail("--title needs a value");
        title = QString::fromUtf8(argv[at + 1]);
        at += 2;
    }
    if (at != argc - 1)
        return fail("usage: wikitext [--title T] FILE");
    const std::string path = argv[at];
    std::string error;
    const std::optional<QString> text = readTextFile(path, &error);
    if (!text)
        return fail(error);
    if (!title)
        title = path == "-" ? QString() : QFileInfo(QString::fromStdString(path)).completeBaseName();
    printObject({{"text", utf8(WiktionaryFormatter::format(*text, *title))}});
    return 0;
}

int refword(const QString &line)
{
    const std::optional<QString> word = WiktionaryFormatter::findRefWord(line);
    printObject({{"refWord", word ? nlohmann::json(utf8(*word)) : nlohmann::json(nullptr)}});
    return 0;
}

const char *const kCommands = "detect, segments, t2s, sentence, context, pdfcontext, wikitext, refword, analyse or tokenizer";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return fail(std::string("missing command: ") + kCommands);
    const std::string command = argv[1];
    if (command == "context" || command == "pdfcontext")
        return context(command, argc, argv);
    if (command == "wikitext")
        return wikitext(argc, argv);
    if (command == "tokenizer")
        return tokenizer();
    if (command != "detect" && command != "segments" && command != "t2s" && command != "sentence"
        && command != "refword" && command != "analyse")
        return fail("unknown command \"" + command + "\": " + kCommands);
    if (command == "sentence" && argc != 4)
        return fail("usage: sentence OFFSET TEXT");
    if (argc < 3)
        return fail("missing TEXT (or - to read standard input)");

    // The raw bytes of the argument, so that invalid UTF-8 is seen as such.
    QByteArray bytes(argv[argc - 1]);
    if (bytes == "-")
        bytes = standardInput();
    const std::optional<QString> text = decodeUtf8(bytes);
    if (!text)
        return fail("the input is not valid UTF-8");

    if (command == "detect")
        return detect(*text);
    if (command == "segments")
        return segments(*text);
    if (command == "sentence")
        return sentence(QString::fromUtf8(argv[2]), *text);
    if (command == "refword")
        return refword(*text);
    if (command == "analyse")
        return analyse(*text);
    return t2s(*text);
}
