// Settings that cannot be saved: the preferences file on a full or
// read-only settings folder (the settings pages, the prompt manager, the PDF
// reader's own modes), and the settings the library file keeps (reader
// layout, theme, the magnet switch) on a full or read-only documents folder
// or a damaged page. After each: the screen says so in plain words, its
// control shows the value in force (an edit stays where it was typed), and a
// restart reads what the screen showed.
#include "write_failures/failing_library.h"

#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/network/network_http_client.h"
#include "core/utils/bool_notifier.h"
#include "core/utils/double_notifier.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/pdf_reader/pdf_settings_sheet.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "features/reader_chrome/reader_screen_common.h"
#include "features/reader_chrome/reader_settings_sheet.h"
#include "features/reader_chrome/smart_selection_toggle.h"
#include "features/settings/ai_config_view.h"
#include "features/settings/general_config_view.h"
#include "features/settings/tts_config_view.h"
#include "features/settings/ui_config_view.h"
#include "l10n/app_localizations.h"
#include "language/speech/tts_manager.h"
#include "language/speech/tts_state.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "reader_stores/reader_settings_manager.h"
#include "services/ai_config_manager.h"
#include "services/ai_config_settings_link.h"
#include "services/general_settings_manager.h"
#include "services/reader_ai_prompt_templates.h"
#include "services/theme_manager.h"
#include "services/ui_settings_manager.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/manage_prompts_dialog.h"
#include "shared/widgets/write_failure_notice.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/test_pdfs.h"
#include "support/wait_until.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>

