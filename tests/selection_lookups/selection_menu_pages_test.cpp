// The look-up pages inside the selection menu: the Dict and Translation
// actions, the page switches, and a look-up mark opening the dictionary.
#include "lookup_support.h"

#include "features/lookup/text_selection_ctx_menu.h"
#include "l10n/app_localizations.h"
#include "support/task_outcome.h"
#include "support/widget_snapshot.h"

#include <QSignalSpy>
#include <QTest>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Adds the menu's side to the page fixture. It logs the states the menu reports and counts
// translation calls, so tests can check how often something happened as well as the result.
struct MenuFixture : PageFixture
{
    QList<MenuState> states;
    int translations = 0;

    TextSelectionCtxMenu::Services services()
    {
        TextSelectionCtxMenu::Services services;
        services.dictionaryManager = &dictionaries;
        services.database = &database;
        // The pages are handed over as functions that build their dependencies on request. The
        // lambdas capture this fixture, so it has to live as long as a menu can call them.
        services.dictionaryPage = [this] { return dependencies(); };
        services.translationPage = [this] {
            TranslationPage::Dependencies deps;
            // Stands in for the translation service: it counts the call and returns the text in
            // brackets, so "Bonjour" gives "[Bonjour]". The text is taken by value, so the
            // coroutine owns its copy.
            deps.translate = [this](QString text, std::optional<QString>, QString) -> QCoro::Task<DeepLTranslationResult> {
                ++translations;
                co_return DeepLTranslationResult{QStringLiteral("[") + text + QStringLiteral("]")};
            };
            deps.isSignedIn = [] { return true; };
            deps.uiLanguageCode = [] { return QStringLiteral("ja"); };
            return deps;
        };
        return services;
    }

    // The text serves as its own sentence, which is why the selection's offset in it is 0.
    TextSelectionCtxMenu::Params params(const QString &text)
    {
        TextSelectionCtxMenu::Params params;
        params.selectedText = text;
        params.sentenceContext = text;
        params.selectionStartOffsetInSentence = 0;
        params.bookUuid = QStringLiteral("book-1");
        params.onMenuStateChanged = [this](MenuState state) { states << state; };
        return params;
    }
};

// An id that is not among the main actions also gives false, so a false result means "not
// available" rather than strictly "shown but greyed".
bool actionEnabled(const TextSelectionCtxMenu &menu, const QString &id)
{
    for (const TextSelectionCtxMenu::ActionInfo &action : menu.mainActions())
        if (action.id == id)
            return action.enabled;
    return false;
}

// Gives null until the menu has created the page. Tests that wait for it therefore check the
// pointer before asking for its tokens.
DictionaryPage *dictionaryPage(TextSelectionCtxMenu &menu)
{
    return menu.findChild<DictionaryPage *>("dictionaryPage");
}

} // namespace

