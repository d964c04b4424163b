// The writes of downloads, look-ups and the AI on a disk that fails them:
// installing a dictionary or a catalogue, saving a look-up, keeping an AI
// session, keeping an answer as a note, storing a corrected answer and the
// library chat. After each: the program is alive and has said why where it
// was done, what was typed or shown is still there, nothing half-written is
// left, and what was written before is intact; once the disk can be written
// again, the same action succeeds.
#include "write_failures/failing_library.h"

#include "dictionary_manager/dictionary_manager_support.h"
#include "reader_ai/ai_chat_room_support.h"

#include "catalogues/aozora/aozora_database_service.h"
#include "core/database/app_database.h"
#include "core/utils/write_failure.h"
#include "features/book_library/presentation/widgets/ai_chat_panel.h"
#include "features/book_library/presentation/widgets/ai_chat_panel_services.h"
#include "features/book_library/presentation/widgets/library_collections_controller.h"
#include "features/book_library/presentation/widgets/library_collections_view.h"
#include "features/lookup/dictionary_page.h"
#include "features/reader_ai/ai_chat_room.h"
#include "features/reader_ai/ai_session_card.h"
#include "features/reader_ai/reader_side_panel.h"
#include "features/reader_ai/side_panel_card_state.h"
#include "features/settings/dictionary_config_view.h"
#include "l10n/app_localizations.h"
#include "services/ai_chat_service.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"
#include "shared/widgets/ai_response_edit_route.h"
#include "shared/widgets/write_failure_notice.h"
#include "support/task_outcome.h"
#include "support/wait_until.h"

#include <algorithm>
#include "support/widget_snapshot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {


const AppLocalizations &servicesTexts()
{
    return AppLocalizations::english();
}

// What a user reads for the failure: what could not be done, then why. A
// folder that cannot be written is named (the nearest one of `path`), as is
// a damaged library file.
QString servicesNotice(const QString &what, DiskFailure failure, const QString &path)
{
    WriteFailure::Reason reason = WriteFailure::Reason::diskFull;
    if (failure == DiskFailure::notWritable)
        reason = WriteFailure::Reason::notWritable;
    else if (failure == DiskFailure::damagedPage)
        reason = WriteFailure::Reason::damaged;
    return WriteFailureNotice::text(what, WriteFailure{reason, path, {}}, servicesTexts());
}

// The window of `where` says `expected` (with the technical text behind the
// bar's Details; with a snapshot name, the window is saved for a person to
// look at); the bar then goes.
void expectServicesBar(QWidget *where, const QString &expected, const QString &snapshot = {})
{
    QString shown;
    const bool said = QTest::qWaitFor(
        [&] {
            CopyableSnackBar *bar = CopyableSnackBar::current(where);
            shown = bar ? bar->message() : QString();
            return shown == expected;
        },
        kLoadedMachineWaitMs);
    EXPECT_TRUE(said) << "expected: " << expected.toStdString() << "\nshown: " << shown.toStdString();
    if (CopyableSnackBar *bar = CopyableSnackBar::current(where)) {
        EXPECT_NE(bar->content()->detailsButton(), nullptr);
        if (!snapshot.isEmpty()) {
            QTest::qWait(20); // the Details control shows in a later turn
            saveWidgetSnapshot(where->window(), snapshot);
        }
        bar->dismiss();
    }
}

// Whether the window of `where` shows that message now.
bool servicesSays(QWidget *where, const QString &message)
{
    CopyableSnackBar *bar = CopyableSnackBar::current(where);
    return bar && bar->message() == message;
}

std::string servicesName(const ::testing::TestParamInfo<DiskFailure> &info)
{
    return diskFailureName(info.param);
}

// --- a dictionary ---------------------------------------------------------------------------

// A window's dictionary manager on the home's documents folder, over a
// fake resource host: CEDICT (an archive) and a Wiktionary (a plain file).
struct ServicesDictionaries
{
    explicit ServicesDictionaries(const FailingLibrary &library)
        : preferences(library.configFolder() + QStringLiteral("/preferences.ini"))
        , documents(library.documentsFolder())
    {
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        entries.push_back(dictionary_test::entry("cedict_zh_en", "zh", "cedict.zip", "cedict", "cedict.db", true));
        entries.push_back(
            dictionary_test::entry("wiktionary_ja_ja", "ja", "wiktionary.db", "wiktionary", "wiktionary.db", false));
        nlohmann::ordered_json index;
        index["cloudflare_resources"]["root_path"] = (server.baseUrl().toString() + QStringLiteral("/packs/")).toStdString();
        index["cloudflare_resources"]["resources"] = entries;
        server.on("GET", "/resources_index.json", FakeResponse::json(200, QByteArray::fromStdString(index.dump())));
        BackendEndpoints endpoints;
        endpoints.resourceHostUrl = server.baseUrl().toString();
        assets = std::make_unique<AssetManager>(preferences, endpoints, clock);
        databases = std::make_unique<DictionaryDatabaseService>(documents);
        DictionaryManager::Dependencies deps;
        deps.assets = assets.get();
        deps.preferences = &preferences;
        deps.http = std::make_shared<NetworkHttpClient>();
        deps.clock = &clock;
        manager = std::make_unique<DictionaryManager>(documents, databases.get(), deps);
        EXPECT_FALSE(awaitOutcome(manager->loadResources()).error);
    }

