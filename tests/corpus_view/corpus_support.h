/*
 * Builds a BookCorpusCollectionView whose collaborators a test can script and inspect. The test
 * fills the members of CorpusFixture, stores look-ups with save() and calls open(), which hands
 * the view the pointers and callbacks made by dependencies(). Most callbacks read the fixture when
 * they are called, so later changes to it reach a view that is already open. Calls flow back into
 * plain lists and counters such as flatQueries, prompts and settingsTabs. AI streams stay
 * suspended until FakeAiFeed::finish() is called.
 */
#pragma once

// Fakes of the vocabulary view's neighbours: a catalogue with a small
// dictionary of each engine, the dictionary databases behind it, a scripted
// detector and analyser, AI streams the test feeds, and the view over a
// fresh database.
#include "core/database/app_database.h"
#include "features/book_library/presentation/widgets/book_corpus_collection_view.h"
#include "language/dictionary/dictionary_database_service.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "language/dictionary/dictionary_manager.h"
#include "services/ai_stream.h"
#include "support/temp_documents.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <qcoro/qcorosignal.h>

#include <memory>
#include <stdexcept>

// The id is what ties an entry to its data: FakeCorpusDictionaries looks up flat and wordnet by
// it, and notDownloaded holds the same ids.
inline AppDictionary jmdict()
{
    return AppDictionary{QStringLiteral("jmdict_ja_en"), QStringLiteral("JMdict"), DetectedLanguage::japanese,
                         QStringLiteral("en"), QStringLiteral("http://127.0.0.1/jmdict_ja_en.zip"), true};
}
inline AppDictionary wiktionaryJa()
{
    return AppDictionary{QStringLiteral("wiktionary_ja_ja"), QStringLiteral("Wiktionary"), DetectedLanguage::japanese,
                         QStringLiteral("ja"), QStringLiteral("http://127.0.0.1/wiktionary_ja_ja.zip"), true};
}
inline AppDictionary wordnet()
{
    return AppDictionary{QStringLiteral("wordnet_en_en"), QStringLiteral("WordNet"), DetectedLanguage::english,
                         QStringLiteral("en"), QStringLiteral("http://127.0.0.1/wordnet_en_en.zip"), true};
}

// All four arguments are strings, so a swapped pair still compiles. The fifth field of the
// definition is left empty.
inline DictionaryDefinition def(const QString &kanji, const QString &reading, const QString &gloss,
                                const QString &pos)
{
    return DictionaryDefinition{kanji, reading, gloss, pos, {}};
}

// Every listed dictionary is in the catalogue; installed unless named in
// notDownloaded. Flat look-ups answer the definitions stored under each
// text (lower-cased), earlier texts first, without repeats.
class FakeCorpusDictionaries : public DictionaryManager
{
public:
    // Single-term look-ups read the given databases.
    explicit FakeCorpusDictionaries(DictionaryDatabaseService *database = nullptr)
        : DictionaryManager(QString(), database)
    {
    }

    QList<AppDictionary> catalogue;
    QSet<QString> notDownloaded;
    // The text keys must be stored trimmed and in lower case: lookupFlat normalises the token it
    // is asked for, not the keys, so an entry under "Run" would never be found.
    QHash<QString, QHash<QString, QList<DictionaryDefinition>>> flat;    // dict id -> text -> defs
    QHash<QString, QHash<QString, QList<DictionaryCandidate>>> wordnet; // dict id -> term -> candidates
    QStringList initialized;
    // One entry per lookupFlat call, holding the tokens as they were passed, before trimming,
    // lower-casing and the removal of repeats.
    QList<QStringList> flatQueries;