// Named, not anonymous: the program's sources may share a unity batch.
namespace settings_writes {


const AppLocalizations &english()
{
    return AppLocalizations::english();
}

WriteFailure::Reason reasonOf(DiskFailure failure)
{
    switch (failure) {
    case DiskFailure::full:
        return WriteFailure::Reason::diskFull;
    case DiskFailure::notWritable:
        return WriteFailure::Reason::notWritable;
    case DiskFailure::damagedPage:
        return WriteFailure::Reason::damaged;
    }
    return WriteFailure::Reason::other;
}

// The sentence a settings screen shows for a failure of that kind on path.
QString settingNotice(DiskFailure failure, const QString &path)
{
    return WriteFailureNotice::text(english().saveFailedSetting(), WriteFailure{reasonOf(failure), path, {}},
                                    english());
}

// What the window of widget shows as its snack bar ("" for none).
QString shownNotice(QWidget *widget)
{
    CopyableSnackBar *bar = CopyableSnackBar::current(widget);
    return bar && bar->isVisible() ? bar->message() : QString();
}

// The preferences file as a program started now reads it. Stores of one
// process share what QSettings has cached of a file, by its path: the same
// file reached through a link of another name is read from the disk.
class RestartedPreferences
{
public:
    explicit RestartedPreferences(const QString &configFolder)
    {
        QFile::link(configFolder, _dir.filePath(QStringLiteral("config")));
    }
    std::unique_ptr<PreferencesStore> open() const
    {
        return std::make_unique<PreferencesStore>(_dir.filePath(QStringLiteral("config/preferences.ini")));
    }

private:
    QTemporaryDir _dir;
};

class FakeSettingsLink : public AIConfigSettingsLink
{
public:
    int syncs = 0;
    QString activeSettingsUserId() const override { return QStringLiteral("guest"); }
    QCoro::Task<> triggerSettingsSync() override
    {
        ++syncs;
        co_return;
    }
};

// --- the preferences store ---------------------------------------------------

struct PreferenceWrite
{
    const char *name;
    // Writes the value in force while the folder can be written.
    std::function<void(PreferencesStore &)> before;
    // The write that fails; answers what the store answered.
    std::function<bool(PreferencesStore &)> write;
    // Holds when store shows the value in force (that of before()).
    std::function<bool(PreferencesStore &)> inForce;
};

const QString kKey = QStringLiteral("setting__owner__guest");

const PreferenceWrite kPreferenceWrites[] = {
    {"Bool", [](PreferencesStore &s) { s.setBool(kKey, false); },
     [](PreferencesStore &s) { return s.setBool(kKey, true); },
     [](PreferencesStore &s) { return s.getBool(kKey) == false; }},
    {"String", [](PreferencesStore &s) { s.setString(kKey, QStringLiteral("ask")); },
     [](PreferencesStore &s) { return s.setString(kKey, QStringLiteral("never")); },
     [](PreferencesStore &s) { return s.getString(kKey) == QStringLiteral("ask"); }},
    {"Double", [](PreferencesStore &s) { s.setDouble(kKey, 1.5); },
     [](PreferencesStore &s) { return s.setDouble(kKey, 2.5); },
     [](PreferencesStore &s) { return s.getDouble(kKey) == 1.5; }},
    {"Int", [](PreferencesStore &s) { s.setInt(kKey, 4000); }, [](PreferencesStore &s) { return s.setInt(kKey, 8000); },
     [](PreferencesStore &s) { return s.getInt(kKey) == 4000; }},
    {"StringList", [](PreferencesStore &s) { s.setStringList(kKey, {QStringLiteral("a")}); },
     [](PreferencesStore &s) { return s.setStringList(kKey, {QStringLiteral("a"), QStringLiteral("b")}); },
     [](PreferencesStore &s) { return s.getStringList(kKey) == QStringList{QStringLiteral("a")}; }},
    // A key the file does not hold: absent it stays.
    {"NewKey", [](PreferencesStore &) {}, [](PreferencesStore &s) { return s.setString(kKey, QStringLiteral("x")); },
     [](PreferencesStore &s) { return !s.contains(kKey); }},
    {"Remove", [](PreferencesStore &s) { s.setString(kKey, QStringLiteral("kept")); },
     [](PreferencesStore &s) { return s.remove(kKey); },
     [](PreferencesStore &s) { return s.getString(kKey) == QStringLiteral("kept"); }},
    {"UpdateString", [](PreferencesStore &s) { s.setString(kKey, QStringLiteral("[a")); },
     [](PreferencesStore &s) {
         return s.updateString(kKey, [](const std::optional<QString> &current) {
             return std::optional<QString>(current.value_or(QString()) + QStringLiteral("b"));
         });
     },
     [](PreferencesStore &s) { return s.getString(kKey) == QStringLiteral("[a"); }},
};

void PrintTo(const PreferenceWrite &row, std::ostream *os)
{
    *os << row.name;
}

class PreferenceWrites : public ::testing::TestWithParam<std::tuple<PreferenceWrite, DiskFailure>>
{
};

// A write that does not reach the file says why, and every store of the
// process (each window has one) goes on reading the value in force, which is
// what the file holds and what a restart reads; once the folder can be
// written again the next write is saved.
TEST_P(PreferenceWrites, AWriteThatFailsSaysWhyAndLeavesTheValueInForce)
{
    REQUIRE_FAILING_VOLUMES();
    const auto &[row, failure] = GetParam();
    FailingLibrary library;
    PreferencesStore window;
    PreferencesStore otherWindow;
    const RestartedPreferences restart(library.configFolder());
    window.setString(QStringLiteral("earlier"), QStringLiteral("kept"));
    row.before(window);
    ASSERT_TRUE(row.inForce(window));

    library.failSettings(failure);
    QSignalSpy changed(&window, &PreferencesStore::changed);
    QSignalSpy failed(&window, &PreferencesStore::writeFailed);
    EXPECT_FALSE(row.write(window));
    ASSERT_EQ(failed.count(), 1);
    ASSERT_TRUE(window.lastWriteFailure().has_value());
    EXPECT_EQ(window.lastWriteFailure()->reason, reasonOf(failure)) << window.lastWriteFailure()->detail.toStdString();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(row.inForce(window));
    EXPECT_TRUE(row.inForce(otherWindow));
    EXPECT_TRUE(row.inForce(*restart.open()));

    library.healSettings();
    EXPECT_TRUE(row.write(window));
    EXPECT_FALSE(window.lastWriteFailure().has_value());
    const auto restarted = restart.open();
    EXPECT_FALSE(row.inForce(*restarted));
    EXPECT_EQ(restarted->getString(QStringLiteral("earlier")), QStringLiteral("kept"));
}

INSTANTIATE_TEST_SUITE_P(SettingsFolder, PreferenceWrites,
                         ::testing::Combine(::testing::ValuesIn(kPreferenceWrites),
                                            ::testing::Values(DiskFailure::full, DiskFailure::notWritable)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name)
                                    + diskFailureName(std::get<1>(info.param));
                         });

