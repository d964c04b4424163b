// The dictionary pop-up with an entry long enough to scroll, and with the
// sense cards of a two-step dictionary (WordNet), in each theme, built in it
// and after a live switch of its window; no card cuts its text.
#include "theme_sweep/sweep_stages.h"

#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "features/lookup/dictionary_page.h"
#include "language/dictionary/dictionary_manager.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// One English dictionary whose entry for "whale" has many senses; in its
// two-step form (WordNet) they are sense cards whose closed previews show
// two lines of a gloss that takes three.
class LongEntryDictionaries : public DictionaryManager
{
public:
    explicit LongEntryDictionaries(bool twoStep = false)
        : DictionaryManager(QString())
        , _twoStep(twoStep)
    {
        // Listed and downloadable, as the catalogue gives installed ones.
        _dictionary = AppDictionary{QStringLiteral("wn"), QStringLiteral("WordNet"), DetectedLanguage::english,
                                    QStringLiteral("en"), QStringLiteral("http://127.0.0.1/wn"), true};
    }

    QCoro::Task<> loadResources() override { co_return; }
    QList<AppDictionary> resources() const override { return {_dictionary}; }
    // Answers true for any dictionary and finishes at once, so a look-up has no real download to
    // wait for.
    QCoro::Task<bool> isDictionaryDownloaded(AppDictionary) override { co_return true; }
    // The language is ignored here and in getEnabledDictionaries(): both give the same single
    // entry, so what is downloaded and what is enabled cannot disagree.
    QCoro::Task<QList<AppDictionary>> getDownloadedDictionaries(DetectedLanguage) override
    {
        co_return QList<AppDictionary>{_dictionary};
    }
    QCoro::Task<QList<AppDictionary>> getEnabledDictionaries(DetectedLanguage) override
    {
        co_return QList<AppDictionary>{_dictionary};
    }
    DictionaryWorkflow workflowFor(const AppDictionary &) const override
    {
        return _twoStep ? DictionaryWorkflow::twoStep : DictionaryWorkflow::direct;
    }
    // The token is ignored, so a look-up of "whale" gets two senses of "student". One gloss is
    // short and the other long, which puts a card with little text and one with too much for its
    // preview into the same sweep.
    QList<DictionaryCandidate> lookupCandidatesForToken(const AnalyzedToken &, const AppDictionary &) override
    {
        return {{QStringLiteral("oewn-10665698-n"), QStringLiteral("student"), QStringLiteral("noun"),
                 QStringLiteral("a learner who is enrolled in an educational institution")},
                {QStringLiteral("oewn-10666141-n"), QStringLiteral("student"), QStringLiteral("noun"),
                 QStringLiteral("a learned person (especially in the humanities); someone who by long study has "
                                "gained mastery in one or more disciplines; \"he is a student of the theater\"")}};
    }
    // The token is ignored here too. Numbering the 24 glosses from 1 keeps their texts distinct,
    // and their count is what makes the entry taller than the pop-up.
    QList<DictionaryDefinition> lookupDefinitionsForToken(const AnalyzedToken &, const AppDictionary &) override
    {
        QList<DictionaryDefinition> senses;
        for (int i = 1; i <= 24; ++i) {
            DictionaryDefinition d;
            d.kanji = QStringLiteral("whale");
            d.gloss = QStringLiteral("sense %1: a very large marine mammal with a streamlined body, breathing "
                                     "through a blowhole on the head")
                          .arg(i);
            d.partOfSpeech = QStringLiteral("noun");
            senses << d;
        }
        return senses;
    }
    // The test picks no sense card, so nothing is prepared for a chosen candidate. A test that
    // opens one needs definitions here.
    QList<DictionaryDefinition> resolveCandidate(const DictionaryCandidate &, const AppDictionary &) override
    {
        return {};
    }

private:
    AppDictionary _dictionary;
    bool _twoStep;
};

TEST(ThemeSweepLookup, DictionaryPopUpWithALongEntryInEachThemeBuiltAndSwitched)
{
    // One sweep gathers the findings of all the rounds, four for each theme (opened or switched,
    // times direct or two-step), and is reported once at the end. A failed ASSERT leaves the test
    // before that report.
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            for (const bool twoStep : {false, true}) {
                const QString stage = QStringLiteral("dictionary/%1/%2")
                                          .arg(themeId, switched ? QStringLiteral("switched") : QStringLiteral("opened"));
                TempDocuments home;
                AppDatabase database(AppDatabase::openConnection());
                LongEntryDictionaries dictionaries(twoStep);
                // The page is given plain pointers to the dictionaries and the database. Both are
                // declared before the pop-up, so they are destroyed after it and the page it owns;
                // declared below it, they would be gone while the page still pointed at them.
                DictionaryPage::Dependencies deps;
                deps.dictionaries = &dictionaries;
                // The segments are ignored: the answer is the tokens of "whale", so the result
                // does not hang on a real analyser. The lambda captures nothing, which matters in
                // a coroutine, as captures live in the lambda object and not in the coroutine's
                // frame.
                deps.analyser = [](QList<LanguageSegment>) -> QCoro::Task<QList<SegmentAnalysisResult>> {
                    co_return QList<SegmentAnalysisResult>{
                        SegmentAnalysisResult{DictionaryTokens::splitWords(QStringLiteral("whale"))}};
                };
                deps.database = &database;
                deps.currentUserId = [] { return QStringLiteral("guest"); };
                deps.activeModelName = [] { return QStringLiteral("gpt-test"); };
                deps.uiLanguageCode = [] { return QStringLiteral("en"); };
                deps.ensureDictionaryReady = [](DetectedLanguage) -> QCoro::Task<bool> { co_return true; };

                // The pop-up's window, themed as a reader window is.
                QWidget popup;
                popup.resize(380, 520);
                AppTheme::apply(&popup, AppTheme::forThemeId(switched ? sweep::switchedFrom(themeId) : themeId));
                popup.setAutoFillBackground(true);
                // The pop-up owns the page as its parent but has no layout, so the page's size
                // must be set by hand.
                auto *page = new DictionaryPage(deps, &popup);
                page->resize(popup.size());
                popup.show();
                SelectionLookupContext context;
                context.selectedText = QStringLiteral("whale");
                context.detectedLanguage = DetectedLanguage::english;
                context.sentenceContext = QStringLiteral("Call me Ishmael; I saw the whale.");
                context.bookUuid = QStringLiteral("book-1");
                page->setContext(context);
                ASSERT_TRUE(awaitOutcome(page->lookupDictionary()).finished) << stage.toStdString();
                // Without tokens there would be no entry to sweep, and the round could pass on an
                // empty page.
                ASSERT_FALSE(page->tokens().isEmpty()) << stage.toStdString();
                // Only now, with the entry already built, so that the sweep sees widgets restyled
                // in place and not ones made in the new theme.
                if (switched)
                    AppTheme::apply(&popup, AppTheme::forThemeId(themeId));
                const QString shown = stage + (twoStep ? QStringLiteral("/sense-cards") : QStringLiteral("/long-entry"));
                sweep::stage(sweep, themeId, shown);
                sweep.checkClippedTexts(page, shown);
            }
        }
    }
    sweep::report(sweep);
}

} // namespace