    QString folder() const { return documents + QStringLiteral("/dictionaries"); }

    AppDictionary find(const QString &id) const
    {
        for (const AppDictionary &d : manager->resources())
            if (d.id == id)
                return d;
        ADD_FAILURE() << "no catalogue entry " << id.toStdString();
        return {};
    }

    FakeResponse cedict(const QString &gloss)
    {
        FakeResponse response;
        response.contentType = "application/zip";
        response.body = ZipBuilder()
                            .add(QStringLiteral("cedict.db"),
                                 dictionary_test::database(scratch.path(), dictionary_test::cedictScript(gloss)))
                            .build();
        return response;
    }

    FakeResponse wiktionary()
    {
        FakeResponse response;
        response.contentType = "application/octet-stream";
        response.body = dictionary_test::database(scratch.path(), dictionary_test::cedictScript(QStringLiteral("犬")));
        return response;
    }

    // Runs one install to its end; the failure's text, if any.
    std::optional<QString> install(const AppDictionary &dictionary, std::optional<WriteFailure> *writeFailure = nullptr)
    {
        QPointer<DictionaryDownload> stream = manager->downloadAndExtract(dictionary);
        std::optional<QString> error;
        bool ended = false;
        QObject::connect(stream, &DictionaryDownload::finished, [&] { ended = true; });
        QObject::connect(stream, &DictionaryDownload::failed, [&, stream](const QString &text) {
            error = text;
            if (writeFailure)
                *writeFailure = stream->writeFailure();
            ended = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, kLoadedMachineWaitMs));
        return error;
    }

    // The gloss CEDICT answers for 狗 (empty when it answers nothing).
    QString cedictGloss()
    {
        const AppDictionary cedict = find(QStringLiteral("cedict_zh_en"));
        if (!awaitOutcome(manager->ensureInitialized(cedict)).value.value_or(false))
            return {};
        const QList<DictionaryDefinition> found = manager->lookupWord(QStringLiteral("狗"), cedict);
        return found.isEmpty() ? QString() : found.first().gloss;
    }

