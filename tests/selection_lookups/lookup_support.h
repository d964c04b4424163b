#pragma once

// Fakes of the dictionary page's neighbours: a catalogue with small
// in-memory dictionaries, a scripted analyser and AI streams the test feeds.
#include "core/database/app_database.h"
#include "language/dictionary/dictionary_manager.h"
#include "features/lookup/dictionary_page.h"
#include "services/ai_stream.h"
#include "support/temp_documents.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <qcoro/qcorosignal.h>

#include <memory>
#include <stdexcept>

// The catalogue of the tests: every listed dictionary is installed and
// enabled; definitions are keyed by dictionary id and base form.
class FakeDictionaryManager : public DictionaryManager
{
public:
    FakeDictionaryManager()
        : DictionaryManager(QString())
    {
    }

    QList<AppDictionary> catalogue;
    QHash<QString, QHash<QString, QList<DictionaryDefinition>>> definitions; // dict id -> base form -> defs
    QHash<QString, QHash<QString, QList<DictionaryCandidate>>> candidates;    // dict id -> base form -> candidates
    QHash<QString, QList<DictionaryDefinition>> resolved;                      // candidate key -> defs
    QSet<QString> twoStep;                                                      // dict ids
    int resolveCount = 0;

    QCoro::Task<> loadResources() override { co_return; }
    QList<AppDictionary> resources() const override { return catalogue; }
    QCoro::Task<bool> isDictionaryDownloaded(AppDictionary) override { co_return true; }
    QCoro::Task<QList<AppDictionary>> getDownloadedDictionaries(DetectedLanguage language) override
    {
        co_return getDictionariesForLanguage(language);
    }
    QCoro::Task<QList<AppDictionary>> getEnabledDictionaries(DetectedLanguage language) override
    {
        co_return getDictionariesForLanguage(language);
    }
    DictionaryWorkflow workflowFor(const AppDictionary &dictionary) const override
    {
        return twoStep.contains(dictionary.id) ? DictionaryWorkflow::twoStep : DictionaryWorkflow::direct;
    }
    QList<DictionaryCandidate> lookupCandidatesForToken(const AnalyzedToken &token,
                                                        const AppDictionary &dictionary) override
    {
        return candidates.value(dictionary.id).value(token.baseForm);
    }
    QList<DictionaryDefinition> lookupDefinitionsForToken(const AnalyzedToken &token,
                                                          const AppDictionary &dictionary) override
    {
        return definitions.value(dictionary.id).value(token.baseForm);
    }
    QList<DictionaryDefinition> resolveCandidate(const DictionaryCandidate &candidate, const AppDictionary &) override
    {
        ++resolveCount;
        return resolved.value(candidate.key);
    }
};

inline AppDictionary dictionary(const QString &id, const QString &name, DetectedLanguage language)
{
    // Listed and downloadable, as the catalogue gives installed dictionaries.
    return AppDictionary{id, name, language, QStringLiteral("en"), QStringLiteral("http://127.0.0.1/") + id, true};
}

inline DictionaryDefinition definition(const QString &kanji, const QString &reading, const QString &gloss,
                                       const QString &pos)
{
    return DictionaryDefinition{kanji, reading, gloss, pos, {}};
}

inline AnalyzedToken token(const QString &surface, const QString &pos, const QString &base, int start, int end)
{
    return AnalyzedToken{surface, pos, base, QString(), start, end};
}

// An analyser that answers fixed tokens, or fails.
inline DictionaryTokens::Analyser fixedAnalyser(QList<AnalyzedToken> tokens, bool fail = false)
{
    return [tokens, fail](QList<LanguageSegment>) -> QCoro::Task<QList<SegmentAnalysisResult>> {
        if (fail)
            throw std::runtime_error("the analyser is not ready");
        co_return QList<SegmentAnalysisResult>{SegmentAnalysisResult{tokens}};
    };
}

// The AI streams the page started; each runs until the test ends it.
class FakeAiFeed : public QObject
{
    Q_OBJECT
public:
    QList<AiSink> sinks;
    QStringList prompts;
    std::optional<AiError> failure;

    void finish() { emit done(); }

    // The dependency the page calls.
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
    static QCoro::Task<> run(FakeAiFeed *feed, AiSink sink)
    {
        feed->sinks << sink;
        co_await qCoro(feed, &FakeAiFeed::done);
        if (feed->failure)
            throw AiException(*feed->failure);
    }
};

// The children of root with that name that would show with root: the
// widgets of an earlier build of a page are hidden until they are deleted.
template<typename T>
QList<T *> shownChildren(QWidget *root, const QString &name)
{
    QList<T *> result;
    for (T *child : root->findChildren<T *>(name))
        if (child->isVisibleTo(root))
            result << child;
    return result;
}

template<typename T>
T *shownChild(QWidget *root, const QString &name)
{
    const QList<T *> all = shownChildren<T>(root, name);
    return all.isEmpty() ? nullptr : all.first();
}

// A page over the fakes and a fresh database.
struct PageFixture
{
    TempDocuments docs;
    AppDatabase database{AppDatabase::openConnection()};
    FakeDictionaryManager dictionaries;
    FakeAiFeed ai;
    QList<AnalyzedToken> analysed;
    // Tokens by the text analysed (offsets in that text), where the
    // analysis depends on it; other texts get `analysed`.
    QHash<QString, QList<AnalyzedToken>> analysedByText;
    QStringList analysedTexts;
    bool analyserFails = false;

    DictionaryPage::Dependencies dependencies()
    {
        DictionaryPage::Dependencies deps;
        deps.dictionaries = &dictionaries;
        deps.analyser = [this](QList<LanguageSegment> segments) -> QCoro::Task<QList<SegmentAnalysisResult>> {
            for (const LanguageSegment &segment : segments)
                analysedTexts << segment.text;
            if (segments.size() != 1 || !analysedByText.contains(segments[0].text))
                return fixedAnalyser(analysed, analyserFails)(segments);
            QList<AnalyzedToken> tokens = analysedByText.value(segments[0].text);
            for (AnalyzedToken &token : tokens) {
                token.start += segments[0].start;
                token.end += segments[0].start;
            }
            return fixedAnalyser(tokens, analyserFails)(segments);
        };
        deps.database = &database;
        deps.currentUserId = [] { return QStringLiteral("guest"); };
        deps.startAiStream = ai.starter();
        deps.activeModelName = [] { return QStringLiteral("gpt-test"); };
        deps.uiLanguageCode = [] { return QStringLiteral("en"); };
        return deps;
    }
};