// A disk with room for the lock files but not for the file itself: the
// lock is had and QSettings fails to write. QSettings keeps the value it
// could not write in the cache every store of the process reads (and would
// write it with the next write that works), and keeps its error for good.
TEST(PreferenceWriteWithoutRoomForTheFile, NoStoreOfTheProcessReadsTheLostValueAndTheNextWriteIsSaved)
{
    REQUIRE_FAILING_VOLUMES();
    FailingLibrary library;
    const RestartedPreferences restart(library.configFolder());
    PreferencesStore window;
    PreferencesStore otherWindow;
    // A file of several pages, so that rewriting it needs more than is left.
    for (int i = 0; i < 40; ++i)
        window.setString(QStringLiteral("filler-%1").arg(i), QString(500, QLatin1Char('x')));
    window.setString(kKey, QStringLiteral("ask"));
    const QString spare = library.configFolder() + QStringLiteral("/spare");
    {
        QFile file(spare);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 's'));
    }
    library.failSettings(DiskFailure::full);
    // Two pages free: the two lock files fit, a new copy of the file does not.
    QFile::remove(spare);

    QSignalSpy changed(&window, &PreferencesStore::changed);
    EXPECT_FALSE(window.setString(kKey, QStringLiteral("never")));
    ASSERT_TRUE(window.lastWriteFailure().has_value());
    EXPECT_EQ(window.lastWriteFailure()->reason, WriteFailure::Reason::diskFull);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(window.getString(kKey), QStringLiteral("ask"));
    EXPECT_EQ(otherWindow.getString(kKey), QStringLiteral("ask"));
    EXPECT_EQ(PreferencesStore(window.filePath()).getString(kKey), QStringLiteral("ask"));

    library.healSettings();
    // Another write of the process that works does not carry the lost value
    // to the file.
    EXPECT_TRUE(otherWindow.setString(QStringLiteral("other"), QStringLiteral("1")));
    EXPECT_EQ(restart.open()->getString(kKey), QStringLiteral("ask"));
    // The store that failed is not held by its old error.
    EXPECT_TRUE(window.setString(kKey, QStringLiteral("always")));
    EXPECT_FALSE(window.lastWriteFailure().has_value());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(restart.open()->getString(kKey), QStringLiteral("always"));
}

// --- settings screens over the preferences file ------------------------------

// The window's settings services over the preferences file, as a restart
// makes them too. Nothing here reaches a network: no one is signed in, and
// the AI page's lists are not fetched.
struct PreferenceServices
{
    explicit PreferenceServices(PreferencesStore &store)
        : store(store)
    {
        QCoro::waitFor(general.load());
        QCoro::waitFor(ui.load());
        QCoro::waitFor(ai.loadConfig(false));
        QCoro::waitFor(embedding.load());
    }
    PreferencesStore &store;
    FakeSettingsLink link;
    GeneralSettingsManager general{store, link};
    UISettingsManager ui{store, link};
    InMemorySecureStorage keyring{AIConfigManager::keyringScope};
    AIConfigManager ai{store, keyring, std::make_shared<NetworkHttpClient>()};
    EmbeddingConfigManager embedding{store, ai};
    ReaderAIPromptTemplates prompts{ReaderAIPromptTemplates::Dependencies{&store, &ai, {}}};
    TtsState ttsState;
    TtsManager tts{ttsState, &store, nullptr};
    FakeClock clock;
    FakeTimerSource timers{clock};
};

struct PreferenceScreenRow
{
    const char *name;
    // The screen, over the services.
    std::function<std::unique_ptr<QWidget>(PreferenceServices &)> open;
    // The user's change on the screen (a pause the screen waits out is
    // passed on the services' clock).
    std::function<void(QWidget &, PreferenceServices &)> change;
    // What the screen's control shows, and what services hold.
    std::function<QString(QWidget &)> shown;
    std::function<QString(PreferenceServices &)> held;
};

SettingsDependencies dependencies(PreferenceServices &services)
{
    SettingsDependencies deps;
    deps.general = &services.general;
    deps.ui = &services.ui;
    deps.aiConfig = &services.ai;
    deps.embeddingConfig = &services.embedding;
    deps.promptTemplates = &services.prompts;
    deps.timers = &services.timers;
    deps.tts = &services.tts;
    deps.appInfo = [] { return std::optional<AppVersionInfo>(); };
    return deps;
}

std::unique_ptr<QWidget> generalPage(PreferenceServices &s)
{
    return std::make_unique<GeneralConfigView>(dependencies(s), false);
}

std::unique_ptr<QWidget> interfacePage(PreferenceServices &s)
{
    return std::make_unique<UIConfigView>(dependencies(s), false);
}

std::unique_ptr<QWidget> aiPage(PreferenceServices &s)
{
    return std::make_unique<AIConfigView>(dependencies(s), false);
}

QString checkedName(QWidget &w, const char *name)
{
    QAbstractButton *button = w.findChild<QAbstractButton *>(QString::fromLatin1(name));
    EXPECT_NE(button, nullptr) << name;
    return button ? QVariant(button->isChecked()).toString() : QString();
}