    // What an install leaves beside the dictionaries when it stops (a lock
    // file a read-only folder keeps is taken over by the next install).
    QStringList leftovers() const
    {
        return QDir(folder()).entryList({QStringLiteral("*.part*"), QStringLiteral("*.old-*")},
                                        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir scratch;
    FakeHttpServer server;
    FakeClock clock{QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC)};
    PreferencesStore preferences;
    QString documents;
    std::unique_ptr<AssetManager> assets;
    std::unique_ptr<DictionaryDatabaseService> databases;
    std::unique_ptr<DictionaryManager> manager;
};

class ServicesDictionaryInstall : public ::testing::TestWithParam<DiskFailure>
{
};

// A reinstall the disk stops midway and an install the settings page
// starts on a disk that cannot take it: each says why in plain words,
// leaves nothing half-written and the installed dictionary answering; once
// the disk is healed both go through.
TEST_P(ServicesDictionaryInstall, FailsInPlainWordsAndKeepsTheInstalledOne)
{
    REQUIRE_FAILING_VOLUMES();
    FailingLibrary library;
    ServicesDictionaries d(library);
    d.server.on("GET", "/packs/cedict.zip", d.cedict(QStringLiteral("dog")));
    ASSERT_FALSE(d.install(d.find(QStringLiteral("cedict_zh_en"))));
    ASSERT_EQ(d.cedictGloss(), QStringLiteral("dog"));

    // The disk fails while the new CEDICT is on its way.
    FakeResponse held = d.cedict(QStringLiteral("hound"));
    held.chunks = {held.body.left(100), held.body.mid(100)};
    held.gate = std::make_shared<FakeGate>();
    held.holdBeforeChunk = 1;
    const std::shared_ptr<FakeGate> gate = held.gate;
    const std::unique_ptr<FakeGate, void (*)(FakeGate *)> release(gate.get(), [](FakeGate *g) { g->open(); });
    d.server.on("GET", "/packs/cedict.zip", held);
    QPointer<DictionaryDownload> stream = d.manager->downloadAndExtract(d.find(QStringLiteral("cedict_zh_en")));
    std::optional<QString> error;
    std::optional<WriteFailure> writeFailure;
    bool ended = false;
    QObject::connect(stream, &DictionaryDownload::finished, [&] { ended = true; });
    QObject::connect(stream, &DictionaryDownload::failed, [&, stream](const QString &text) {
        error = text;
        writeFailure = stream->writeFailure();
        ended = true;
    });
    const int before = d.server.requestCount();
    ASSERT_TRUE(d.server.waitForRequests(before + 1, std::chrono::milliseconds(kLoadedMachineWaitMs)));
    library.fail(GetParam());
    gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, kLoadedMachineWaitMs));
    ASSERT_TRUE(error) << "the install went through";
    ASSERT_TRUE(writeFailure) << error->toStdString();
    EXPECT_EQ(writeFailure->reason, GetParam() == DiskFailure::full ? WriteFailure::Reason::diskFull
                                                                    : WriteFailure::Reason::notWritable);
    EXPECT_EQ(d.leftovers(), QStringList());
    EXPECT_EQ(d.cedictGloss(), QStringLiteral("dog"));

    // The settings page installs the Wiktionary on the failing disk.
    d.server.on("GET", "/packs/wiktionary.db", d.wiktionary());
    QWidget window;
    window.resize(900, 700);
    window.show();
    auto *view = new DictionaryConfigView(*d.manager, false, &window);
    view->resize(640, 700);
    view->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isLoading(); }, kLoadedMachineWaitMs));
    view->setExpanded(DetectedLanguage::japanese, true);
    // The entry's button as shown (a rebuilt entry hides the old one until it goes).
    const auto downloadButton = [view]() -> QPushButton * {
        for (QWidget *entry : view->findChildren<QWidget *>(QStringLiteral("entry_wiktionary_ja_ja")))
            if (entry->isVisibleTo(view))
                for (QPushButton *button : entry->findChildren<QPushButton *>(QStringLiteral("downloadButton")))
                    if (button->isVisibleTo(view))
                        return button;
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return downloadButton() != nullptr; }, kLoadedMachineWaitMs));
    downloadButton()->click();
    expectServicesBar(view, servicesNotice(servicesTexts().installFailedDictionary(), GetParam(), d.folder()),
                      QStringLiteral("write-failure-dictionary-install-") + diskFailureName(GetParam()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return downloadButton() != nullptr; }, kLoadedMachineWaitMs))
        << "the install can be tried again";
    EXPECT_EQ(d.leftovers(), QStringList());
    EXPECT_EQ(d.cedictGloss(), QStringLiteral("dog"));

    library.heal();
    downloadButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->isDownloaded(QStringLiteral("wiktionary_ja_ja")); },
                                kLoadedMachineWaitMs));
    d.server.on("GET", "/packs/cedict.zip", d.cedict(QStringLiteral("hound")));
    const std::optional<QString> again = d.install(d.find(QStringLiteral("cedict_zh_en")));
    EXPECT_FALSE(again) << again.value_or(QString()).toStdString();
    EXPECT_EQ(d.cedictGloss(), QStringLiteral("hound"));
}

INSTANTIATE_TEST_SUITE_P(Disk, ServicesDictionaryInstall,
                         ::testing::Values(DiskFailure::full, DiskFailure::notWritable), servicesName);

// --- a catalogue ----------------------------------------------------------------------------

// The Aozora catalogue with `works` works, as the resource host serves it.
FakeResponse servicesAozoraArchive(const QString &scratch, int works)
{
    static int made = 0;
    const QString path = QDir(scratch).filePath(QStringLiteral("aozora-%1.db").arg(++made));
    {
        SqliteConnection db(path);
        db.executeScript(QStringLiteral(
            "CREATE TABLE works (work_id, title TEXT, title_kana TEXT, subtitle TEXT, original_title TEXT, "
            "release_date TEXT, last_modified TEXT, html_file_url TEXT, html_file_size INTEGER, "
            "content_character_count INTEGER, last_name TEXT, first_name TEXT);"));
        for (int i = 0; i < works; ++i)
            db.execute(QStringLiteral("INSERT INTO works VALUES (?, ?, NULL, NULL, NULL, '2024-01-01', '2024-01-01', "
                                      "'https://www.aozora.gr.jp/cards/x.html', 100, 100, '夏目', '漱石')"),
                       {SqlValue(qint64(i + 1)), SqlValue(QStringLiteral("作品%1").arg(i + 1))});
    }
    FakeResponse response;
    response.contentType = "application/zip";
    response.body = ZipBuilder().add(QStringLiteral("aozora_works_index_clean.db"), dictionary_test::readFile(path)).build();
    return response;
}

class ServicesCatalogueInstall : public ::testing::TestWithParam<DiskFailure>
{
};