TEST(SelectionMenuPagesTest, DictActionOpensTheDictionaryPageWhichKeepsItsStateAcrossRebuilds)
{
    MenuFixture f;
    f.dictionaries.catalogue = {dictionary("wn", "WordNet", DetectedLanguage::english)};
    f.dictionaries.definitions["wn"]["world"] = {definition("world", "", "the earth", "noun")};
    // Declared after the fixture, so it is destroyed first and takes its child menu with it while
    // the fixture's services still exist. The menu is made with new and never deleted here for
    // that reason.
    QWidget surface;
    surface.resize(800, 700);
    auto *menu = new TextSelectionCtxMenu(f.params(QStringLiteral("The world of the people, and the world")), f.services(), &surface);
    // Fixes the screen size so the height check below does not depend on the machine. 700 is the
    // height passed to heightLimit() there.
    menu->setScreenSizeForTesting(QSize(800, 700));
    surface.show();
    EXPECT_TRUE(actionEnabled(*menu, "dict"));
    EXPECT_TRUE(actionEnabled(*menu, "translate"));

    ASSERT_TRUE(menu->triggerAction("dict"));
    // The tokens arrive asynchronously, so the test waits for the eight words of the text. The
    // comma belongs to none of them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dictionaryPage(*menu) && dictionaryPage(*menu)->tokens().size() == 8; }, 5000));
    EXPECT_EQ(menu->menuState(), MenuState::dictionary);
    EXPECT_EQ(f.states, QList<MenuState>{MenuState::dictionary});
    DictionaryPage *page = dictionaryPage(*menu);
    EXPECT_TRUE(page->isVisibleTo(menu));
    // The page takes the full height allowed for this state. That leaves the menu's own scroll
    // area nothing to scroll, as checked below.
    EXPECT_EQ(page->height(), TextSelectionCtxMenu::heightLimit(MenuState::dictionary, 700));
    // Selects "world", the word that has a definition. The choice also serves as state that a
    // newly built page would not have.
    page->selectToken(1);
    // Layout requests are posted events, so they must run before the scroll bar's visibility means
    // anything.
    QCoreApplication::processEvents();
    EXPECT_FALSE(menu->scrollArea()->verticalScrollBar()->isVisible()) << "the page scrolls itself";
    saveWidgetSnapshot(menu, QStringLiteral("selection_menu_dictionary"));

    // A rebuild of the menu (a theme change, new params) keeps the page.
    menu->setScreenSizeForTesting(QSize(820, 700));
    QCoreApplication::processEvents();
    // The same pointer shows that the page was moved over and not rebuilt. The selected index
    // shows that its state came along.
    ASSERT_EQ(dictionaryPage(*menu), page);
    EXPECT_EQ(page->selectedTokenIndex(), 1);

    // Its back button returns to the main page; the page survives that too.
    QTest::mouseClick(shownChild<QToolButton>(page, "dictionaryBack"), Qt::LeftButton);
    EXPECT_EQ(menu->menuState(), MenuState::main);
    QCoreApplication::processEvents();
    EXPECT_EQ(dictionaryPage(*menu), page);
}

TEST(SelectionMenuPagesTest, WithoutASupportedDictionaryTheDictActionIsDisabled)
{
    MenuFixture f; // the app's empty catalogue
    QWidget surface;
    auto *menu = new TextSelectionCtxMenu(f.params(QStringLiteral("Hello")), f.services(), &surface);
    EXPECT_FALSE(actionEnabled(*menu, "dict"));
    // Triggering must be refused as well, since a caller can reach an action by its id without
    // going through the greyed button.
    EXPECT_FALSE(menu->triggerAction("dict"));
    // Translation needs no dictionary, only text that is more than spaces, as the blank menu below
    // shows.
    EXPECT_TRUE(actionEnabled(*menu, "translate"));
    auto *blank = new TextSelectionCtxMenu(f.params(QStringLiteral("   ")), f.services(), &surface);
    EXPECT_FALSE(actionEnabled(*blank, "translate"));
}

