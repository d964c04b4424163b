/*
 * Runs a library window and a reader window in one process, writes through the managers of one,
 * and polls the other until the value turns up there. The fixture starts both windows before a
 * test body; the last test needs a real PDF and a book row, so it builds its own pair. Two tests
 * are tables of change and check pairs, walked once with the reader writing and once with the
 * library writing. There the writer is checked as soon as its change returns, while the other
 * window gets up to five seconds of event loop, so a write that is never passed on fails the
 * second check alone.
 */
#include "app/window_context.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/settings/ui_config_view.h"
#include "core/database/app_database.h"
#include "features/ai_context/ai_context_waiting_room.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "language/speech/tts_manager.h"
#include "reader_stores/book_mention_status_cache.h"
#include "reader_stores/highlight_manager.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "services/desktop_reader_windows.h"
#include "services/theme_manager.h"
#include "services/ui_settings_manager.h"
#include "support/scoped_env.h"
#include "support/temp_documents.h"
#include "support/test_pdfs.h"
#include "test_windows.h"

#include <QComboBox>
#include <QFile>
#include <QPainter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

// What one window of the process stores reaches the other windows at once;
// a settings change writes only what it changes, over what is stored now.
namespace {

// Takes the task by value and moves it into waitFor, which runs a nested event loop until the
// coroutine is done and hands back its result. Events queued for the other window can therefore be
// delivered during the call, so a test that needs the other window not to know yet must not call
// this in between.
template <class T>
T settle(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Members are destroyed in reverse order, so the windows and their contexts go first, while the
// environment override and the temporary documents still exist. Keep windows declared last of the
// three.
class SharedSettingsTest : public ::testing::Test
{
protected:
    TempDocuments docs;
    // No session bus: no keyring, keys live in memory for the process.
    ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", QByteArray()};
    TestWindows windows;
    // Both pointers are borrowed: the contexts belong to windows. SetUp asserts that they are set,
    // and a fatal failure there skips the test body, so tests dereference them without a check.
    WindowContext *library = nullptr;
    WindowContext *reader = nullptr;

    void SetUp() override
    {
        // Removes the variable altogether, and has to come before startMain so that it is already
        // gone when the first context starts.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        library = windows.startMain();
        ASSERT_NE(library, nullptr);
        ReaderWindowArguments arguments;
        arguments.bookUuid = QStringLiteral("book-1");
        arguments.filePath = QStringLiteral("/nowhere/book-1.epub");
        arguments.format = QStringLiteral("epub");
        arguments.title = QStringLiteral("book-1");
        // The registry's factory only queues the new context's main(), so the window exists before
        // its contents do. That is why the context is fetched through waitForContext, which keeps
        // the event loop running until the root is there.
        settle(openDesktopReaderWindow(windows.registry, arguments));
        ASSERT_EQ(windows.readerIds().size(), 1);
        reader = windows.waitForContext(windows.readerIds().first());
        ASSERT_NE(reader, nullptr);
    }
};

TEST_F(SharedSettingsTest, ASettingChangedInOneWindowReachesTheOther)
{
    // One entry per setting: a label for the failure trace, a change made through the writer, and
    // a check that can be asked of either window. The check must be false before the change, or
    // the entry proves nothing.
    const struct
    {
        const char *what;
        std::function<void(WindowContext &writer)> change;
        std::function<bool(WindowContext &other)> seen;
    } cases[] = {
        {"the theme chosen in the reader's layout settings",
         [](WindowContext &w) { settle(w.themeManager().setThemeId(QStringLiteral("dark"))); },
         [](WindowContext &o) { return o.themeManager().themeId() == QStringLiteral("dark"); }},
        {"the app's language",
         [](WindowContext &w) { settle(w.uiSettingsManager().updateLanguage(QStringLiteral("ja"), false)); },
         [](WindowContext &o) { return o.uiSettingsManager().languageCode() == QStringLiteral("ja"); }},
        {"the AI provider's base URL",
         [](WindowContext &w) {
             AIConfig ollama = AIConfig::defaults(AIProvider::ollama, w.aiEndpoints());
             ollama.baseUrl = QStringLiteral("http://127.0.0.1:9/v1");
             settle(w.aiConfigManager().saveProviderConfig(ollama));
         },
         [](WindowContext &o) {
             // The stored configuration is optional, so its presence is tested before the field is
             // read; polling may start before this window has one.
             const auto stored = o.aiConfigManager().storedConfig(AIProvider::ollama);
             return stored && stored->baseUrl == QStringLiteral("http://127.0.0.1:9/v1");
         }},
        {"an API key typed without a keyring",
         [](WindowContext &w) {
             AIConfig ollama = AIConfig::defaults(AIProvider::ollama, w.aiEndpoints());
             ollama.apiKey = QStringLiteral("sk-typed-here");
             settle(w.aiConfigManager().saveProviderConfig(ollama));
         },
         [](WindowContext &o) {
             const auto stored = o.aiConfigManager().storedConfig(AIProvider::ollama);
             return stored && stored->apiKey == QStringLiteral("sk-typed-here");
         }},
        {"the read-aloud voice",
         [](WindowContext &w) {
             w.ttsManager().setLanguageVoice(TtsLanguage::english,
                                             SpeechVoice{{QStringLiteral("name"), QStringLiteral("English (Caribbean)")},
                                                         {QStringLiteral("locale"), QStringLiteral("en-029")}});
         },
         [](WindowContext &o) {
             // Comparing the locale is enough to tell the cases apart: the reset below stores no
             // voice at all, which makes this false.
             const auto voice = o.ttsManager().settingsFor(TtsLanguage::english).voice;
             return voice && voice->value(QStringLiteral("locale")) == QStringLiteral("en-029");
         }},
    };
    for (const auto &c : cases) {
        // The reader writes first. For the theme that gives: the reader sets dark and the library
        // follows; then the reader sets light, the library follows again, sets dark itself, and
        // the reader has to follow.
        for (const bool fromReader : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (fromReader ? " (from the reader)" : " (from the library)"));
            WindowContext &writer = fromReader ? *reader : *library;
            WindowContext &other = fromReader ? *library : *reader;
            // The first pass left the wanted value in both windows, so without this reset the
            // second pass would succeed even if the library's change went nowhere. All the
            // settings are put back, whichever case is running, which keeps the loop free of
            // per-case code.
            if (!fromReader) {
                // Back to a value the library window changes again.
                settle(other.themeManager().setThemeId(QStringLiteral("light")));
                settle(other.uiSettingsManager().updateLanguage(QStringLiteral("en"), false));
                settle(other.aiConfigManager().saveProviderConfig(
                    AIConfig::defaults(AIProvider::ollama, other.aiEndpoints())));
                other.ttsManager().setLanguageVoice(TtsLanguage::english, std::nullopt);
                // The reset was made in the other window, so the writer has to hear of it first.
                // Going on earlier would let the check after the change pass on the old value.
                ASSERT_TRUE(QTest::qWaitFor([&] { return !c.seen(writer); }, 5000));
            }
            c.change(writer);
            EXPECT_TRUE(c.seen(writer));
            // Only this check waits, because the news needs the event loop to reach the other
            // window; the writer itself must show the new value straight away.
            EXPECT_TRUE(QTest::qWaitFor([&] { return c.seen(other); }, 5000));
        }
    }
}

// The library's Settings were opened before the reader stored a voice; one
// click on its Speed slider then wrote the English record without it.
TEST_F(SharedSettingsTest, ASettingsChangeWritesBackOnlyWhatItChanged)
{
    const SpeechVoice english{{QStringLiteral("name"), QStringLiteral("English (Caribbean)")},
                              {QStringLiteral("locale"), QStringLiteral("en-029")}};
    const SpeechVoice japanese{{QStringLiteral("name"), QStringLiteral("Japanese")},
                               {QStringLiteral("locale"), QStringLiteral("ja")}};
    // The Japanese voice is never touched again. It is there to show that a change to the English
    // record keeps the records of other languages in the same stored object.
    reader->ttsManager().setLanguageVoice(TtsLanguage::japanese, japanese);
    reader->ttsManager().setLanguageVoice(TtsLanguage::english, english);
    // At once, before the library window has heard of either.
    library->ttsManager().setLanguageSpeechRate(TtsLanguage::english, 0.8);

    // The library set only the speed, so finding the voice here means that it merged its change
    // into what the reader had stored and not into its own older copy.
    EXPECT_EQ(library->ttsManager().settingsFor(TtsLanguage::english).voice, english);
    EXPECT_EQ(library->ttsManager().settingsFor(TtsLanguage::english).speechRate, 0.8);
    // A second store opened on the same path reads what was written to the file, independent of
    // what the library window holds in memory.
    PreferencesStore file(library->preferences().filePath());
    const QJsonObject stored =
        QJsonDocument::fromJson(file.getString(QStringLiteral("tts_language_settings")).value_or(QString()).toUtf8())
            .object();
    const TtsLanguageSettings en = TtsLanguageSettings::fromJson(stored.value(QStringLiteral("en")).toObject(), {});
    const TtsLanguageSettings ja = TtsLanguageSettings::fromJson(stored.value(QStringLiteral("ja")).toObject(), {});
    EXPECT_EQ(en.voice, english);
    EXPECT_EQ(en.speechRate, 0.8);
    EXPECT_EQ(ja.voice, japanese);
    // The opposite direction: the reader, which wrote the voices, must also pick up the speed set
    // by the library.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader->ttsManager().settingsFor(TtsLanguage::english).speechRate == 0.8; },
                                5000));
}