// The Explore page installs a newer Aozora catalogue on a disk that cannot
// take it: it says why in plain words, leaves no download beside the
// catalogue and the installed one answering; healed, it installs.
TEST_P(ServicesCatalogueInstall, FailsInPlainWordsAndKeepsTheInstalledOne)
{
    REQUIRE_FAILING_VOLUMES();
    FailingLibrary library;
    QTemporaryDir scratch;
    FakeHttpServer server;
    // The host serves one catalogue (of `n` works) from now on.
    const auto serveCatalogue = [&server, &scratch](int n) {
        server.clearRoutes();
        server.on("GET", "/resources_index.json",
                  FakeResponse::json(200, R"({"cloudflare_resources": {"root_path": ")"
                                              + server.url(QStringLiteral("/packs/")).toString().toUtf8()
                                              + R"(", "resources": [{"type": "catalogue", "id": "aozora_works_index", )"
                                                R"("relative_path": "aozora/index.zip"}]}})"));
        server.on("GET", "/packs/aozora/index.zip", servicesAozoraArchive(scratch.path(), n));
    };
    FakeClock clock;
    PreferencesStore preferences(library.configFolder() + QStringLiteral("/preferences.ini"));
    AssetManager assets(preferences, BackendEndpoints{QString(), server.baseUrl().toString()}, clock);
    const auto http = std::make_shared<NetworkHttpClient>();
    AozoraDatabaseService aozora(assets, http, library.documentsFolder());
    serveCatalogue(1);
    ASSERT_FALSE(awaitOutcome(aozora.downloadAndInstall(nullptr)).error);
    const auto works = [&aozora]() -> int {
        if (awaitOutcome(aozora.initialize()).error)
            return -1;
        return awaitOutcome(aozora.getTotalBookCount()).value.value_or(-1);
    };
    ASSERT_EQ(works(), 1);
    const QString folder = QFileInfo(aozora.databasePath()).path();
    const auto besideTheCatalogue = [&folder] {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const QStringList installed = besideTheCatalogue();

    serveCatalogue(2);
    library.fail(GetParam());
    QWidget window;
    window.resize(900, 700);
    window.show();
    auto *controller = new LibraryCollectionsController(&assets, LibraryCollectionsController::accessOf(&aozora), {},
                                                        http);
    auto *view = new LibraryCollectionsView(controller, nullptr, nullptr, &window);
    view->resize(800, 700);
    view->show();
    TaskOutcome<void> outcome = awaitOutcome(controller->installLibrary(LibraryCollectionsController::aozoraId));
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    expectServicesBar(view, servicesNotice(servicesTexts().installFailedCatalogue(), GetParam(), folder),
                      QStringLiteral("write-failure-catalogue-install-") + diskFailureName(GetParam()));
    EXPECT_FALSE(controller->installingId()) << "the install can be tried again";
    EXPECT_EQ(besideTheCatalogue(), installed);
    EXPECT_EQ(works(), 1);

    library.heal();
    outcome = awaitOutcome(controller->installLibrary(LibraryCollectionsController::aozoraId));
    ASSERT_FALSE(outcome.error);
    EXPECT_FALSE(servicesSays(view, servicesNotice(servicesTexts().installFailedCatalogue(), GetParam(), folder)));
    EXPECT_EQ(works(), 2);
    EXPECT_EQ(besideTheCatalogue(), installed);
}

INSTANTIATE_TEST_SUITE_P(Disk, ServicesCatalogueInstall,
                         ::testing::Values(DiskFailure::full, DiskFailure::notWritable), servicesName);

// --- a saved look-up ------------------------------------------------------------------------

// One installed English dictionary that knows one word.
class ServicesLookupDictionaries : public DictionaryManager
{
public:
    ServicesLookupDictionaries()
        : DictionaryManager(QString())
    {
    }

    const AppDictionary wordnet{QStringLiteral("wn"), QStringLiteral("WordNet"), DetectedLanguage::english,
                                QStringLiteral("en"), QStringLiteral("http://127.0.0.1/wn"), true};

    QCoro::Task<> loadResources() override { co_return; }
    QList<AppDictionary> resources() const override { return {wordnet}; }
    QCoro::Task<bool> isDictionaryDownloaded(AppDictionary) override { co_return true; }
    QCoro::Task<QList<AppDictionary>> getDownloadedDictionaries(DetectedLanguage) override { co_return {wordnet}; }
    QCoro::Task<QList<AppDictionary>> getEnabledDictionaries(DetectedLanguage) override { co_return {wordnet}; }
    DictionaryWorkflow workflowFor(const AppDictionary &) const override { return DictionaryWorkflow::direct; }
    QList<DictionaryDefinition> lookupDefinitionsForToken(const AnalyzedToken &token, const AppDictionary &) override
    {
        if (token.baseForm != QLatin1String("world"))
            return {};
        return {DictionaryDefinition{QStringLiteral("world"), QString(), QStringLiteral("the earth"),
                                     QStringLiteral("noun"), {}}};
    }
};

QCoro::Task<QList<SegmentAnalysisResult>> servicesWorldToken(QList<LanguageSegment>)
{
    co_return QList<SegmentAnalysisResult>{
        SegmentAnalysisResult{{AnalyzedToken{QStringLiteral("world"), QStringLiteral("noun"), QStringLiteral("world"),
                                             QString(), 0, 5}}}};
}

// A look-up saved earlier, of another word.
void servicesSeedLookup(AppDatabase &db)
{
    DictionaryLookupSyncRecord record;
    record.uuid = QStringLiteral("earlier-look-up");
    record.userId = QStringLiteral("guest");
    record.term = QStringLiteral("earth");
    record.baseForm = QStringLiteral("earth");
    record.definitionJson = QStringLiteral(R"({"definitions":[{"kanji":"earth","gloss":"soil","pos":"noun","dictName":"WordNet"}]})");
    record.contextJson = QStringLiteral(R"({"sentence":"The earth.","bookUuid":"book-1"})");
    record.createdAt = QDateTime::currentDateTime();
    record.updateTime = record.createdAt;
    db.upsertDictionaryLookupSyncRecord(record);
    for (int i = 0; i < 5; ++i)
        db.saveSetting(QStringLiteral("earlier-%1").arg(i), QStringLiteral("value"));
}

class ServicesSavedLookup : public ::testing::TestWithParam<DiskFailure>
{
};

// The dictionary page's save on a disk (or a library file) that cannot take
// it: the page says why, the definition does not show as saved, the
// look-ups saved before are there; healed, the save goes through.
TEST_P(ServicesSavedLookup, SaysWhyAndDoesNotShowAsSaved)
{
    REQUIRE_FAILING_VOLUMES();
    const DiskFailure failure = GetParam();
    FailingLibrary library;
    {
        AppDatabase seed(QueryExecutor::forFile(library.databasePath()));
        servicesSeedLookup(seed);
    }
    if (failure != DiskFailure::damagedPage)
        library.fail(failure);
    AppDatabase db(QueryExecutor::forFile(library.databasePath()));
    ServicesLookupDictionaries dictionaries;
    DictionaryPage::Dependencies deps;
    deps.dictionaries = &dictionaries;
    deps.analyser = servicesWorldToken;
    deps.database = &db;
    deps.currentUserId = [] { return QStringLiteral("guest"); };
    deps.activeModelName = [] { return QStringLiteral("gpt-test"); };
    deps.uiLanguageCode = [] { return QStringLiteral("en"); };
    QWidget window;
    window.resize(500, 600);
    window.show();
    auto *page = new DictionaryPage(deps, &window);
    page->resize(380, 480);
    page->show();
    SelectionLookupContext context;
    context.selectedText = QStringLiteral("world");
    context.detectedLanguage = DetectedLanguage::english;
    context.sentenceContext = QStringLiteral("world");
    context.selectionStartOffsetInSentence = 0;
    context.bookUuid = QStringLiteral("book-1");
    page->setContext(context);
    ASSERT_TRUE(awaitOutcome(page->lookupDictionary()).finished);
    if (failure == DiskFailure::damagedPage)
        library.fail(failure, QStringLiteral("dictionary_lookup_sync_records"));
    const auto saveButton = [page]() -> QToolButton * {
        for (QToolButton *button : page->findChildren<QToolButton *>(QStringLiteral("dictDefinitionSave")))
            if (button->isVisibleTo(page))
                return button;
        return nullptr;
    };
    ASSERT_NE(saveButton(), nullptr);

    saveButton()->click();
    expectServicesBar(page, servicesNotice(servicesTexts().saveFailedLookup(), failure, library.databasePath()),
                      QStringLiteral("write-failure-saved-look-up-") + diskFailureName(failure));
    ASSERT_NE(saveButton(), nullptr);
    EXPECT_FALSE(saveButton()->property("saved").toBool());
    EXPECT_TRUE(page->savedLookups().bookmarksByKey().isEmpty());
    EXPECT_EQ(library.count(QStringLiteral("setting_entries"), QStringLiteral("key LIKE 'earlier-%'")), 5);
    if (failure == DiskFailure::damagedPage)
        return; // a zeroed page stays zeroed: nothing to heal

    EXPECT_EQ(library.count(QStringLiteral("dictionary_lookup_sync_records")), 1);
    library.heal();
    saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton() && saveButton()->property("saved").toBool(); },
                                kLoadedMachineWaitMs));
    EXPECT_EQ(library.count(QStringLiteral("dictionary_lookup_sync_records")), 2);
    EXPECT_EQ(library.integrity(), QStringLiteral("ok"));
}