// A greyed Dict action says on hover why it cannot look up, in the window's
// language; an active one is named by its label.
TEST(SelectionMenuPagesTest, ADisabledDictActionSaysWhyInItsTooltip)
{
    // The expected tooltip also decides whether the button should be enabled: only the label
    // "Dictionary" stands for an active action.
    struct Case
    {
        const char *name;
        QList<AppDictionary> catalogue;
        QString text;
        const char *language;
        QString tooltip;
    };
    const QList<AppDictionary> english = {dictionary("wn", "WordNet", DetectedLanguage::english)};
    const QList<AppDictionary> french = {dictionary("fr", "Wiktionnaire", DetectedLanguage::french)};
    const QString sentence = QStringLiteral("The world of the people, and the world");
    // Each row removes one condition for a look-up: the catalogue is empty, it has no entry for
    // the text's language, or the text has no word. The last row meets all of them.
    const QList<Case> cases = {
        {"no list offline", {}, sentence, "en",
         QStringLiteral("The list of dictionaries could not be loaded. Connect to the internet, then try again.")},
        {"no list offline, French", {}, sentence, "fr",
         QStringLiteral("La liste des dictionnaires n'a pas pu être chargée. Connectez-vous à Internet, puis "
                        "réessayez.")},
        {"no dictionary for the language", french, sentence, "en",
         QStringLiteral("No dictionary is available for the language of this text.")},
        {"no word in the selection", english, QStringLiteral("!?…"), "en",
         QStringLiteral("The selection holds no word to look up.")},
        {"ready", english, sentence, "en", QStringLiteral("Dictionary")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture and surface for each row, so no catalogue or language carries over from
        // the row before.
        MenuFixture f;
        f.dictionaries.catalogue = c.catalogue;
        QWidget surface;
        // Attached before the menu is built as a child of this surface, since the tooltip must
        // come out in the surface's language.
        AppLocalizations::attach(&surface, &lookupAppLocalizations(AppLocale::parse(QString::fromLatin1(c.language))));
        auto *menu = new TextSelectionCtxMenu(f.params(c.text), f.services(), &surface);
        auto *cell = menu->findChild<QAbstractButton *>(QStringLiteral("action_dict"));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->isEnabled(), c.tooltip == QLatin1String("Dictionary"));
        EXPECT_EQ(cell->toolTip(), c.tooltip);
    }
}

TEST(SelectionMenuPagesTest, TranslationActionTranslatesOnItsPage)
{
    MenuFixture f;
    QWidget surface;
    surface.resize(800, 700);
    auto *menu = new TextSelectionCtxMenu(f.params(QStringLiteral("Bonjour")), f.services(), &surface);
    menu->setScreenSizeForTesting(QSize(800, 700));
    surface.show();
    ASSERT_TRUE(menu->triggerAction("translate"));
    // The state changes at once, while the result arrives later and has to be waited for.
    EXPECT_EQ(menu->menuState(), MenuState::deeplTranslate);
    auto *page = menu->findChild<TranslationPage *>("translationPage");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->result().has_value(); }, 5000));
    EXPECT_EQ(page->result(), QStringLiteral("[Bonjour]"));
    // Opening the page must send a single request, even though the menu may lay itself out several
    // times.
    EXPECT_EQ(f.translations, 1);
    saveWidgetSnapshot(menu, QStringLiteral("selection_menu_translation"));
}

TEST(SelectionMenuPagesTest, ATappedLookUpMarkOpensTheDictionaryPageOrReturnsWithoutDictionaries)
{
    MenuFixture f;
    f.dictionaries.catalogue = {dictionary("wn", "WordNet", DetectedLanguage::english)};
    QWidget surface;
    TextSelectionCtxMenu::Params params = f.params(QStringLiteral("world"));
    // The menu starts on the dictionary page without triggerAction(), the way a tap on a mark in
    // the book opens it.
    params.initialMenuState = MenuState::dictionary;
    params.dictRecordId = QStringLiteral("rec-1");
    auto *menu = new TextSelectionCtxMenu(params, f.services(), &surface);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dictionaryPage(*menu) && dictionaryPage(*menu)->tokens().size() == 1; }, 5000));
    EXPECT_EQ(menu->menuState(), MenuState::dictionary);
    // The record id has to reach the page's context, because the page uses it to find the tapped
    // record when the offsets differ.
    EXPECT_EQ(dictionaryPage(*menu)->context().dictRecordId, QStringLiteral("rec-1"));

    MenuFixture empty;
    // The same parameters with an empty catalogue. The menu is asked for the dictionary page but
    // cannot serve it, so it has to end up on the main page.
    auto *noDictionaries = new TextSelectionCtxMenu(params, empty.services(), &surface);
    ASSERT_TRUE(QTest::qWaitFor([&] { return noDictionaries->menuState() == MenuState::main; }, 5000));
}