void click(QWidget &w, const char *name)
{
    QAbstractButton *button = w.findChild<QAbstractButton *>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

QComboBox *combo(QWidget &screen, const char *name)
{
    return screen.findChild<QComboBox *>(QString::fromLatin1(name));
}

// Picks the entry holding data as a user does: the box's activated().
void choose(QComboBox *box, const QString &data)
{
    const int index = box->findData(data);
    ASSERT_GE(index, 0) << data.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
}

const PreferenceScreenRow kPreferenceSettingScreens[] = {
    {"GeneralMobiImport",
     generalPage,
     [](QWidget &w, PreferenceServices &) { choose(combo(w, "mobiConversionChoice"), QStringLiteral("never")); },
     [](QWidget &w) { return combo(w, "mobiConversionChoice")->currentData().toString(); },
     [](PreferenceServices &s) { return mobiConversionChoiceName(s.general.mobiConversionChoice()); }},
    {"GeneralAutoCloudSync",
     generalPage,
     [](QWidget &w, PreferenceServices &) { click(w, "autoCloudSyncSwitch"); },
     [](QWidget &w) { return checkedName(w, "autoCloudSyncSwitch"); },
     [](PreferenceServices &s) { return QVariant(s.general.autoCloudSync()).toString(); }},
    {"InterfaceLanguage",
     interfacePage,
     [](QWidget &w, PreferenceServices &) { choose(combo(w, "uiLanguage"), QStringLiteral("ja")); },
     [](QWidget &w) { return combo(w, "uiLanguage")->currentData().toString(); },
     [](PreferenceServices &s) { return s.ui.languageCode(); }},
    {"AiBriefAnswers", aiPage, [](QWidget &w, PreferenceServices &) { click(w, "briefAiResponsesSwitch"); },
     [](QWidget &w) { return checkedName(w, "briefAiResponsesSwitch"); },
     [](PreferenceServices &s) { return QVariant(s.general.briefAiResponses()).toString(); }},
    {"AiAnswerLanguage", aiPage,
     [](QWidget &w, PreferenceServices &) { choose(combo(w, "auxLanguageBox"), QStringLiteral("fr")); },
     [](QWidget &w) { return combo(w, "auxLanguageBox")->currentData().toString(); },
     [](PreferenceServices &s) { return s.general.auxLanguage(); }},
    {"AiEmbeddingChoice", aiPage,
     [](QWidget &w, PreferenceServices &s) {
         click(w, "embeddingChip_local");
         // The page stores a choice after a short pause.
         s.clock.advanceMs(AIConfigView::embeddingSaveDelay.count());
     },
     [](QWidget &w) { return checkedName(w, "embeddingChip_local"); },
     [](PreferenceServices &s) { return QVariant(s.embedding.provider() == EmbeddingProvider::local).toString(); }},
    {"AiResponseLength", aiPage,
     [](QWidget &w, PreferenceServices &) {
         QSlider *slider = w.findChild<QSlider *>(QStringLiteral("maxResponseLengthSlider_openai"));
         ASSERT_NE(slider, nullptr);
         slider->setValue(slider->value() + 2);
     },
     [](QWidget &w) {
         return QString::number(w.findChild<QSlider *>(QStringLiteral("maxResponseLengthSlider_openai"))->value());
     },
     [](PreferenceServices &s) {
         return QString::number(QCoro::waitFor(s.ai.configForProvider(AIProvider::openai)).maxResponseLength / 1000);
     }},
    {"ReadAloudFollow",
     [](PreferenceServices &s) -> std::unique_ptr<QWidget> { return std::make_unique<TTSConfigView>(s.tts, false); },
     [](QWidget &w, PreferenceServices &) { click(w, "followTtsProgressSwitch"); },
     [](QWidget &w) { return checkedName(w, "followTtsProgressSwitch"); },
     [](PreferenceServices &s) { return QVariant(s.tts.followTtsProgress()).toString(); }},
};

void PrintTo(const PreferenceScreenRow &row, std::ostream *os)
{
    *os << row.name;
}

class PreferenceSettingScreens : public ::testing::TestWithParam<std::tuple<PreferenceScreenRow, DiskFailure>>
{
};

TEST_P(PreferenceSettingScreens, TheScreenSaysSoAndShowsTheValueInForceWhichARestartReads)
{
    REQUIRE_FAILING_VOLUMES();
    const auto &[row, failure] = GetParam();
    FailingLibrary library;
    const RestartedPreferences restart(library.configFolder());
    PreferencesStore store;
    PreferenceServices services(store);
    std::unique_ptr<QWidget> screen = row.open(services);
    screen->resize(800, 600);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    const QString inForce = row.shown(*screen);

    library.failSettings(failure);
    row.change(*screen, services);
    ASSERT_TRUE(waitFor([&] { return !shownNotice(screen.get()).isEmpty(); }));
    EXPECT_EQ(shownNotice(screen.get()).toStdString(), settingNotice(failure, store.filePath()).toStdString());
    EXPECT_EQ(row.shown(*screen).toStdString(), inForce.toStdString());
    EXPECT_EQ(row.held(services).toStdString(), inForce.toStdString());
    // Nothing unsaved is offered to the cloud copy.
    EXPECT_EQ(services.link.syncs, 0);

    library.healSettings();
    {
        const auto restarted = restart.open();
        PreferenceServices afterRestart(*restarted);
        EXPECT_EQ(row.held(afterRestart), inForce);
    }

    // Once the folder can be written, the same change is saved.
    CopyableSnackBar::current(screen.get())->dismiss();
    row.change(*screen, services);
    EXPECT_NE(row.shown(*screen), inForce);
    EXPECT_EQ(row.held(services), row.shown(*screen));
    const auto restarted = restart.open();
    PreferenceServices afterSave(*restarted);
    EXPECT_EQ(row.held(afterSave), row.shown(*screen));
}

INSTANTIATE_TEST_SUITE_P(SettingsFolder, PreferenceSettingScreens,
                         ::testing::Combine(::testing::ValuesIn(kPreferenceSettingScreens),
                                            ::testing::Values(DiskFailure::full, DiskFailure::notWritable)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name)
                                    + diskFailureName(std::get<1>(info.param));
                         });

