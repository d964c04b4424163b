/*
 * Drives the text selection menu as a widget and checks what it shows, how large it gets and what
 * it reports back. MenuWorld owns the services and the host window and builds menus from a Params
 * value. Tests fill in callbacks that record into locals, then find child widgets by object name,
 * click or type, and compare the records with the menu's state. The world and the recording locals
 * are declared before the menu, so the menu is destroyed first and its borrowed pointers and
 * captured references stay valid throughout its life.
 */
#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "language/dictionary/dictionary_manager.h"
#include "language/speech/tts_manager.h"
#include "language/speech/tts_state.h"
#include "features/lookup/color_selector.h"
#include "features/lookup/text_selection_ctx_menu.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "services/theme_manager.h"
#include "support/temp_documents.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The window's services for a menu, with a library database when a test
// needs a book row.
struct MenuWorld
{
    // Members are constructed in the order written and destroyed in reverse, so this one is in
    // place before the database can be opened and goes after it is closed.
    TempDocuments docs;
    // Has to stay above tts, which is constructed with a reference to it.
    TtsState ttsState;
    TtsManager tts{ttsState, nullptr, nullptr};
    DictionaryManager dictionaries{QDir::tempPath()};
    ThemeManager theme;
    // Null until the first addBook(), so tests without a book run their menus with no database at
    // all.
    std::unique_ptr<AppDatabase> database;
    QWidget host;

    // The host is 900 by 700, the same as the default screen size in menu(), so a menu built
    // without a size argument counts as landscape.
    MenuWorld()
    {
        host.resize(900, 700);
        // Shown, so that the window's theme reaches the menu as it is polished.
        host.show();
    }

    // A book row with the language; answers its uuid.
    QString addBook(const std::optional<QString> &language)
    {
        // Opened on the first book only; later books in the same test go into the same database.
        if (!database)
            database = std::make_unique<AppDatabase>(AppDatabase::openConnection());
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        BooksCompanion others;
        // Without a language the column is left unset in the companion, which is different from
        // writing a value to it.
        if (language)
            others.language = *language;
        database->addBook(BooksCompanion::insert(uuid, QStringLiteral("Book"), QStringLiteral("/tmp/book.epub"),
                                                 QStringLiteral("epub"), others));
        return uuid;
    }

    // The pointers are borrowed from this struct, and the database pointer is read at the time of
    // the call. A test that needs a book therefore calls addBook() before menu(); a menu built
    // earlier would hold null.
    TextSelectionCtxMenu::Services services()
    {
        TextSelectionCtxMenu::Services s;
        s.ttsManager = &tts;
        s.ttsState = &ttsState;
        s.dictionaryManager = &dictionaries;
        s.themeManager = &theme;
        s.database = database.get();
        s.userId = QStringLiteral("guest");
        return s;
    }

    // Builds a menu on the host and then overrides its screen size, so that widths, heights and
    // the portrait or landscape choice don't depend on the machine's display. The caller owns the
    // menu and has to drop it before this world goes.
    std::unique_ptr<TextSelectionCtxMenu> menu(TextSelectionCtxMenu::Params params, QSize screen = QSize(900, 700))
    {
        auto menu = std::make_unique<TextSelectionCtxMenu>(std::move(params), services(), &host);
        menu->setScreenSizeForTesting(screen);
        return menu;
    }
};

// Reduces the actions to their ids in display order, so one list comparison checks both which
// actions there are and how they are ordered.
QStringList ids(const QList<TextSelectionCtxMenu::ActionInfo> &actions)
{
    QStringList out;
    for (const auto &action : actions)
        out << action.id;
    return out;
}

// Does nothing unless QUORVEL_TEST_SHOTS names a directory. The directory has to exist already, as
// saving doesn't create it, and a failed save doesn't fail the test.
void saveShot(QWidget &widget, const QString &name)
{
    if (const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS"); !dir.isEmpty())
        widget.grab().save(QDir(dir).filePath(name));
}

} // namespace