    QList<AppDictionary> resources() const override { return catalogue; }
    QCoro::Task<QList<AppDictionary>> getDownloadedDictionaries(DetectedLanguage language) override
    {
        QList<AppDictionary> result;
        for (const AppDictionary &dictionary : getDictionariesForLanguage(language))
            if (!notDownloaded.contains(dictionary.id))
                result << dictionary;
        co_return result;
    }
    // There is no separate on/off state here, so a downloaded dictionary counts as enabled.
    QCoro::Task<QList<AppDictionary>> getEnabledDictionaries(DetectedLanguage language) override
    {
        return getDownloadedDictionaries(language);
    }
    QCoro::Task<bool> ensureInitialized(AppDictionary dictionary) override
    {
        initialized << dictionary.id;
        co_return true;
    }
    // Joins the candidates of the terms in the order given. Unlike lookupFlat it drops no repeats,
    // so a term listed twice gives its candidates twice; an unknown id or term adds nothing.
    QList<DictionaryCandidate> lookupCandidatesByPriority(const QStringList &terms,
                                                          const AppDictionary &dictionary) override
    {
        QList<DictionaryCandidate> result;
        for (const QString &term : terms)
            result << wordnet.value(dictionary.id).value(term.trimmed().toLower());
        return result;
    }
    QList<DictionaryDefinition> lookupFlat(const QStringList &tokens, const AppDictionary &dictionary,
                                           bool) override
    {
        flatQueries << tokens;
        QList<DictionaryDefinition> result;
        QSet<QString> seen;
        QSet<QString> seenDefinitions;
        for (const QString &token : tokens) {
            const QString key = token.trimmed().toLower();
            // The tokens "Run", " run " and "" lead to one look-up of "run": the second has the
            // same key and the third is empty.
            if (key.isEmpty() || seen.contains(key))
                continue;
            seen.insert(key);
            for (const DictionaryDefinition &definition : flat.value(dictionary.id).value(key)) {
                // The null character keeps neighbouring fields apart, so "ab" + "c" and "a" + "bc"
                // give different keys. The fifth field is not part of the key: definitions that
                // differ only there count as one, and the first wins.
                const QString definitionKey = definition.kanji + QChar(0) + definition.reading + QChar(0)
                                              + definition.gloss + QChar(0) + definition.partOfSpeech;
                if (!seenDefinitions.contains(definitionKey)) {
                    seenDefinitions.insert(definitionKey);
                    result << definition;
                }
            }
        }
        return result;
    }
};

class FakeDictionaryDatabase : public DictionaryDatabaseService
{
public:
    FakeDictionaryDatabase()
        : DictionaryDatabaseService(QString())
    {
    }

    QHash<QString, QList<DictionaryDefinition>> jmdictWords;
    QHash<QString, QList<DictionaryDefinition>> wiktionaryWords;
    int initializeCount = 0;
    bool ready = false;

    // Ignores both arguments and completes without suspending. One flag serves both readiness
    // queries, so a single call makes JMdict and the other dictionary ready together.
    QCoro::Task<> initialize(QString, QString) override
    {
        ++initializeCount;
        ready = true;
        co_return;
    }
    bool isJmdictReady() const override { return ready; }
    bool isDictionaryReady() const override { return ready; }
    // Matches the term exactly, without the trimming and lower-casing that FakeCorpusDictionaries
    // does.
    QList<DictionaryDefinition> lookupWord(const QString &term) override { return jmdictWords.value(term); }
    QList<DictionaryDefinition> lookupWiktionaryWord(const QString &word, const QString & = QString()) override
    {
        return wiktionaryWords.value(word);
    }
};

// The AI streams the view started; they run until the test ends them all.
class FakeAiFeed : public QObject
{
    Q_OBJECT
public:
    // Grows when the body of a stream runs, whereas prompts grows when the stream is created.
    QList<AiSink> sinks;
    QStringList prompts;
    // Read after done() has resumed a stream, so set it before calling finish(). It then applies
    // to every stream that this call ends.
    std::optional<AiError> failure;

    void finish() { emit done(); }

    // The returned function keeps a pointer to this feed, so the feed must outlive it and the
    // streams it makes.
    std::function<std::unique_ptr<AiStream>(const QString &, const QString &)> starter()
    {
        return [this](const QString &prompt, const QString &) {
            prompts << prompt;
            FakeAiFeed *feed = this;
            return std::make_unique<AiStream>(100000, [feed](AiSink sink) { return run(feed, sink); });
        };
    }

signals:
    void done();

private:
    // Static, with the feed as a parameter: parameters are copied into the coroutine frame, while
    // the captures of a lambda coroutine would be gone if the lambda were destroyed during the
    // wait.
    static QCoro::Task<> run(FakeAiFeed *feed, AiSink sink)
    {
        feed->sinks << sink;
        // A run that reaches this point after finish() has missed that signal and waits for the
        // next one.
        co_await qCoro(feed, &FakeAiFeed::done);
        if (feed->failure)
            throw AiException(*feed->failure);
    }
};

// The children of root with that name that show with root: the widgets of
// an earlier build are hidden until they are deleted.
template <typename T>
QList<T *> shownChildren(QWidget *root, const QString &name)
{
    // isVisibleTo(root) asks whether the child would show if root were shown, so this also works
    // while root itself is hidden.
    QList<T *> result;
    for (T *child : root->findChildren<T *>(name))
        if (child->isVisibleTo(root))
            result << child;
    return result;
}

template <typename T>
T *shownChild(QWidget *root, const QString &name)
{
    const QList<T *> all = shownChildren<T>(root, name);
    return all.isEmpty() ? nullptr : all.first();
}

