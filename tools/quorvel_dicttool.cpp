// quorvel-dicttool: the offline dictionaries of a documents folder.
//
//   quorvel-dicttool --documents DIR [--resource-host URL] catalogue
//       one JSON line per catalogue entry: the dictionary's fields, then
//       "downloaded" and "enabled"
//   quorvel-dicttool --documents DIR --resource-host URL install ID
//       one JSON line per progress event, then {"ok": true} or
//       {"ok": false, "error": "..."} (exit 1)
//   quorvel-dicttool --documents DIR [--resource-host URL] delete ID
//       {"ok", "error"}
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
// --language L (english, japanese, chinese, ...); without --dir and --db the
// catalogue entry of --id gives them. Errors print {"error": "..."} and exit
// with 1.
//
// The catalogue comes from the resource host, or (offline, or without
// --resource-host) from the last one loaded; the tool's preferences (the
// installed and enabled flags, that copy) live in DIR/.dicttool. A host that
// cannot be reached or answers with an error is said: with no copy to fall
// back on, catalogue prints {"error": "Failed to load the dictionary
// catalogue: ..."} and exits with 1; with one, it lists the copy and says
// the failure on the error stream. An ID the catalogue lacks is reported
// with that failure.

#include "core/network/backend_endpoints.h"
#include "core/network/network_http_client.h"
#include "core/utils/clock.h"
#include "language/dictionary/dictionary_download.h"
#include "language/dictionary/dictionary_database_service.h"
#include "language/dictionary/dictionary_manager.h"
#include "language/english/english_lemmatizer.h"
#include "language/english/english_morphy.h"
#include "language/language_detector.h"
#include "platform/preferences_store.h"
#include "services/asset_manager.h"
#include "core/utils/task_wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QPointer>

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
    waitForTask(capture(std::move(task), &failure));
    if (failure)
        std::rethrow_exception(failure);
}

template<typename T>
T value(QCoro::Task<T> task)
{
    std::optional<T> result;
    std::exception_ptr failure;
    auto capture = [](QCoro::Task<T> inner, std::optional<T> *out, std::exception_ptr *error) -> QCoro::Task<> {
        try {
            *out = co_await inner;
        } catch (...) {
            *error = std::current_exception();
        }
    };
    waitForTask(capture(std::move(task), &result, &failure));
    if (failure)
        std::rethrow_exception(failure);
    return *result;
}

Json dictionaryJson(const AppDictionary &d)
{
    return Json{{"id", d.id.toStdString()},
                {"name", d.name.toStdString()},
                {"language", detectedLanguageName(d.language).toStdString()},
                {"targetLanguage", d.targetLanguage.toStdString()},
                {"downloadUrl", d.downloadUrl.toStdString()},
                {"isAvailable", d.isAvailable},
                {"downloadSizeBytes", d.downloadSizeBytes},
                {"extractedSizeBytes", d.extractedSizeBytes},
                {"dbName", d.dbName.toStdString()},
                {"secondaryDbName", d.secondaryDbName.toStdString()},
                {"dictDirName", d.dictDirName.toStdString()},
                {"needUnzip", d.needUnzip}};
}

Json progressJson(const DownloadProgressInfo &info)
{
    return Json{{"progress", info.progress},
                {"receivedBytes", info.receivedBytes},
                {"totalBytes", info.totalBytes},
                {"speedBytesPerSecond", info.speedBytesPerSecond},
                {"etaSeconds", info.eta ? Json(qint64(info.eta->count())) : Json()},
                {"isExtracting", info.isExtracting}};
}

int outcome(const QString &error)
{
    print(error.isEmpty() ? Json{{"ok", true}} : Json{{"ok", false}, {"error", error.toStdString()}});
    return error.isEmpty() ? 0 : 1;
}

// A window's dictionary services over the documents folder.
struct Dictionaries
{
    Dictionaries(const QString &documents, const std::optional<QString> &resourceHost)
        : preferences(QDir(documents).filePath(QStringLiteral(".dicttool/preferences.ini")))
        , database(documents)
        , hostGiven(resourceHost.has_value())
    {
        BackendEndpoints endpoints;
        // Without a host the index cannot load: the last catalogue is used.
        endpoints.resourceHostUrl = resourceHost.value_or(QStringLiteral("http://127.0.0.1:9"));
        assets = std::make_unique<AssetManager>(preferences, endpoints, clock);
        DictionaryManager::Dependencies deps;
        deps.assets = assets.get();
        deps.preferences = &preferences;
        deps.http = std::make_shared<NetworkHttpClient>();
        deps.clock = &clock;
        manager = std::make_unique<DictionaryManager>(documents, &database, deps);
        // A failed load (no host) leaves the copy of the last catalogue.
        run(manager->loadResources());
    }

    std::optional<AppDictionary> find(const QString &id) const
    {
        for (const AppDictionary &d : manager->resources())
            if (d.id == id)
                return d;
        return std::nullopt;
    }

    // Why the catalogue could not be loaded from the host given (empty when
    // it loaded, or when no host was given and the last copy is used).
    QString loadFailure() const
    {
        if (manager->loadError().isEmpty())
            return {};
        if (!hostGiven)
            return manager->resources().isEmpty()
                       ? QStringLiteral("no --resource-host given and no catalogue loaded before")
                       : QString();
        return QStringLiteral("Failed to load the dictionary catalogue: ") + manager->loadError();
    }