// Crosses the two inputs that shape the main page. A non-empty note swaps the Note action for the
// note area, and a delete callback adds Delete at the end.
TEST(TextSelectionCtxMenu, ShowsTheActionsOfAFreshSelectionAndOfHighlights)
{
    MenuWorld world;
    struct Case
    {
        const char *name;
        // No value stands for a selection that isn't highlighted yet, an empty string for a
        // highlight without a note. Neither shows the note area.
        std::optional<QString> note;
        bool deletable;
        QStringList expected;
        bool noteArea;
    };
    const QList<Case> cases = {
        {"fresh selection", std::nullopt, false, {"copy", "note", "dict", "translate", "ai"}, false},
        {"highlight without note", QString(), true, {"copy", "note", "dict", "translate", "ai", "delete"}, false},
        {"highlight with note", QStringLiteral("n"), true, {"copy", "dict", "translate", "ai", "delete"}, true},
        // The test is on the untrimmed note: one space is a note.
        {"note of one space", QStringLiteral(" "), true, {"copy", "dict", "translate", "ai", "delete"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TextSelectionCtxMenu::Params params;
        params.selectedText = QStringLiteral("word");
        params.initialNote = c.note;
        // Delete has no flag of its own: the action appears because the callback is set, so the
        // first case leaves it empty.
        if (c.deletable)
            params.onDelete = [] {};
        auto menu = world.menu(params);
        EXPECT_EQ(ids(menu->mainActions()), c.expected);
        EXPECT_EQ(menu->hasNoteArea(), c.noteArea);
        // The flag and the widget tree are checked separately, so a menu that reports a note area
        // without building one is caught.
        EXPECT_EQ(menu->findChild<QWidget *>(QStringLiteral("noteArea")) != nullptr, c.noteArea);
        // Copy, Note and Delete always act; the pages that are not part of
        // the app yet keep their actions disabled.
        for (const auto &action : menu->mainActions()) {
            const bool expectEnabled = action.id == "copy" || action.id == "note" || action.id == "delete";
            EXPECT_EQ(action.enabled, expectEnabled) << action.id.toStdString();
        }
    }
}

// Clicks the real buttons and counts what arrives in the callbacks, so the wiring from button to
// host is covered as well as the actions themselves.
TEST(TextSelectionCtxMenu, CallbacksLeaveThroughTheHost)
{
    MenuWorld world;
    QList<quint32> colours;
    int copies = 0;
    int deletes = 0;
    TextSelectionCtxMenu::Params params;
    params.selectedText = QStringLiteral("word");
    params.initialNote = QString();
    params.onHighlight = [&](quint32 c) { colours << c; };
    params.onCopy = [&] { ++copies; };
    params.onDelete = [&] { ++deletes; };
    auto menu = world.menu(params);
    auto *selector = menu->findChild<ColorSelector *>();
    ASSERT_TRUE(selector);
    // The buttons are named color_0 to color_4 from left to right in the expected list, so a
    // swapped colour shows as a wrong order: color_3, for example, has to report 0xFFFF4081.
    for (int i = 0; i < 5; ++i)
        QTest::mouseClick(menu->findChild<QAbstractButton *>(QStringLiteral("color_%1").arg(i)), Qt::LeftButton);
    EXPECT_EQ(colours, (QList<quint32>{0xFFFFEB3B, 0xFF69F0AE, 0xFF448AFF, 0xFFFF4081, 0xFFFFAB40}));
    QTest::mouseClick(menu->findChild<QAbstractButton *>(QStringLiteral("action_copy")), Qt::LeftButton);
    QTest::mouseClick(menu->findChild<QAbstractButton *>(QStringLiteral("action_delete")), Qt::LeftButton);
    // A disabled action ignores taps.
    EXPECT_FALSE(menu->triggerAction(QStringLiteral("dict")));
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(deletes, 1);
}

// Checks the static size functions with plain numbers first, then that a live menu obeys them as
// its screen size changes.
TEST(TextSelectionCtxMenu, SizesFollowTheScreen)
{
    EXPECT_EQ(TextSelectionCtxMenu::menuWidth(MenuState::main, 600), 300);
    EXPECT_EQ(TextSelectionCtxMenu::menuWidth(MenuState::note, 600), 340);
    EXPECT_EQ(TextSelectionCtxMenu::menuWidth(MenuState::dictionary, 600), 340);
    // On a narrow screen the width gives way to the screen: 200 leaves 176, which is 24 less. At
    // 10 the same margin would go below zero, and the result is held at 0.
    EXPECT_EQ(TextSelectionCtxMenu::menuWidth(MenuState::main, 200), 176);
    EXPECT_EQ(TextSelectionCtxMenu::menuWidth(MenuState::main, 10), 0);
    EXPECT_EQ(TextSelectionCtxMenu::heightLimit(MenuState::main, 700), 300);
    EXPECT_EQ(TextSelectionCtxMenu::heightLimit(MenuState::dictionary, 700), 340);
    // At 700 high the dictionary page may be 40 pixels taller than the main page; at 200 the
    // screen is the tighter bound and both come down to 150.
    EXPECT_EQ(TextSelectionCtxMenu::heightLimit(MenuState::main, 200), 150);
    EXPECT_EQ(TextSelectionCtxMenu::heightLimit(MenuState::dictionary, 200), 150);
    // The optional third argument can only be seen here: with 400 the main page's limit falls from
    // 300 to 200 on the same screen.
    EXPECT_EQ(TextSelectionCtxMenu::heightLimit(MenuState::main, 700, 400), 200);
    // The note area has two heights and the step lies between 619 and 620, which is why a 610 high
    // screen further down gives 124 and a 700 high one 152.
    EXPECT_EQ(TextSelectionCtxMenu::noteAreaHeight(619), 124);
    EXPECT_EQ(TextSelectionCtxMenu::noteAreaHeight(620), 152);

    // The widget: 300 wide on the main page, 340 on the note page, never
    // higher than the limit.
    MenuWorld world;
    TextSelectionCtxMenu::Params params;
    params.selectedText = QStringLiteral("word");
    params.initialNote = QStringLiteral("A note\n\nwith *markdown* and\nseveral\nlines\nof\ntext");
    auto menu = world.menu(params, QSize(600, 700));
    EXPECT_EQ(menu->surfaceRect().width(), 300);
    EXPECT_LE(menu->surfaceRect().height(), 300);
    EXPECT_EQ(menu->findChild<QWidget *>(QStringLiteral("noteArea"))->height(), 152);
    menu->setScreenSizeForTesting(QSize(600, 610));
    EXPECT_EQ(menu->findChild<QWidget *>(QStringLiteral("noteArea"))->height(), 124);
    // The note area and the rows around it need more than this screen allows, so the surface sits
    // exactly on the 150 limit instead of merely below it.
    menu->setScreenSizeForTesting(QSize(600, 200));
    EXPECT_EQ(menu->surfaceRect().height(), 150);
    menu->setScreenSizeForTesting(QSize(600, 700));
    // Takes the note away before the page is switched, since a menu with a note shows the note
    // area in place of the Note action. The copy leaves params itself unchanged.
    menu->setParams([&] {
        auto p = params;
        p.initialNote.reset();
        return p;
    }());
    menu->_updateMenuState(MenuState::note);
    EXPECT_EQ(menu->surfaceRect().width(), 340);
}

// Follows the note page through a blank note, a save, a cancel and a return, and records each
// state change so the whole path can be compared at the end.
TEST(TextSelectionCtxMenu, NotePageSavesTrimmedTextAndCancelRestores)
{
    MenuWorld world;
    QList<std::pair<QString, quint32>> saved;
    QList<MenuState> states;
    TextSelectionCtxMenu::Params params;
    params.selectedText = QStringLiteral("word");
    params.onNoteSaved = [&](const QString &note, quint32 color) { saved.append({note, color}); };
    params.onMenuStateChanged = [&](MenuState s) { states << s; };
    auto menu = world.menu(params);
    ASSERT_TRUE(menu->triggerAction(QStringLiteral("note")));
    EXPECT_EQ(menu->menuState(), MenuState::note);
    ASSERT_TRUE(menu->noteField());

    // A blank new note is not offered to save: nothing reaches the host,
    // and the page stays.
    auto *save = menu->findChild<QPushButton *>(QStringLiteral("saveButton"));
    // The named child and the accessor have to be the same button; the checks below use it through
    // both routes.
    ASSERT_EQ(save, menu->noteSaveButton());
    EXPECT_FALSE(save->isEnabled());
    // Whitespace and line breaks alone trim to nothing, so this text counts as blank just like an
    // untouched field.
    menu->noteField()->setPlainText(QStringLiteral("   \n "));
    EXPECT_FALSE(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(menu->menuState(), MenuState::note);
    // Text is saved trimmed, in the note colour.
    menu->noteField()->setPlainText(QStringLiteral("  words \n"));
    ASSERT_TRUE(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].first, QStringLiteral("words"));
    // The same value as color_0 in the colour row.
    EXPECT_EQ(saved[0].second, 0xFFFFEB3Bu);
    // Saving doesn't leave the note page by itself. The callback here only records, so the menu is
    // still on the page and Cancel can be tested next.
    EXPECT_EQ(menu->menuState(), MenuState::note);

    // Cancel after typing restores the note (none) and returns to main; a
    // later visit shows the restored text.
    menu->noteField()->setPlainText(QStringLiteral("typed"));
    QTest::mouseClick(menu->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    EXPECT_EQ(menu->menuState(), MenuState::main);
    EXPECT_EQ(menu->noteText(), QString());
    menu->triggerAction(QStringLiteral("note"));
    EXPECT_EQ(menu->noteField()->toPlainText(), QString());
    QTest::mouseClick(menu->findChild<QPushButton *>(QStringLiteral("backRow")), Qt::LeftButton);
    // Four entries: into the page, out by Cancel, in again, out by the back row. The save in
    // between adds none.
    EXPECT_EQ(states, (QList<MenuState>{MenuState::note, MenuState::main, MenuState::note, MenuState::main}));
}

// The same tap has two outcomes. In portrait the menu only reports the note state and stays on its
// main page, leaving the editing to the host; in landscape it edits in place and reports nothing.
TEST(TextSelectionCtxMenu, ANoteTapAsksForTheDialogWhenPortraitAndEditsInlineWhenLandscape)
{
    MenuWorld world;
    QList<MenuState> states;
    QList<QString> saved;
    TextSelectionCtxMenu::Params params;
    params.selectedText = QStringLiteral("word");
    params.initialNote = QStringLiteral("old note");
    params.onDelete = [] {};
    params.onMenuStateChanged = [&](MenuState s) { states << s; };
    params.onNoteSaved = [&](const QString &note, quint32) { saved << note; };

    auto portrait = world.menu(params, QSize(400, 800));
    portrait->_onNoteAreaTapped();
    EXPECT_EQ(states, QList<MenuState>{MenuState::note});
    EXPECT_EQ(portrait->menuState(), MenuState::main);
    EXPECT_FALSE(portrait->isEditingNote());

    // Clears the portrait menu's report, so that the empty list checked below speaks for the
    // landscape menu alone.
    states.clear();
    auto landscape = world.menu(params, QSize(900, 700));
    landscape->show();
    // A click on the note's text reaches the area's tap.
    QWidget *area = landscape->findChild<QWidget *>(QStringLiteral("noteArea"));
    ASSERT_TRUE(area);
    QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(5, 5));
    // Polls while events are processed, so the test also passes if the editor opens a little after
    // the click.
    QTRY_VERIFY_WITH_TIMEOUT(landscape->isEditingNote(), 5000);
    EXPECT_TRUE(states.isEmpty());
    ASSERT_TRUE(landscape->noteField());
    EXPECT_EQ(landscape->noteField()->toPlainText(), QStringLiteral("old note"));
    landscape->noteField()->setPlainText(QStringLiteral("changed"));
    QTest::mouseClick(landscape->findChild<QPushButton *>(QStringLiteral("inlineCancelButton")), Qt::LeftButton);
    EXPECT_FALSE(landscape->isEditingNote());
    // Cancel drops "changed" and goes back to the note the menu was given, because nothing was
    // saved in between.
    EXPECT_EQ(landscape->noteText(), QStringLiteral("old note"));
    landscape->_onNoteAreaTapped();
    landscape->noteField()->setPlainText(QStringLiteral("  new note "));
    QTest::mouseClick(landscape->findChild<QPushButton *>(QStringLiteral("inlineSaveButton")), Qt::LeftButton);
    EXPECT_EQ(saved, QStringList{QStringLiteral("new note")});
    EXPECT_FALSE(landscape->isEditingNote());

    // A new note from the host closes the editor and takes the text.
    landscape->_onNoteAreaTapped();
    // The note differs from the one the menu was built with, and that is what ends the editing.
    // Passing unchanged values keeps the editor open, as the keyboard test checks.
    auto next = params;
    next.initialNote = QStringLiteral("from host");
    landscape->setParams(next);
    EXPECT_FALSE(landscape->isEditingNote());
    EXPECT_EQ(landscape->noteText(), QStringLiteral("from host"));
}

// What is typed right after Note reaches the field, also after the host
// rebuilds the menu with new values.
TEST(TextSelectionCtxMenu, NoteGivesTheFieldTheKeyboardAndARebuildKeepsIt)
{
    MenuWorld world;
    TextSelectionCtxMenu::Params params;
    params.selectedText = QStringLiteral("word");
    params.onNoteSaved = [](const QString &, quint32) {};
    auto menu = world.menu(params);
    menu->show();
    world.host.activateWindow();
    // Qt reports a focus widget only while one of the application's windows is active, so without
    // this wait the focus checks below would see null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&world.host));
    ASSERT_TRUE(menu->triggerAction(QStringLiteral("note")));
    ASSERT_NE(menu->noteField(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), menu->noteField());
    // Types into whatever has the focus and not into noteField() directly; if the focus were
    // elsewhere, the text would go missing and the last check would fail.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("first"));
    // Same values as before, as when a host rebuilds for a reason of its own. The typed text has
    // to survive along with the focus.
    menu->setParams(params);
    EXPECT_EQ(QApplication::focusWidget(), menu->noteField());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" second"));
    // Also proves that the cursor stayed at the end: had the rebuild put it back to the start, the
    // result would begin with " second".
    EXPECT_EQ(menu->noteText(), QStringLiteral("first second"));
}