// An edit in the prompt manager that cannot be stored stays in the manager,
// which says so over itself; the next change once the folder can be
// written stores it with the rest.
class PromptManagerWrites : public ::testing::TestWithParam<DiskFailure>
{
};

TEST_P(PromptManagerWrites, AnEditThatCannotBeStoredStaysInTheManager)
{
    REQUIRE_FAILING_VOLUMES();
    FailingLibrary library;
    const RestartedPreferences restart(library.configFolder());
    PreferencesStore store;
    PreferenceServices services(store);
    auto page = std::make_unique<AIConfigView>(dependencies(services), false);
    page->resize(800, 700);
    page->show();
    ASSERT_TRUE(waitFor([&] { return page->promptsLoaded(); }));
    page->_showPromptManager(QStringLiteral("explain"));
    ManagePromptsDialog *dialog = page->promptManager();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    const QString stored = dialog->instructionField()->toPlainText();

    library.failSettings(GetParam());
    QTest::keyClick(dialog->instructionField(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(dialog->instructionField(), QStringLiteral(" Typed"));
    ASSERT_TRUE(waitFor([&] { return !shownNotice(dialog).isEmpty(); }));
    EXPECT_EQ(shownNotice(dialog).toStdString(),
              WriteFailureNotice::text(english().saveFailedChange(),
                                       WriteFailure{reasonOf(GetParam()), store.filePath(), {}}, english())
                  .toStdString());
    EXPECT_EQ(dialog->instructionField()->toPlainText(), stored + QStringLiteral(" Typed"));
    {
        const auto restarted = restart.open();
        PreferenceServices afterRestart(*restarted);
        const QList<AIPromptTemplate> prompts = QCoro::waitFor(afterRestart.prompts.loadPrompts());
        const auto explain = std::find_if(prompts.begin(), prompts.end(),
                                          [](const AIPromptTemplate &t) { return t.id == QStringLiteral("explain"); });
        ASSERT_NE(explain, prompts.end());
        EXPECT_EQ(explain->templates.value(QStringLiteral("en")), stored);
    }

    library.healSettings();
    QTest::keyClicks(dialog->instructionField(), QStringLiteral("!"));
    const auto restarted = restart.open();
    PreferenceServices afterSave(*restarted);
    const QList<AIPromptTemplate> prompts = QCoro::waitFor(afterSave.prompts.loadPrompts());
    const auto explain = std::find_if(prompts.begin(), prompts.end(),
                                      [](const AIPromptTemplate &t) { return t.id == QStringLiteral("explain"); });
    ASSERT_NE(explain, prompts.end());
    EXPECT_EQ(explain->templates.value(QStringLiteral("en")), stored + QStringLiteral(" Typed!"));
}

INSTANTIATE_TEST_SUITE_P(SettingsFolder, PromptManagerWrites,
                         ::testing::Values(DiskFailure::full, DiskFailure::notWritable),
                         [](const auto &info) { return std::string(diskFailureName(info.param)); });

// --- the PDF reader's own preferences -----------------------------------------

// A window started in the library's home, with a PDF of a few pages open.
struct PdfWindow
{
    PdfWindow()
    {
        context = new WindowContext({}, nullptr, &window, WindowChannels{}, &window);
        context->main();
        EXPECT_TRUE(waitFor([&] { return context->root() != nullptr; }));
    }
    ~PdfWindow()
    {
        delete screen.data();
        delete context.data();
        QThreadPool::globalInstance()->waitForDone();
    }

    PdfReaderScreen *open(const QString &documentsFolder)
    {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString folder = documentsFolder + QStringLiteral("/books/") + uuid;
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/book.pdf");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(writePdf(QList<QSizeF>(6, QSizeF(300, 400)), [](QPainter &p, int index) {
            p.drawText(QRectF(20, 20, 260, 60), QStringLiteral("Page %1 of a book to read").arg(index + 1));
        }));
        file.close();
        context->database()->addBook(
            BooksCompanion::insert(uuid, QStringLiteral("Six Pages"), path, QStringLiteral("pdf")));
        screen = new PdfReaderScreen(*context, path, uuid, true);
        screen->resize(600, 800);
        screen->show();
        EXPECT_TRUE(waitFor([&] { return screen->tocAdapter().has_value(); }));
        return screen;
    }

    QWidget window;
    QPointer<WindowContext> context;
    QPointer<PdfReaderScreen> screen;
};