// Settings → UI was open in the library while Dark was chosen in the reader.
TEST_F(SharedSettingsTest, OpenSettingsShowTheThemeAndLanguageChosenInAnotherWindow)
{
    // Built before the changes and never rebuilt, so the combo boxes can only show the new values
    // by following them. As a local it is destroyed before the fixture's windows, whose managers
    // it uses.
    UIConfigView view(library->settingsDependencies(), false);
    auto *theme = view.findChild<QComboBox *>(QStringLiteral("uiTheme"));
    auto *language = view.findChild<QComboBox *>(QStringLiteral("uiLanguage"));
    // findChild returns null when no child has that object name, so both boxes are checked before
    // they are used.
    ASSERT_TRUE(theme && language);
    // Fixes the starting point: with dark already selected, the wait below would succeed without
    // any change.
    ASSERT_EQ(theme->currentData().toString(), QStringLiteral("light"));

    settle(reader->themeManager().setThemeId(QStringLiteral("dark")));
    settle(reader->uiSettingsManager().updateLanguage(QStringLiteral("ja"), false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return theme->currentData().toString() == QStringLiteral("dark"); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return language->currentData().toString() == QStringLiteral("ja"); }, 5000));
}

// Rows that each window keeps in memory (highlights and notes, saved
// look-ups, the statuses of mentioned titles) follow a write made in the
// other window, as the library's Annotations tab or its connection graph
// make them while a reader is open, and the other way round.
TEST_F(SharedSettingsTest, RowsWrittenInOneWindowReachTheOthersStores)
{
    const QString guest = QStringLiteral("guest");
    const QString book = QStringLiteral("book-1");
    const QString chapter = QStringLiteral("OEBPS/c1.xhtml");
    // Both caches are loaded before the first write, so a title dismissed later has to arrive as
    // an update to a loaded cache.
    for (WindowContext *window : {library, reader})
        settle(window->bookMentionStatusCache()->ensureLoaded(window->database(), guest));
    // Searches the chapter's highlights afresh on each call and returns a copy, so it can be
    // polled and its result does not depend on the manager's list staying as it is.
    const auto highlight = [&](WindowContext &w, const QString &id) -> std::optional<Highlight> {
        for (const Highlight &h : w.highlightManager().getHighlights(chapter, book))
            if (h.id == id)
                return h;
        return std::nullopt;
    };
    // Set by the first step and used by the next two, which edit and then delete that same
    // highlight. Those three steps must stay together and in this order; the second round replaces
    // the id with that of a new highlight.
    QString id;
    const struct
    {
        const char *what;
        std::function<void(WindowContext &writer, const QString &tag)> change;
        std::function<bool(WindowContext &other, const QString &tag)> seen;
    } steps[] = {
        {"a highlight made",
         [&](WindowContext &w, const QString &tag) {
             id = w.highlightManager()
                      .addHighlight(chapter, chapter + QStringLiteral("_1"), 0, chapter + QStringLiteral("_1"), 5,
                                    0xFFFFEB3B, book, tag)
                      .value_or(QString());
         },
         [&](WindowContext &o, const QString &) { return highlight(o, id).has_value(); }},
        {"its note edited",
         [&](WindowContext &w, const QString &tag) { w.highlightManager().updateHighlightNote(id, chapter, tag); },
         [&](WindowContext &o, const QString &tag) { return highlight(o, id) && highlight(o, id)->note == tag; }},
        {"the highlight deleted",
         [&](WindowContext &w, const QString &) { w.highlightManager().removeHighlight(id, chapter); },
         [&](WindowContext &o, const QString &) { return !highlight(o, id); }},
        {"a word saved for look-up",
         [&](WindowContext &w, const QString &tag) {
             DictionaryLookupSyncRecord record;
             record.uuid = tag;
             record.userId = guest;
             record.term = QStringLiteral("Hello");
             record.sourceLanguage = QStringLiteral("english");
             // The record names its book only inside this JSON, and the check below asks for the
             // look-ups of that book, so the id has to be the same.
             record.contextJson = QStringLiteral(R"({"bookUuid":"%1"})").arg(book);
             record.createdAt = record.updateTime = QDateTime::currentDateTimeUtc();
             // Saved, then read back, as the Dictionary page does.
             w.database()->upsertDictionaryLookupSyncRecord(record);
             // The row went straight to the database, past the manager. The writer is checked
             // without waiting, so its own list has to be reloaded before the step returns.
             settle(w.dictionaryLookupManager().reload());
         },
         [&](WindowContext &o, const QString &tag) {
             for (const DictionaryLookupSyncRecord &record : o.dictionaryLookupManager().getLookups(book))
                 if (record.uuid == tag)
                     return true;
             return false;
         }},
        // As the mention sheet and the connection graph write it: the row,
        // then the writer's own cache.
        {"a mentioned title dismissed",
         [&](WindowContext &w, const QString &tag) {
             w.database()->setMentionedBookStatus(guest, tag, tag, QStringLiteral("dismissed"));
             w.bookMentionStatusCache()->setStatus(guest, tag, QStringLiteral("dismissed"));
         },
         [&](WindowContext &o, const QString &tag) {
             return o.bookMentionStatusCache()->statusOf(guest, tag) == QStringLiteral("dismissed");
         }},
    };
    for (const bool fromReader : {true, false}) {
        WindowContext &writer = fromReader ? *reader : *library;
        WindowContext &other = fromReader ? *library : *reader;
        for (const auto &step : steps) {
            SCOPED_TRACE(std::string(step.what) + (fromReader ? " (in the reader)" : " (in the library)"));
            // Joins the last word of the label to a letter for the writing window: "a highlight
            // made" gives "made-r" in the reader's round and "made-l" in the library's. Rows left
            // from the first round therefore cannot satisfy the checks of the second.
            const QString tag = QStringLiteral("%1-%2").arg(QString::fromLatin1(step.what).section(u' ', -1),
                                                            fromReader ? QStringLiteral("r") : QStringLiteral("l"));
            // Taken before the step, as the base for the limit checked at the end of it.
            const int writerMentions = writer.bookMentionStatusCache()->revision();
            step.change(writer, tag);
            EXPECT_TRUE(step.seen(writer, tag));
            EXPECT_TRUE(QTest::qWaitFor([&] { return step.seen(other, tag); }, 5000));
            // A window's own write is not read back into its own cache.
            QCoreApplication::processEvents();
            // Dismissing a title may raise the writer's revision by one through its own setStatus;
            // a second rise would mean that the window had reloaded its own write. The limit is an
            // upper bound because the other steps do not call setStatus.
            EXPECT_LE(writer.bookMentionStatusCache()->revision(), writerMentions + 1);
        }
    }
}