INSTANTIATE_TEST_SUITE_P(Disk, ServicesSavedLookup,
                         ::testing::Values(DiskFailure::full, DiskFailure::notWritable, DiskFailure::damagedPage),
                         servicesName);

// --- the AI ---------------------------------------------------------------------------------

// A main window on the failing home whose AI answers come from scripted
// streams, with the reader's AI panel of a book: notes are kept as note
// highlights of the window, as the readers keep them.
struct ServicesAiWindow
{
    StartedMainWindow w{QSize(1000, 760)};
    ScriptedStreams streams;
    const QString book = QStringLiteral("book-ai");
    const QString chapter = QStringLiteral("OEBPS/c1.xhtml");
    QPointer<ReaderSidePanel> panel;

    ServicesAiWindow() { manager().setStreamFactory(streams.factory()); }

    AIConversationManager &manager() const { return w.context->aiConversationManager(); }
    WindowNavigator *navigator() const { return WindowNavigator::of(w.context->root()); }
    QWidget *root() const { return w.context->root(); }

    static QCoro::Task<> keepNote(QPointer<WindowContext> context, AIConversationSession *session, QString text)
    {
        if (!context)
            throw std::runtime_error("the window is gone");
        AIChatRoom::addNoteHighlight(context->highlightManager(), *session, text);
        co_return;
    }

