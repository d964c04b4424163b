// quorvel-langtool: the reader's language tools on any text.
//
//   quorvel-langtool detect TEXT     language of the whole text and its Chinese script
//   quorvel-langtool segments TEXT   one JSON line per language run
//   quorvel-langtool t2s TEXT        the simplified proxy of a traditional Chinese text
//
// TEXT is the last argument; "-" reads UTF-8 from standard input (taken as it
// is, a final line end included). Offsets are UTF-16 code units. Errors print
// {"error": "..."} and exit with 1.

#include "features/reader/data/services/chinese_script_converter.h"
#include "features/reader/data/services/language_detector.h"

#include <QCoreApplication>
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
    QCoro::waitFor(loadTable(converter, &error));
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return fail("missing command: detect, segments or t2s");
    const std::string command = argv[1];
    if (command != "detect" && command != "segments" && command != "t2s")
        return fail("unknown command \"" + command + "\": detect, segments or t2s");
    if (argc < 3)
        return fail("missing TEXT (or - to read standard input)");

    // The raw bytes of the argument, so that invalid UTF-8 is seen as such.
    QByteArray bytes(argv[argc - 1]);
    if (bytes == "-") {
        std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
        bytes = QByteArray(input.data(), qsizetype(input.size()));
    }
    const std::optional<QString> text = decodeUtf8(bytes);
    if (!text)
        return fail("the input is not valid UTF-8");

    if (command == "detect")
        return detect(*text);
    if (command == "segments")
        return segments(*text);
    return t2s(*text);
}