// The library chat's context list follows the highlights it was given: a
// note edited, then the highlight deleted, in the library's own window or in
// a reader window.
TEST_F(SharedSettingsTest, TheChatContextFollowsHighlightsEditedAndDeleted)
{
    const QString book = QStringLiteral("book-1");
    const QString chapter = QStringLiteral("OEBPS/c1.xhtml");
    // The list under test is the library's in both rounds; only the window that edits the
    // highlight changes.
    AIContextWaitingRoom *room = library->aiContextWaitingRoom();
    ASSERT_NE(room, nullptr);
    for (WindowContext *writer : {library, reader}) {
        SCOPED_TRACE(writer == library ? "in the library" : "in the reader");
        const std::optional<QString> id = writer->highlightManager().addHighlight(
            chapter, chapter + QStringLiteral("_1"), 0, chapter + QStringLiteral("_1"), 5, 0xFFFFEB3B, book,
            QStringLiteral("Hello"));
        ASSERT_TRUE(id);
        // The item is added without a note, so the text awaited below can only come from the edit
        // made after it was added.
        AIContextAnnotationItem item;
        item.annotationId = *id;
        item.bookUuid = book;
        item.bookTitle = QStringLiteral("Book One");
        item.highlightedText = QStringLiteral("Hello");
        room->addAnnotations({item});

        writer->highlightManager().updateHighlightNote(*id, chapter, QStringLiteral("A second thought"));
        // The item is looked up anew on every poll and tested for presence before its note is
        // read.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return room->item(*id) && room->item(*id)->noteContent == QStringLiteral("A second thought"); },
            5000));
        // Following the note must leave the rest of the item as it was given, not replace it with
        // blanks.
        EXPECT_EQ(room->item(*id)->highlightedText, QStringLiteral("Hello"));
        EXPECT_EQ(room->item(*id)->bookTitle, QStringLiteral("Book One"));

        writer->highlightManager().removeHighlight(*id, chapter);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !room->contains(*id); }, 5000));
    }
}