    AIConversationSession *answered(const QString &answer)
    {
        AIConversationSession *session = manager().startNewSession(
            book, chapter, QStringLiteral("en"), QStringLiteral("Explanation"), QStringLiteral("Explain brave"),
            QStringLiteral("brave"), QStringLiteral("Hello brave new world"), at(chapter + QStringLiteral("_0"), 6),
            at(chapter + QStringLiteral("_0"), 11));
        ChatScreenWindow::finish(session, streams.last(), answer);
        return session;
    }

    // The docked panel, or with narrow the drawer's (its cards correct an
    // answer on the edit page).
    ReaderSidePanel *openPanel(bool narrow = false)
    {
        ReaderSidePanel::Inputs in;
        in.isMobile = narrow;
        in.bookUuid = book;
        in.chapterPath = chapter;
        in.uiLanguage = QStringLiteral("en");
        in.answerLanguage = QStringLiteral("en");
        QPointer<WindowContext> context = w.context;
        in.onSaveAsNote = [context](AIConversationSession *session, QString text) {
            return keepNote(context, session, text);
        };
        ReaderSidePanel::Services s;
        s.conversations = &manager();
        s.config = &w.context->aiConfigManager();
        s.general = &w.context->generalSettingsManager();
        auto *page = new QWidget;
        auto *row = new QHBoxLayout(page);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        auto *opened = new ReaderSidePanel(in, s, page);
        if (!narrow)
            opened->setFixedWidth(420);
        row->addWidget(opened, narrow ? 1 : 0);
        navigator()->push(page);
        (void)QTest::qWaitForWindowExposed(page->window());
        if (!narrow)
            panel = opened;
        return opened;
    }
};

// What was written before the failure, by a window that ran on the healthy
// disk (its start-up wrote its defaults): a stored conversation of another
// book and a few settings.
void servicesSeedAi(AppDatabase &db)
{
    AiChatSessionRecordsCompanion others;
    others.bookUuid = QStringLiteral("another-book");
    others.userId = QStringLiteral("guest");
    db.upsertAiChatSessionRecord(AiChatSessionRecordsCompanion::insert(
        QStringLiteral("earlier-session"), QStringLiteral(R"({"messages":[{"isUser":false,"content":"Earlier."}]})"),
        others));
    for (int i = 0; i < 5; ++i)
        db.saveSetting(QStringLiteral("earlier-%1").arg(i), QStringLiteral("value"));
}

class ServicesAiWrites : public ::testing::TestWithParam<DiskFailure>
{
};