    // The error for an id the catalogue does not list, with the reason the
    // catalogue is missing or old, if any.
    QString notListed(const QString &id) const
    {
        const QString failure = loadFailure();
        const QString error = QStringLiteral("No dictionary in the catalogue: ") + id;
        return failure.isEmpty() ? error : error + QStringLiteral(" (") + failure + u')';
    }

    SystemClock clock;
    PreferencesStore preferences;
    DictionaryDatabaseService database;
    std::unique_ptr<AssetManager> assets;
    std::unique_ptr<DictionaryManager> manager;
    bool hostGiven = false;
};

// Without a catalogue the failure is the answer; with the last copy, the
// copy is listed and the failure said on the error stream.
int catalogue(Dictionaries &dictionaries)
{
    if (const QString failure = dictionaries.loadFailure(); !failure.isEmpty()) {
        if (dictionaries.manager->resources().isEmpty())
            return fail(failure);
        const std::string note = (failure + QStringLiteral("; listing the last catalogue loaded\n")).toStdString();
        std::fwrite(note.data(), 1, note.size(), stderr);
    }
    for (const AppDictionary &d : dictionaries.manager->resources()) {
        Json line = dictionaryJson(d);
        line["downloaded"] = value(dictionaries.manager->isDictionaryDownloaded(d));
        line["enabled"] = value(dictionaries.manager->isDictionaryEnabled(d));
        print(line);
    }
    return 0;
}

int install(Dictionaries &dictionaries, const QString &id)
{
    const std::optional<AppDictionary> dictionary = dictionaries.find(id);
    if (!dictionary)
        return outcome(dictionaries.notListed(id));
    QString error;
    QEventLoop loop;
    QPointer<DictionaryDownload> download = dictionaries.manager->downloadAndExtract(*dictionary);
    QObject::connect(download, &DictionaryDownload::progress, &loop,
                     [](const DownloadProgressInfo &info) { print(progressJson(info)); });
    QObject::connect(download, &DictionaryDownload::finished, &loop, &QEventLoop::quit);
    QObject::connect(download, &DictionaryDownload::failed, &loop, [&](const QString &text) {
        error = text;
        loop.quit();
    });
    loop.exec();
    return outcome(error);
}

int removeDictionary(Dictionaries &dictionaries, const QString &id)
{
    const std::optional<AppDictionary> dictionary = dictionaries.find(id);
    if (!dictionary)
        return outcome(dictionaries.notListed(id));
    try {
        run(dictionaries.manager->deleteDictionary(*dictionary));
    } catch (const std::exception &failure) {
        return outcome(QString::fromUtf8(failure.what()));
    }
    return outcome(QString());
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
        const std::optional<QString> resourceHost = take(QStringLiteral("--resource-host"));
        if (args.isEmpty())
            return fail(QStringLiteral("usage: quorvel-dicttool --documents DIR [--resource-host URL] "
                                       "catalogue | install ID | delete ID | lookup|token ... | lemmas WORD"));
        const QString command = args.takeFirst();

        if (command == u"lemmas") {
            if (args.size() != 1)
                return fail(QStringLiteral("lemmas takes one word"));
            const std::optional<QStringList> lemmas = EnglishLemmatizer::lemmas(args.first());
            print(Json{{"morphy", strings(EnglishMorphy::lemmatize(args.first()))},
                       {"lemmatizer", lemmas ? strings(*lemmas) : Json()}});
            return 0;
        }
        if (command != u"lookup" && command != u"token" && command != u"catalogue" && command != u"install"
            && command != u"delete")
            return fail(QStringLiteral("unknown command: ") + command);
        if (!documents)
            return fail(QStringLiteral("--documents DIR is required"));
        if (command == u"catalogue" || command == u"install" || command == u"delete") {
            if (command == u"catalogue" ? !args.isEmpty() : args.size() != 1)
                return fail(command + (command == u"catalogue" ? QStringLiteral(" takes no argument")
                                                               : QStringLiteral(" takes one ID")));
            Dictionaries dictionaries(*documents, resourceHost);
            if (command == u"catalogue")
                return catalogue(dictionaries);
            if (command == u"install")
                return install(dictionaries, args.first());
            return removeDictionary(dictionaries, args.first());
        }

        AppDictionary dictionary;
        dictionary.id = take(QStringLiteral("--id")).value_or(QString());
        if (dictionary.id.isEmpty())
            return fail(QStringLiteral("--id ID is required"));
        const std::optional<QString> dir = take(QStringLiteral("--dir"));
        const std::optional<QString> db = take(QStringLiteral("--db"));
        const std::optional<QString> secondary = take(QStringLiteral("--secondary"));
        if (!dir && !db) {
            // The files of the catalogue's entry.
            Dictionaries dictionaries(*documents, resourceHost);
            const std::optional<AppDictionary> listed = dictionaries.find(dictionary.id);
            if (!listed)
                return fail(dictionaries.notListed(dictionary.id));
            dictionary = *listed;
            if (dictionary.id == QLatin1String(DictionaryManager::jmdictId)) {
                dictionary.dictDirName.clear();
                dictionary.dbName = QString::fromLatin1(DictionaryDatabaseService::defaultDbName);
            }
        } else {
            dictionary.dictDirName = dir.value_or(QString());
            dictionary.dbName = db.value_or(QString::fromLatin1(DictionaryDatabaseService::defaultDbName));
        }
        if (secondary)
            dictionary.secondaryDbName = *secondary;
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