// A title and author edited in the library reach a book open in a reader
// window: its held row, the window's title and the app bar's.
TEST(SharedBookRowTest, ABookEditedInTheLibraryReachesTheOpenReader)
{
    TempDocuments docs;
    ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", QByteArray()};
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    TestWindows windows;
    WindowContext *library = windows.startMain();
    ASSERT_NE(library, nullptr);
    const QString path = docs.root() + QStringLiteral("/edited.pdf");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(writePdf({QSizeF(300, 400)}, [](QPainter &p, int) { p.drawText(QPointF(40, 60), QStringLiteral("Page")); }));
    // Closing flushes the buffered bytes, so the reader window finds the complete PDF when it
    // opens the path.
    file.close();
    const QString uuid = QStringLiteral("pdf-edited");
    // The row is stored before the reader window opens, under the same uuid that the window
    // arguments carry, so that the screen can hold the row that is edited later.
    library->database()->addBook(BooksCompanion::insert(uuid, QStringLiteral("Old Title"), path, QStringLiteral("pdf"),
                                                        {.author = QStringLiteral("Old Author")}));

    ReaderWindowArguments arguments;
    arguments.bookUuid = uuid;
    arguments.filePath = path;
    arguments.format = QStringLiteral("pdf");
    arguments.title = QStringLiteral("Old Title");
    settle(openDesktopReaderWindow(windows.registry, arguments));
    ASSERT_EQ(windows.readerIds().size(), 1);
    WindowContext *reader = windows.waitForContext(windows.readerIds().first());
    ASSERT_NE(reader, nullptr);
    PdfReaderScreen *screen = nullptr;
    // Waits for three things in turn: the screen exists, it holds its book, and its window shows
    // the old title. The order of the tests guards the null pointers, and the lambda leaves the
    // found screen in the outer variable for the checks below.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        screen = reader->root()->findChild<PdfReaderScreen *>();
        return screen && screen->book() && screen->window()->windowTitle() == QStringLiteral("Old Title");
    }, 10000));

    // Only the title and author are set, so the update concerns those two fields.
    BooksCompanion edit;
    edit.title = QStringLiteral("New Title");
    edit.author = QStringLiteral("New Author");
    ASSERT_TRUE(library->database()->updateBookFields(uuid, QStringLiteral("guest"), edit));
    // Only the title of the held row is waited for. The author and both displayed titles are
    // checked right after it without running the event loop again, so they have to be up to date
    // by the time the wait sees the new title.
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->book()->title == QStringLiteral("New Title"); }, 5000));
    EXPECT_EQ(screen->book()->author, QStringLiteral("New Author"));
    EXPECT_EQ(screen->window()->windowTitle(), QStringLiteral("New Title"));
    EXPECT_EQ(screen->windowTitleText(), QStringLiteral("New Title"));
}

} // namespace