// One window per failure, the writes in the order a reader makes them: an
// answer ends (its session is kept), Save as Note, then a corrected answer
// (the pencil, text typed at its start, the check mark). Each says why, the
// answer and the typed text stay on screen, and what was written before is
// intact; healed, the correction and the note are kept.
TEST_P(ServicesAiWrites, SayWhyAndKeepTheAnswerAndTheTypedText)
{
    REQUIRE_FAILING_VOLUMES();
    const DiskFailure failure = GetParam();
    FailingLibrary library;
    {
        StartedMainWindow before;
        ASSERT_NE(before.home(), nullptr);
        servicesSeedAi(*before.context->database());
    }
    if (failure != DiskFailure::damagedPage)
        library.fail(failure);
    ServicesAiWindow f;
    ASSERT_NE(f.w.home(), nullptr) << "the window did not start";
    if (failure == DiskFailure::damagedPage) {
        library.fail(failure, QStringLiteral("ai_chat_session_records"));
        library.fail(failure, QStringLiteral("highlight_sync_records"));
    }
    const int notesBefore = failure == DiskFailure::damagedPage ? 0 : library.count(QStringLiteral("highlight_sync_records"));
    const QString what = library.databasePath();

    // An answer ends: its session cannot be kept.
    AIConversationSession *session = f.answered(QStringLiteral("Brave means ready to face danger."));
    expectServicesBar(f.root(), servicesNotice(servicesTexts().saveFailedAiSession(), failure, what));
    ASSERT_EQ(f.manager().sessionById(session->id()), session);
    EXPECT_EQ(session->latestAssistantText(), QStringLiteral("Brave means ready to face danger."));

    // Save as Note: not kept, the answer stays on its card.
    f.openPanel();
    const QString id = session->id();
    const auto card = [&f, id] { return f.panel->cardFor(id); };
    ASSERT_NE(card(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card()->saveButton()->isVisible(); }, kLoadedMachineWaitMs));
    QTest::mouseClick(card()->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.panel->cardState()->isSaving(id); }, kLoadedMachineWaitMs));
    expectServicesBar(f.panel, servicesNotice(servicesTexts().saveFailedNote(), failure, what));
    ASSERT_EQ(f.manager().sessionById(id), session);
    ASSERT_NE(card(), nullptr);
    EXPECT_TRUE(card()->answerText().contains(QStringLiteral("Brave means ready to face danger.")));

    // A corrected answer: the editor stays open with the text typed.
    QTest::mouseClick(card()->editButton(), Qt::LeftButton);
    ASSERT_TRUE(f.panel->cardState()->isEditing(id));
    QTextCursor start(card()->editor()->document());
    start.movePosition(QTextCursor::Start);
    start.insertText(QStringLiteral("In short: "));
    QTest::mouseClick(card()->editButton(), Qt::LeftButton);
    expectServicesBar(f.panel, servicesNotice(servicesTexts().saveFailedAiSession(), failure, what),
                      QStringLiteral("write-failure-corrected-answer-") + diskFailureName(failure));
    EXPECT_TRUE(f.panel->cardState()->isEditing(id));
    EXPECT_TRUE(card()->editor()->isVisible());
    EXPECT_EQ(card()->editor()->toPlainText(), QStringLiteral("In short: Brave means ready to face danger."));
    EXPECT_EQ(session->latestAssistantText(), QStringLiteral("Brave means ready to face danger."));

    // The drawer's card corrects on the edit page: not kept, the text comes
    // back in the card's own editor.
    ReaderSidePanel *drawer = f.openPanel(true);
    ASSERT_NE(drawer->cardFor(id), nullptr);
    QTest::mouseClick(drawer->cardFor(id)->editButton(), Qt::LeftButton);
    AIResponseEditRoute *page = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (page = qobject_cast<AIResponseEditRoute *>(f.navigator()->currentPage())); },
                                kLoadedMachineWaitMs));
    page->editor()->setPlainText(QStringLiteral("Briefly: Brave means ready to face danger."));
    page->save();
    expectServicesBar(drawer, servicesNotice(servicesTexts().saveFailedAiSession(), failure, what));
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawer->cardState()->isEditing(id); }, kLoadedMachineWaitMs));
    ASSERT_NE(drawer->cardState()->editController(id), nullptr);
    EXPECT_EQ(drawer->cardState()->editController(id)->toPlainText(),
              QStringLiteral("Briefly: Brave means ready to face danger."));
    EXPECT_EQ(session->latestAssistantText(), QStringLiteral("Brave means ready to face danger."));
    f.navigator()->pop();

    EXPECT_EQ(library.count(QStringLiteral("setting_entries"), QStringLiteral("key LIKE 'earlier-%'")), 5);
    if (failure == DiskFailure::damagedPage)
        return; // a zeroed page stays zeroed: nothing to heal
    EXPECT_EQ(library.count(QStringLiteral("ai_chat_session_records")), 1);
    EXPECT_EQ(library.count(QStringLiteral("highlight_sync_records")), notesBefore);

    library.heal();
    QTest::mouseClick(card()->editButton(), Qt::LeftButton);
    EXPECT_FALSE(f.panel->cardState()->isEditing(id));
    EXPECT_EQ(library.count(QStringLiteral("ai_chat_session_records"),
                            QStringLiteral("id = '%1' AND session_json LIKE '%In short: Brave%'").arg(id)),
              1);
    QTest::mouseClick(card()->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.manager().sessionById(id); }, kLoadedMachineWaitMs));
    EXPECT_EQ(library.count(QStringLiteral("highlight_sync_records"), QStringLiteral("note_content LIKE 'In short: %'")),
              1);
    EXPECT_EQ(library.count(QStringLiteral("ai_chat_session_records"), QStringLiteral("id = 'earlier-session'")), 1);
    EXPECT_EQ(library.integrity(), QStringLiteral("ok"));
}

