// quorvel-dicttool: look-ups in the offline dictionaries of a documents folder.
//
//   quorvel-dicttool --documents DIR lookup --id ID [OPTIONS] TERM...
//       the flat look-up of the terms (base forms added), one JSON line per
//       definition {"kanji", "reading", "gloss", "pos"}
//   quorvel-dicttool --documents DIR token --id ID [OPTIONS] --surface S [--base B]
//       {"definitions": [...], "candidates": [{"synsetId", "writtenForm", "pos", "definition"}]}
//   quorvel-dicttool lemmas WORD
//       {"morphy": [...], "lemmatizer": [...] or null without WordNet's lists}
//
// OPTIONS: --dir NAME (the dictionary's folder under DIR/dictionaries),
// --db NAME (its database, default the JMdict file), --secondary NAME,
// --language L (english, japanese, chinese, ...). Errors print
// {"error": "..."} and exit with 1.

#include "features/reader/data/services/dictionary_database_service.h"
#include "features/reader/data/services/dictionary_manager.h"
#include "features/reader/data/services/english_lemmatizer.h"
#include "features/reader/data/services/english_morphy.h"
#include "features/reader/data/services/language_detector.h"

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

// The spaced one-line form {"key": value, ...}, [a, b]; text stays UTF-8.
std::string spaced(const Json &value)
{
    std::string out;
    if (value.is_object()) {
        out = "{";
        for (auto it = value.begin(); it != value.end(); ++it)
            out += (it == value.begin() ? "" : ", ") + Json(it.key()).dump() + ": " + spaced(it.value());
        return out + "}";
    }
    if (value.is_array()) {
        out = "[";
        for (std::size_t i = 0; i < value.size(); ++i)
            out += (i ? ", " : "") + spaced(value[i]);
        return out + "]";
    }
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void print(const Json &value)
{
    const std::string line = spaced(value) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

int fail(const QString &message)
{
    print(Json{{"error", message.toStdString()}});
    return 1;
}

Json strings(const QStringList &list)
{
    Json array = Json::array();
    for (const QString &s : list)
        array.push_back(s.toStdString());
    return array;
}

Json definitionJson(const DictionaryDefinition &d)
{
    return Json{{"kanji", d.kanji.toStdString()},
                {"reading", d.reading.toStdString()},
                {"gloss", d.gloss.toStdString()},
                {"pos", d.partOfSpeech.toStdString()}};
}

std::optional<DetectedLanguage> parseLanguage(const QString &name)
{
    for (int i = 0; i <= int(DetectedLanguage::cjkRaw); ++i)
        if (detectedLanguageName(DetectedLanguage(i)).compare(name, Qt::CaseInsensitive) == 0)
            return DetectedLanguage(i);
    return std::nullopt;
}

// Waits for an opening step; its failure comes back as an exception.
void run(QCoro::Task<> task)
{
    std::exception_ptr failure;
    auto capture = [](QCoro::Task<> inner, std::exception_ptr *out) -> QCoro::Task<> {
        try {
            co_await inner;
        } catch (...) {
            *out = std::current_exception();
        }
    };
    QCoro::waitFor(capture(std::move(task), &failure));
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const auto take = [&](const QString &option) -> std::optional<QString> {
        const qsizetype at = args.indexOf(option);
        if (at < 0 || at + 1 >= args.size())
            return std::nullopt;
        const QString value = args.at(at + 1);
        args.remove(at, 2);
        return value;
    };
    try {
        const std::optional<QString> documents = take(QStringLiteral("--documents"));
        if (args.isEmpty())
            return fail(QStringLiteral("usage: quorvel-dicttool --documents DIR lookup|token ... | lemmas WORD"));
        const QString command = args.takeFirst();

        if (command == u"lemmas") {
            if (args.size() != 1)
                return fail(QStringLiteral("lemmas takes one word"));
            const std::optional<QStringList> lemmas = EnglishLemmatizer::lemmas(args.first());
            print(Json{{"morphy", strings(EnglishMorphy::lemmatize(args.first()))},
                       {"lemmatizer", lemmas ? strings(*lemmas) : Json()}});
            return 0;
        }
        if (command != u"lookup" && command != u"token")
            return fail(QStringLiteral("unknown command: ") + command);
        if (!documents)
            return fail(QStringLiteral("--documents DIR is required"));

        AppDictionary dictionary;
        dictionary.id = take(QStringLiteral("--id")).value_or(QString());
        if (dictionary.id.isEmpty())
            return fail(QStringLiteral("--id ID is required"));
        dictionary.dictDirName = take(QStringLiteral("--dir")).value_or(QString());
        dictionary.dbName =
            take(QStringLiteral("--db")).value_or(QString::fromLatin1(DictionaryDatabaseService::defaultDbName));
        dictionary.secondaryDbName = take(QStringLiteral("--secondary")).value_or(QString());
        if (const std::optional<QString> name = take(QStringLiteral("--language"))) {
            const std::optional<DetectedLanguage> language = parseLanguage(*name);
            if (!language)
                return fail(QStringLiteral("unknown language: ") + *name);
            dictionary.language = *language;
        }

        DictionaryDatabaseService database(*documents);
        DictionaryManager manager(*documents, &database);
        run(database.initialize(dictionary.dbName, dictionary.dictDirName));
        if (!dictionary.secondaryDbName.isEmpty())
            run(database.initializeSecondary(dictionary.secondaryDbName, dictionary.dictDirName));

        if (command == u"lookup") {
            for (const DictionaryDefinition &definition : manager.lookupFlat(args, dictionary, true))
                print(definitionJson(definition));
            return 0;
        }
        AnalyzedToken token;
        token.surface = take(QStringLiteral("--surface")).value_or(QString());
        token.baseForm = take(QStringLiteral("--base")).value_or(QString());
        Json definitions = Json::array();
        for (const DictionaryDefinition &definition : manager.lookupDefinitionsForToken(token, dictionary))
            definitions.push_back(definitionJson(definition));
        Json candidates = Json::array();
        for (const DictionaryCandidate &c : manager.lookupCandidatesForToken(token, dictionary))
            candidates.push_back(Json{{"synsetId", c.key.toStdString()},
                                      {"writtenForm", c.word.toStdString()},
                                      {"pos", c.partOfSpeech.toStdString()},
                                      {"definition", c.gloss.toStdString()}});
        print(Json{{"definitions", definitions}, {"candidates", candidates}});
        return 0;
    } catch (const std::exception &error) {
        return fail(QString::fromUtf8(error.what()));
    }
}