struct PdfPreferenceRow
{
    const char *name;
    const char *key;
    // The sheet's change, as its control hands it to the screen.
    std::function<void(PdfReaderScreen &)> change;
    std::function<QString(PdfReaderScreen &)> inForce;
};

const PdfPreferenceRow kPdfPreferences[] = {
    {"ReflowMode", "pdf_reflow_mode", [](PdfReaderScreen &s) { s._toggleReflowMode(true); },
     [](PdfReaderScreen &s) { return QVariant(s.isReflowMode()).toString(); }},
    {"ReflowFontSize", "pdf_reflow_font_size",
     [](PdfReaderScreen &s) { s._updateReflowFontSize(s.reflowFontSize() + 4); },
     [](PdfReaderScreen &s) { return QString::number(s.reflowFontSize()); }},
};

void PrintTo(const PdfPreferenceRow &row, std::ostream *os)
{
    *os << row.name;
}

class PdfPreferenceWrites : public ::testing::TestWithParam<std::tuple<PdfPreferenceRow, DiskFailure>>
{
};

TEST_P(PdfPreferenceWrites, TheReaderSaysSoAndKeepsTheModeInForce)
{
    REQUIRE_FAILING_VOLUMES();
    const auto &[row, failure] = GetParam();
    FailingLibrary library;
    const RestartedPreferences restart(library.configFolder());
    PdfWindow pdf;
    PdfReaderScreen &screen = *pdf.open(library.documentsFolder());
    const QString inForce = row.inForce(screen);
    const QString key = readerPanelPreferenceKey(row.key, readerPreferenceOwner(*pdf.context));

    library.failSettings(failure);
    row.change(screen);
    ASSERT_TRUE(waitFor([&] { return !shownNotice(&screen).isEmpty(); }));
    EXPECT_EQ(shownNotice(&screen).toStdString(),
              settingNotice(failure, pdf.context->preferences().filePath()).toStdString());
    EXPECT_EQ(row.inForce(screen).toStdString(), inForce.toStdString());
    library.healSettings();
    EXPECT_FALSE(restart.open()->contains(key));
}

INSTANTIATE_TEST_SUITE_P(SettingsFolder, PdfPreferenceWrites,
                         ::testing::Combine(::testing::ValuesIn(kPdfPreferences),
                                            ::testing::Values(DiskFailure::full, DiskFailure::notWritable)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name)
                                    + diskFailureName(std::get<1>(info.param));
                         });

// Reading never waits on a write: with a settings folder that cannot be
// written from the start, the program starts, a book opens and its pages
// turn, and nothing is said on any page.
TEST(SettingsFolderAtStart, ABookOpensAndReadsAndNothingIsSaidOnAnyPage)
{
    REQUIRE_FAILING_VOLUMES();
    for (const DiskFailure failure : {DiskFailure::notWritable, DiskFailure::full}) {
        SCOPED_TRACE(diskFailureName(failure));
        FailingLibrary library;
        library.failSettings(failure);
        PdfWindow pdf;
        ASSERT_NE(pdf.context->root(), nullptr);
        PdfReaderScreen &screen = *pdf.open(library.documentsFolder());
        for (int page = 2; page <= 6; ++page) {
            screen.viewer()->controller().goToPage(page, false);
            EXPECT_TRUE(waitFor([&] { return screen.currentPage() == page; }));
            EXPECT_EQ(shownNotice(&screen).toStdString(), std::string()) << "page " << page;
        }
        EXPECT_EQ(shownNotice(pdf.context->root()).toStdString(), std::string());
    }
}

// --- settings the library file keeps ------------------------------------------

const QString kBook = QStringLiteral("b1");

// A window's reader settings and theme over the library file, as a restart
// makes them too.
struct LibraryServices
{
    explicit LibraryServices(const QString &path)
        : db(QueryExecutor::forFile(path))
    {
        QCoro::waitFor(settings.init(&db));
        QCoro::waitFor(settings.loadBook(kBook));
        QCoro::waitFor(themes.init(&db));
    }
    AppDatabase db;
    ReaderSettingsManager settings;
    ThemeManager themes;
};

struct LibraryScreenRow
{
    const char *name;
    std::function<std::unique_ptr<QWidget>(LibraryServices &)> open;
    std::function<void(QWidget &, LibraryServices &)> change;
    std::function<QString(QWidget &, LibraryServices &)> shown;
    std::function<QString(LibraryServices &)> held;
};