// A note the host could not store stays in its editor with the reason
// beside it, on the note page and in the inline editor alike; the next
// Save that works closes it.
TEST(TextSelectionCtxMenu, ANoteTheHostCouldNotStoreStaysInItsEditorWithTheReason)
{
    MenuWorld world;
    const QString reason = QStringLiteral("Your note could not be saved. The disk is full.");
    bool fail = true;
    QStringList saved;
    // The callback needs the menu, but the menu is built from the params that hold the callback.
    // The pointer closes that circle and is set in each round before the first Save.
    TextSelectionCtxMenu *current = nullptr;
    TextSelectionCtxMenu::Params params;
    params.selectedText = QStringLiteral("word");
    // A host reports failure by calling back into the menu while Save is still being handled, and
    // success by simply returning.
    params.onNoteSaved = [&](const QString &note, quint32) {
        if (fail)
            current->showNoteSaveFailure(reason);
        else
            saved << note;
    };
    // Answers the reason on display, or an empty string when the label is absent or hidden.
    // Visibility is asked relative to the menu, so it doesn't matter whether the windows above it
    // are shown.
    const auto failureShown = [](TextSelectionCtxMenu &menu) {
        auto *label = menu.findChild<QLabel *>(QStringLiteral("noteSaveFailure"));
        return label && label->isVisibleTo(&menu) ? label->text() : QString();
    };

    struct Case
    {
        const char *name;
        // Selects the editor under test: without a note the Note action leads to the note page,
        // with one a tap on the note area opens the inline editor. The latter relies on the
        // default landscape size.
        std::optional<QString> initialNote;
        const char *saveButton;
    };
    for (const Case &c : {Case{"note page", std::nullopt, "saveButton"},
                          Case{"inline editor", QStringLiteral("old note"), "inlineSaveButton"}}) {
        SCOPED_TRACE(c.name);
        fail = true;
        saved.clear();
        params.initialNote = c.initialNote;
        auto menu = world.menu(params);
        current = menu.get();
        menu->show();
        if (c.initialNote)
            menu->_onNoteAreaTapped();
        else
            menu->triggerAction(QStringLiteral("note"));
        ASSERT_NE(menu->noteField(), nullptr);
        menu->noteField()->setPlainText(QStringLiteral("typed"));
        EXPECT_EQ(failureShown(*menu), QString());
        QTest::mouseClick(menu->findChild<QPushButton *>(QLatin1String(c.saveButton)), Qt::LeftButton);
        // The typed text has to outlive the failed save, otherwise the user would lose it.
        EXPECT_EQ(menu->noteText(), QStringLiteral("typed"));
        EXPECT_EQ(failureShown(*menu), reason);
        if (c.initialNote)
            EXPECT_TRUE(menu->isEditingNote());
        else
            EXPECT_EQ(menu->menuState(), MenuState::note);
        // Spaces in the case name become dashes, giving note-failure-note-page.png and
        // note-failure-inline-editor.png.
        saveShot(*menu, QStringLiteral("note-failure-%1.png").arg(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'))));

        // Saved on the next try (the host then closes a note page).
        fail = false;
        QTest::mouseClick(menu->findChild<QPushButton *>(QLatin1String(c.saveButton)), Qt::LeftButton);
        // Exactly one entry, since the failed attempt recorded nothing.
        EXPECT_EQ(saved, QStringList{QStringLiteral("typed")});
        // Only the inline editor closes itself after a good save. The note page waits for the
        // host, which does nothing here, so there is nothing to check for it.
        if (c.initialNote) {
            EXPECT_FALSE(menu->isEditingNote());
            EXPECT_EQ(failureShown(*menu), QString());
        }
    }
}

// Book metadata spells languages in many ways. Case and surrounding spaces don't count, a script
// or region suffix is ignored, and two-letter codes as well as both three-letter forms are
// accepted: "zho" and "chi" are both Chinese. An unknown code or a missing value gives no
// language.
TEST(TextSelectionCtxMenu, ParsesBookLanguages)
{
    const QList<std::pair<std::optional<QString>, std::optional<DetectedLanguage>>> cases = {
        {QStringLiteral("ja"), DetectedLanguage::japanese},
        {QStringLiteral(" JPN "), DetectedLanguage::japanese},
        {QStringLiteral("zh-Hant"), DetectedLanguage::chinese},
        {QStringLiteral("zho"), DetectedLanguage::chinese},
        {QStringLiteral("chi"), DetectedLanguage::chinese},
        {QStringLiteral("en-GB"), DetectedLanguage::english},
        {QStringLiteral("spa"), DetectedLanguage::spanish},
        {QStringLiteral("fre"), DetectedLanguage::french},
        {QStringLiteral("por"), DetectedLanguage::portuguese},
        {QStringLiteral("ger"), DetectedLanguage::german},
        {QStringLiteral("kor"), DetectedLanguage::korean},
        {QStringLiteral("ru"), DetectedLanguage::russian},
        {QStringLiteral("ara"), DetectedLanguage::arabic},
        {QStringLiteral("th"), DetectedLanguage::thai},
        {QStringLiteral("hin"), DetectedLanguage::hindi},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("xx"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(TextSelectionCtxMenu::_parseBookLanguage(text), expected) << text.value_or("<none>").toStdString();
}

// Checks the order of preference: the immersive language, then what is detected in the text, then
// the book's language, then English.
TEST(TextSelectionCtxMenu, ReadAloudLanguageComesFromImmersionDetectionBookOrEnglish)
{
    MenuWorld world;
    const QString japaneseBook = world.addBook(QStringLiteral("ja"));
    const QString koreanBook = world.addBook(QStringLiteral("ko"));
    struct Case
    {
        const char *name;
        QString selected;
        std::optional<QString> sentence;
        std::optional<QString> book;
        std::optional<QString> immersive;
        QString expected;
    };
    // The selection 漢字 is kanji only and could be Chinese too; the kana in this sentence are what
    // mark it as Japanese.
    const QString sentence = QStringLiteral("私は漢字を読みます。");
    // The digits "123" give the detector nothing to go on, so the last cases fall through: with
    // the Korean book the answer is "ko", with no book it is "en". In the second case "fr" wins
    // although sentence and book both say Japanese.
    const QList<Case> cases = {
        {"detected in a Japanese sentence", QStringLiteral("漢字"), sentence, japaneseBook, std::nullopt, "ja"},
        {"immersive wins", QStringLiteral("漢字"), sentence, japaneseBook, QStringLiteral("fr"), "fr"},
        {"detected English", QStringLiteral("The quick brown fox jumps over the lazy dog while the children watch"), std::nullopt, std::nullopt, std::nullopt, "en"},
        {"book language when nothing is detected", QStringLiteral("123"), std::nullopt, koreanBook, std::nullopt, "ko"},
        {"English when nothing is known", QStringLiteral("123"), std::nullopt, std::nullopt, std::nullopt, "en"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TextSelectionCtxMenu::Params params;
        params.selectedText = c.selected;
        params.sentenceContext = c.sentence;
        params.bookUuid = c.book;
        params.immersiveLanguage = c.immersive;
        auto menu = world.menu(params);
        EXPECT_EQ(menu->_readAloudLanguageCode(), c.expected);
    }
}

// Shows when the book's language overrides the detector: for a Japanese book it does, for a
// Chinese one it doesn't.
TEST(TextSelectionCtxMenu, AKanjiOnlySelectionInAJapaneseBookIsJapanese)
{
    MenuWorld world;
    const QString japaneseBook = world.addBook(QStringLiteral("ja"));
    const QString chineseBook = world.addBook(QStringLiteral("zh"));
    TextSelectionCtxMenu::Params params;
    params.selectedText = QStringLiteral("東京駅");
    // Guards the premise. If the detector alone answered Japanese here, the next check would pass
    // without the book having any part in it.
    ASSERT_NE(LanguageDetector::detectLanguage(params.selectedText), DetectedLanguage::japanese);
    params.bookUuid = japaneseBook;
    EXPECT_EQ(world.menu(params)->_getDetectedLanguage(), DetectedLanguage::japanese);
    // Chinese is not fully supported and has no dictionary in the catalogue:
    // the detector's answer stands.
    params.bookUuid = chineseBook;
    // Compared with the detector's own answer and not with a fixed language, so the test holds
    // whatever the detector makes of these characters.
    EXPECT_EQ(world.menu(params)->_getDetectedLanguage(), LanguageDetector::detectLanguage(params.selectedText));
}

// One button serves both ways, and its tooltip tells which. The shared TtsState drives it, so a
// change made outside the menu shows on the button at once, without events being processed.
TEST(TextSelectionCtxMenu, ReadAloudStopsWhilePlayingAndSpeaksNothingWithoutAVoice)
{
    MenuWorld world;
    TextSelectionCtxMenu::Params params;
    params.selectedText = QStringLiteral("word");
    auto menu = world.menu(params);
    auto *button = menu->findChild<QAbstractButton *>(QStringLiteral("readAloudButton"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Play TTS"));
    world.ttsState.setPlaying(true);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Stop TTS"));
    // The spies are attached before the first click, so their counts cover both clicks from zero.
    QSignalSpy stopped(&world.tts, &TtsManager::stopped);
    QSignalSpy spoken(menu.get(), &TextSelectionCtxMenu::speakRequested);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_FALSE(world.ttsState.isPlaying());
    // Not playing: no voice is set up, the set-up answers false.
    QTest::mouseClick(button, Qt::LeftButton);
    // Gives an answer that arrives through the event loop time to come in; without it the zero
    // count for speakRequested could merely mean too early.
    QCoreApplication::processEvents();
    // The second click emits stopped as well, although nothing was playing.
    EXPECT_EQ(stopped.count(), 2);
    EXPECT_EQ(spoken.count(), 0);
}

// With a note and a delete action the row holds five actions in the menu's
// 300 pixels: each label's longest word still fits its cell uncut, in
// English and French, light and dark.
TEST(TextSelectionCtxMenu, EveryActionLabelFitsItsCell)
{
    for (const char *language : {"en", "fr"}) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(testing::Message() << language << (dark ? " dark" : " light"));
            // A fresh world for each of the four combinations, since language and theme are
            // attached to the host. Both are set before the menu is built on it.
            MenuWorld world;
            AppLocalizations::attach(&world.host, &lookupAppLocalizations(AppLocale::parse(QString::fromLatin1(language))));
            AppTheme::apply(&world.host, dark ? AppTheme::dark() : AppTheme::light());
            TextSelectionCtxMenu::Params params;
            params.selectedText = QStringLiteral("word");
            params.initialNote = QStringLiteral("a note");
            params.onDelete = [] {};
            auto menu = world.menu(params);
            menu->show();
            (void)menu->grab(); // lays the row out
            const QList<TextSelectionCtxMenu::ActionInfo> actions = menu->mainActions();
            // Five because the note area replaces the Note action: copy, dict, translate, ai and
            // delete. Fewer would make the cells wider and the check too easy.
            ASSERT_EQ(actions.size(), 5);
            for (const TextSelectionCtxMenu::ActionInfo &action : actions) {
                auto *cell = menu->findChild<QWidget *>(QStringLiteral("action_") + action.id);
                ASSERT_TRUE(cell) << action.id.toStdString();
                // Takes the family from the cell and sets size and weight to those of the label,
                // so these two values have to follow any change in how the label is drawn. A cell
                // 58 wide then leaves 54 for a word.
                QFont font = cell->font();
                font.setPixelSize(10);
                font.setWeight(QFont::Medium);
                const QFontMetricsF metrics(font);
                // The label is drawn 2 pixels in from either side of its cell.
                for (const QString &word : action.label.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                    EXPECT_LE(metrics.horizontalAdvance(word), cell->width() - 4)
                        << word.toStdString() << " in " << cell->width();
            }
        }
    }
}

TEST(TextSelectionCtxMenu, TrueDarkShowsColourNamesAndARedBorder)
{
    MenuWorld world;
    // The theme is set twice on purpose: the manager is the service the menu is given, while
    // AppTheme styles the host window.
    world.theme.setThemeId(QStringLiteral("true_dark_red"));
    AppTheme::apply(&world.host, AppTheme::forThemeId(QStringLiteral("true_dark_red")));
    QList<quint32> colours;
    TextSelectionCtxMenu::Params params;
    params.selectedText = QStringLiteral("word");
    params.onHighlight = [&](quint32 c) { colours << c; };
    auto menu = world.menu(params);
    EXPECT_TRUE(menu->isTrueDark());
    // In this theme the colour buttons carry text, but color_3 still reports the same value as in
    // the other themes.
    auto *pink = menu->findChild<QPushButton *>(QStringLiteral("color_3"));
    ASSERT_TRUE(pink);
    EXPECT_EQ(pink->text(), QStringLiteral("Pink"));
    QTest::mouseClick(pink, Qt::LeftButton);
    EXPECT_EQ(colours, QList<quint32>{0xFFFF4081u});
    // Grabbing renders the menu into an image, so its painting can be checked although the test
    // never shows it.
    const QImage image = menu->grab().toImage();
    // The red border inside the surface's top edge, in its middle.
    const QColor edge = image.pixelColor(image.width() / 2, TextSelectionCtxMenu::kShadow);
    // Ranges instead of an exact colour leave room for the border being blended with what lies
    // beneath it.
    EXPECT_GT(edge.red(), 150);
    EXPECT_LT(edge.green(), 80);
}

// Checks nothing; it writes pictures for a person to look at. Three themes with four pictures each
// make twelve files, named after page and theme.
TEST(TextSelectionCtxMenu, Screenshots)
{
    if (qEnvironmentVariable("QUORVEL_TEST_SHOTS").isEmpty())
        GTEST_SKIP() << "QUORVEL_TEST_SHOTS not set";
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("true_dark_red")}) {
        MenuWorld world;
        world.theme.setThemeId(theme);
        AppTheme::apply(&world.host, AppTheme::forThemeId(theme));
        TextSelectionCtxMenu::Params params;
        params.selectedText = QStringLiteral("word");
        auto fresh = world.menu(params);
        saveShot(*fresh, QStringLiteral("menu-fresh-%1.png").arg(theme));
        params.initialNote = QStringLiteral("A **note** on this passage,\nwith a second line.");
        params.onDelete = [] {};
        auto noted = world.menu(params);
        saveShot(*noted, QStringLiteral("menu-note-%1.png").arg(theme));
        // The default size is landscape, so the tap opens the inline editor in the same menu that
        // was just pictured.
        noted->_onNoteAreaTapped();
        saveShot(*noted, QStringLiteral("menu-inline-%1.png").arg(theme));
        // The Note action exists only without a note, so the note has to go before triggerAction()
        // can open the page.
        params.initialNote.reset();
        auto page = world.menu(params);
        page->triggerAction(QStringLiteral("note"));
        saveShot(*page, QStringLiteral("menu-notepage-%1.png").arg(theme));
    }
}


// The text sits in a child widget of its own, so a click on it has to lead to the same result as
// one on the area around it.
TEST(TextSelectionCtxMenu, ATapOnTheNoteTextOpensTheNote)
{
    MenuWorld world;
    TextSelectionCtxMenu::Params params;
    params.selectedText = QStringLiteral("word");
    params.initialNote = QStringLiteral("A **note** to open");
    params.onDelete = [] {};
    auto menu = world.menu(params);
    auto *note = menu->findChild<QWidget *>(QStringLiteral("noteDisplay"));
    ASSERT_TRUE(note);
    // The menu is never shown here, so this makes sure the text has been laid out before a point
    // inside it is clicked.
    ASSERT_GT(note->width(), 0);
    // On the text itself, not the padding around it.
    QTest::mouseClick(note, Qt::LeftButton, {}, QPoint(10, 8));
    // Opening the editor removes the display widget. It is looked up by name on each poll, because
    // the pointer taken above may no longer be valid by then.
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu->findChild<QWidget *>(QStringLiteral("noteDisplay")) == nullptr; },
                                2000));
}