// Member order matters. docs comes first so that the temporary documents folder is in place when
// database opens its connection. Members are destroyed in reverse, so view goes before the objects
// it points to.
struct CorpusFixture
{
    TempDocuments docs;
    AppDatabase database{AppDatabase::openConnection()};
    FakeDictionaryDatabase dictionaryDatabase;
    FakeCorpusDictionaries dictionaries{&dictionaryDatabase};
    DictionaryLookupManager lookups;
    FakeAiFeed ai;
    QString user = QStringLiteral("guest");

    // What the detector reports (the real detector when unset) and what
    // the analyser answers.
    std::optional<QList<LanguageSegment>> detected;
    QList<SegmentAnalysisResult> analysed;
    QList<QList<LanguageSegment>> analyserCalls;
    std::function<std::optional<QString>(const QString &)> findRefWord;

    bool loginPopupShown = false;
    QStringList loginPrompts;
    QList<int> settingsTabs;
    int optionsDialogs = 0;
    std::unique_ptr<BookCorpusCollectionView> view;

    // The result holds pointers into this fixture and lambdas that capture it, so the fixture must
    // stay in place for as long as the view lives.
    BookCorpusCollectionView::Dependencies dependencies()
    {
        BookCorpusCollectionView::Dependencies deps;
        deps.database = &database;
        deps.currentUserId = [this] { return user; };
        deps.dictionaries = &dictionaries;
        deps.dictionaryDatabase = &dictionaryDatabase;
        deps.lookupManager = &lookups;
        // Whether the detector is replaced is settled here, so detected must have a value before
        // open(). The value may change later, but must not be reset, because the lambda
        // dereferences it.
        if (detected)
            deps.detectLanguages = [this](const QString &) { return *detected; };
        // The body has no co_await and QCoro tasks start at once, so it finishes within the call
        // and never uses its capture later.
        deps.analyser = [this](QList<LanguageSegment> segments) -> QCoro::Task<QList<SegmentAnalysisResult>> {
            analyserCalls << segments;
            co_return analysed;
        };
        deps.findRefWord = [this](const QString &line) {
            return findRefWord ? findRefWord(line) : std::optional<QString>();
        };
        deps.startAiStream = ai.starter();
        deps.aiErrorText = [](const AiError &error) { return error.text; };
        deps.activeModelName = [] { return QStringLiteral("gpt-test"); };
        deps.uiLanguageCode = [] { return QStringLiteral("en"); };
        deps.isLoginPopupShown = [this] { return loginPopupShown; };
        deps.showLoginPopup = [this](const QString &prompt) {
            loginPrompts << prompt;
            // Nothing here clears the flag again; a test that wants a second prompt resets it
            // itself.
            loginPopupShown = true;
        };
        deps.openSettings = [this](int tab) { settingsTabs << tab; };
        deps.openDictionaryOptions = [this](DetectedLanguage) -> QCoro::Task<> {
            ++optionsDialogs;
            // Acts as if the user had downloaded everything in the dialog: the next
            // getDownloadedDictionaries() leaves nothing out.
            dictionaries.notDownloaded.clear();
            co_return;
        };
        return deps;
    }

    BookCorpusCollectionView &open(int width = 900, int height = 700)
    {
        // On a second call the new view is built before the assignment destroys the old one, so
        // references from an earlier open() become invalid.
        view = std::make_unique<BookCorpusCollectionView>(dependencies(), 0);
        view->resize(width, height);
        view->show();
        return *view;
    }

    // A saved look-up of the user; later calls are newer.
    DictionaryLookupSyncRecord save(const QString &term, std::optional<QString> baseForm,
                                    const QString &language = QStringLiteral("japanese"),
                                    std::optional<QString> contextJson = std::nullopt,
                                    std::optional<QString> definitionJson = std::nullopt)
    {
        // Shared by all fixtures of the process, so uuids do not repeat between them.
        static int serial = 0;
        ++serial;
        DictionaryLookupSyncRecord record;
        // Padded to five digits, so serial 7 gives "rec-00007" and text order matches number order
        // up to 99999.
        record.uuid = QStringLiteral("rec-%1").arg(serial, 5, 10, QLatin1Char('0'));
        record.userId = user;
        record.term = term;
        record.baseForm = baseForm;
        record.sourceLanguage = language;
        record.contextJson = contextJson;
        record.definitionJson = definitionJson;
        // One second per serial gives each record its own time, so newest-first order does not
        // depend on how fast the test runs.
        record.createdAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(serial);
        record.updateTime = record.createdAt;
        database.upsertDictionaryLookupSyncRecord(record);
        return record;
    }

    // Uses the current value of user, so after a change of user it answers the other user's rows.
    // No order is requested.
    std::vector<DictionaryLookupSyncRecord> live()
    {
        return database.select(database.dictionaryLookupSyncRecords(),
                               Where::eq(QStringLiteral("user_id"), user) && Where::eq(QStringLiteral("is_deleted"), false));
    }
};