std::unique_ptr<QWidget> layoutSheet(LibraryServices &s)
{
    auto host = std::make_unique<QWidget>();
    auto *sheet =
        new ReaderSettingsSheet(s.settings, s.themes, QStringLiteral("ReaderSettingsSheet"), false, host.get());
    sheet->setGeometry(16, 16, 608, sheet->sizeHint().height());
    return host;
}

template <typename T>
T *named(QWidget &screen, const char *name)
{
    T *child = screen.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

const LibraryScreenRow kLibrarySettingScreens[] = {
    {"LayoutFontSize", layoutSheet,
     [](QWidget &w, LibraryServices &) {
         QSlider *slider = named<QSlider>(w, "ReaderSettingsFontSizeSlider");
         slider->setValue(slider->value() + 4);
     },
     [](QWidget &w, LibraryServices &) { return named<QLabel>(w, "ReaderSettingsFontSizeValue")->text(); },
     [](LibraryServices &s) { return QString::number(s.settings.fontSize(), 'f', 1); }},
    {"LayoutPreset", layoutSheet,
     [](QWidget &w, LibraryServices &) { click(w, "ReaderSettingsPresetLarge"); },
     [](QWidget &w, LibraryServices &) {
         return named<QLabel>(w, "ReaderSettingsFontSizeValue")->text() + QLatin1Char('/')
                + named<QLabel>(w, "ReaderSettingsLineSpacingValue")->text();
     },
     [](LibraryServices &s) {
         return QString::number(s.settings.fontSize(), 'f', 1) + QLatin1Char('/')
                + QString::number(s.settings.lineSpacing(), 'f', 1);
     }},
    {"LayoutAlignment", layoutSheet,
     [](QWidget &w, LibraryServices &) { choose(combo(w, "ReaderSettingsAlignment"), QStringLiteral("justify")); },
     [](QWidget &w, LibraryServices &) { return combo(w, "ReaderSettingsAlignment")->currentData().toString(); },
     [](LibraryServices &s) { return s.settings.textAlign(); }},
    {"LayoutPagination", layoutSheet,
     [](QWidget &w, LibraryServices &) { click(w, "ReaderSettingsPagination"); },
     [](QWidget &w, LibraryServices &) { return checkedName(w, "ReaderSettingsPagination"); },
     [](LibraryServices &s) { return QVariant(s.settings.horizontalPaginationEnabled()).toString(); }},
    {"LayoutWritingMode", layoutSheet,
     [](QWidget &w, LibraryServices &) {
         QTest::mouseClick(named<QPushButton>(w, "ReaderSettingsWritingMode_vertical-rl"), Qt::LeftButton);
     },
     [](QWidget &w, LibraryServices &) {
         return QVariant(named<QPushButton>(w, "ReaderSettingsWritingMode_vertical-rl")->isChecked()).toString();
     },
     [](LibraryServices &s) { return QVariant(s.settings.writingMode() == QStringLiteral("vertical-rl")).toString(); }},
    {"LayoutTheme", layoutSheet,
     [](QWidget &w, LibraryServices &) { choose(named<QComboBox>(w, "ReaderSettingsTheme"), QStringLiteral("dark")); },
     [](QWidget &w, LibraryServices &) { return named<QComboBox>(w, "ReaderSettingsTheme")->currentData().toString(); },
     [](LibraryServices &s) { return s.themes.themeId(); }},
    {"PdfSheetTheme",
     [](LibraryServices &s) -> std::unique_ptr<QWidget> {
         auto host = std::make_unique<QWidget>();
         auto *sheet = new PdfSettingsSheet(s.themes, *new BoolNotifier(false, host.get()),
                                            *new BoolNotifier(false, host.get()), *new DoubleNotifier(16, host.get()),
                                            {}, QStringLiteral("PdfSettingsSheet"), host.get());
         sheet->setGeometry(16, 16, 560, sheet->sizeHint().height());
         return host;
     },
     [](QWidget &w, LibraryServices &) { choose(named<QComboBox>(w, "PdfSettingsTheme"), QStringLiteral("dark")); },
     [](QWidget &w, LibraryServices &) { return named<QComboBox>(w, "PdfSettingsTheme")->currentData().toString(); },
     [](LibraryServices &s) { return s.themes.themeId(); }},
    // The magnet switch of both readers, over the reader's page.
    {"MagnetSwitch", [](LibraryServices &) { return std::make_unique<QWidget>(); },
     [](QWidget &w, LibraryServices &s) { QCoro::waitFor(SmartSelectionToggle::toggle(&w, s.settings, false, {})); },
     // The switch draws the store's value.
     [](QWidget &, LibraryServices &s) { return QVariant(s.settings.smartSelectionEnabled()).toString(); },
     [](LibraryServices &s) { return QVariant(s.settings.smartSelectionEnabled()).toString(); }},
    {"InterfaceTheme",
     [](LibraryServices &s) -> std::unique_ptr<QWidget> {
         SettingsDependencies deps;
         deps.themes = &s.themes;
         return std::make_unique<UIConfigView>(deps, false);
     },
     [](QWidget &w, LibraryServices &) { choose(combo(w, "uiTheme"), QStringLiteral("true_dark_red")); },
     [](QWidget &w, LibraryServices &) { return combo(w, "uiTheme")->currentData().toString(); },
     [](LibraryServices &s) { return s.themes.themeId(); }},
};

void PrintTo(const LibraryScreenRow &row, std::ostream *os)
{
    *os << row.name;
}

class LibrarySettingScreens : public ::testing::TestWithParam<std::tuple<LibraryScreenRow, DiskFailure>>
{
};

// A full disk and a damaged page meet a window that is open; a documents
// folder that cannot be written is met at start, where the library file
// opens as a read-only copy.
TEST_P(LibrarySettingScreens, TheScreenSaysSoAndShowsTheValueInForceWhichARestartReads)
{
    REQUIRE_FAILING_VOLUMES();
    const auto &[row, failure] = GetParam();
    FailingLibrary library;
    // The book opened once before, so its rows are there.
    LibraryServices(library.databasePath());
    if (failure == DiskFailure::notWritable)
        library.fail(failure);
    auto services = std::make_unique<LibraryServices>(library.databasePath());
    std::unique_ptr<QWidget> screen = row.open(*services);
    screen->resize(800, 700);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    const QString inForce = row.shown(*screen, *services);
    const int rows = library.count(QStringLiteral("setting_entries"));
    if (failure != DiskFailure::notWritable)
        library.fail(failure, QStringLiteral("setting_entries"));
    const QString integrityBefore = library.integrity();
    const int revision = services->settings.layoutRevision();

    row.change(*screen, *services);
    ASSERT_TRUE(waitFor([&] { return !shownNotice(screen.get()).isEmpty(); }));
    EXPECT_EQ(shownNotice(screen.get()).toStdString(), settingNotice(failure, library.databasePath()).toStdString());
    EXPECT_EQ(row.shown(*screen, *services).toStdString(), inForce.toStdString());
    EXPECT_EQ(row.held(*services).toStdString(), inForce.toStdString());
    // The page behind is not laid out again for a change that did not take.
    EXPECT_EQ(services->settings.layoutRevision(), revision);

    if (failure == DiskFailure::damagedPage) {
        // Nothing else gets worse.
        EXPECT_EQ(library.integrity(), integrityBefore);
        return;
    }
    screen.reset();
    services.reset();
    library.heal();
    EXPECT_EQ(library.integrity(), QStringLiteral("ok"));
    EXPECT_EQ(library.count(QStringLiteral("setting_entries")), rows);
    LibraryServices restarted(library.databasePath());
    EXPECT_EQ(row.held(restarted).toStdString(), inForce.toStdString());
}

// A change the reader makes by itself (a book it cannot show vertically, a
// missing tokenizer) holds for this run when it cannot be stored: reading
// does not wait on a write. A user's change keeps the stored value.
TEST(ReaderSettingsWrites, AChangeTheReaderMakesItselfHoldsForThisRun)
{
    REQUIRE_FAILING_VOLUMES();
    FailingLibrary library;
    LibraryServices services(library.databasePath());
    ASSERT_TRUE(services.settings.smartSelectionEnabled());
    library.fail(DiskFailure::full);

    const auto failure =
        services.settings.setSmartSelection(false, ReaderSettingsManager::IfNotSaved::applyForThisRun);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->reason, WriteFailure::Reason::diskFull);
    EXPECT_FALSE(services.settings.smartSelectionEnabled());
    const auto writingMode = services.settings.setWritingMode(ReaderSettingsManager::kVertical,
                                                              ReaderSettingsManager::IfNotSaved::applyForThisRun);
    EXPECT_TRUE(writingMode.has_value());
    EXPECT_EQ(services.settings.writingMode(), ReaderSettingsManager::kVertical);

    EXPECT_TRUE(services.settings.setSmartSelection(true).has_value());
    EXPECT_FALSE(services.settings.smartSelectionEnabled());
}

INSTANTIATE_TEST_SUITE_P(DocumentsFolder, LibrarySettingScreens,
                         ::testing::Combine(::testing::ValuesIn(kLibrarySettingScreens),
                                            ::testing::Values(DiskFailure::full, DiskFailure::notWritable,
                                                              DiskFailure::damagedPage)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name)
                                    + diskFailureName(std::get<1>(info.param));
                         });

} // namespace settings_writes