INSTANTIATE_TEST_SUITE_P(Disk, ServicesAiWrites,
                         ::testing::Values(DiskFailure::full, DiskFailure::notWritable, DiskFailure::damagedPage),
                         servicesName);

class ServicesLibraryChat : public ::testing::TestWithParam<DiskFailure>
{
};

// The library chat's conversations live in a file of the documents folder:
// a question that cannot be kept is said once (not again for every piece of
// the answer), the conversation stays on screen, and the file written
// before is intact; healed, the next question is kept with the rest.
TEST_P(ServicesLibraryChat, SaysOnceAndKeepsTheConversationOnScreen)
{
    REQUIRE_FAILING_VOLUMES();
    FailingLibrary library;
    QString file;
    QByteArray before;
    {
        StartedMainWindow first;
        ASSERT_NE(first.home(), nullptr);
        AIChatService *chat = first.context->aiChatService();
        ASSERT_TRUE(chat->addMessageToSession(chat->currentSession()->id, ChatMessage{true, QStringLiteral("Earlier?")}));
        file = chat->sessionsFilePath(chat->userId());
        before = dictionary_test::readFile(file);
        ASSERT_TRUE(before.contains("Earlier?"));
    }
    library.fail(GetParam());
    StartedMainWindow w;
    ASSERT_NE(w.home(), nullptr) << "the window did not start";
    AIChatService *chat = w.context->aiChatService();
    auto *panel = new AIChatPanel(AIChatPanelServices::of(*w.context), nullptr);
    WindowNavigator::of(w.context->root())->push(panel);
    (void)QTest::qWaitForWindowExposed(panel->window());

    const QString id = chat->currentSession()->id;
    ASSERT_TRUE(chat->addMessageToSession(id, ChatMessage{true, QStringLiteral("Which book first?")}));
    ASSERT_TRUE(chat->addMessageToSession(id, ChatMessage{false, QString()}));
    const QString notice = servicesNotice(servicesTexts().saveFailedAiSession(), GetParam(), file);
    expectServicesBar(panel, notice);
    for (const QString &piece : {QStringLiteral("Start"), QStringLiteral("Start with Kokoro.")})
        chat->updateLastMessageInSession(id, piece, false);
    EXPECT_FALSE(servicesSays(panel, notice)) << "said again for a piece of the answer";
    const std::optional<AIChatSession> shown = chat->session(id);
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->messages.size(), 2);
    EXPECT_EQ(shown->messages.last().content, QStringLiteral("Start with Kokoro."));
    EXPECT_EQ(dictionary_test::readFile(file), before);

    library.heal();
    ASSERT_TRUE(chat->addMessageToSession(id, ChatMessage{true, QStringLiteral("And then?")}));
    EXPECT_FALSE(servicesSays(panel, notice));
    const QByteArray after = dictionary_test::readFile(file);
    EXPECT_TRUE(after.contains("Earlier?"));
    EXPECT_TRUE(after.contains("Start with Kokoro."));
    EXPECT_TRUE(after.contains("And then?"));
}

INSTANTIATE_TEST_SUITE_P(Disk, ServicesLibraryChat, ::testing::Values(DiskFailure::full, DiskFailure::notWritable),
                         servicesName);

} // namespace

namespace {

// The failure bar shows its whole message with the details open, short or
// long, as it does with them closed.
TEST(ServicesFailureBar, TheWholeMessageShowsWithTheDetailsOpen)
{
    QWidget window;
    window.resize(1120, 720);
    window.show();
    const QString shortDetails = QStringLiteral("The library is open read-only: SQL failed: disk I/O error (code 4874) "
                                                "while running: PRAGMA journal_mode=WAL;");
    for (const QString &details : {shortDetails, shortDetails.repeated(4)}) {
        CopyableSnackBar *bar = WriteFailureNotice::show(
            &window, servicesTexts().saveFailedAiSession(), WriteFailure{WriteFailure::Reason::diskFull, {}, details});
        ASSERT_NE(bar, nullptr);
        QTest::mouseClick(bar->content()->detailsButton(), Qt::LeftButton);
        // The bar grows to the opened details in a later turn of the loop.
        const QList<QLabel *> labels{bar->content()->messageLabel(), bar->content()->detailsLabel()};
        const auto whole = [&](QLabel *label) { return label->height() >= label->heightForWidth(label->width()); };
        waitFor([&] { return std::all_of(labels.begin(), labels.end(), whole); });
        for (QLabel *label : labels)
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        saveWidgetSnapshot(&window, QStringLiteral("write-failure-bar-details-%1").arg(details.size()));
        bar->dismiss();
    }
}

} // namespace
