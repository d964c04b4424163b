// The settings screen's Dictionary tab over a manager with a test catalogue
// on the fake resource host.
#include "dictionary_manager_support.h"

#include "core/theme/app_theme.h"
#include "features/lookup/dictionary_options_dialog.h"
#include "features/settings/dictionary_config_view.h"
#include "features/settings/settings_dependencies.h"
#include "features/settings/settings_screen.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

using namespace dictionary_test;

namespace {

// Each test builds its own view over the fixture's manager and finds widgets by object name
// through the static helpers below. SetUp serves only the index, so a test that downloads has to
// queue the archive itself before it clicks or calls download().
class DictionaryConfigViewTest : public DictionaryManagerFixture
{
protected:
    // The archive is built first because its size goes into the catalogue entry, and the index is
    // served before the manager is made and loaded. When an archive comes in pieces without a
    // length, that catalogue size is what progress is measured against.
    void SetUp() override
    {
        // Some bulk beside the database, so that the progress has bytes to show.
        QByteArray bulk(3 * 1048576, Qt::Uninitialized);
        // A fixed seed gives the same bytes on every run, so the archive's size does not drift
        // between runs.
        quint32 seed = 7;
        for (char &c : bulk) {
            // The unsigned product wraps at 32 bits, which is well defined. The top byte is taken
            // because the low bits of such a generator repeat after short cycles; the result
            // hardly compresses, so the archive stays near 3 MB.
            seed = seed * 1664525u + 1013904223u;
            c = char(seed >> 24);
        }
        cedictZip = ZipBuilder()
                        .add(QStringLiteral("cedict.db"), database(scratch(), cedictScript("dog")))
                        .add(QStringLiteral("readme.bin"), bulk)
                        .build();
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        // Catalogue order decides the order of the languages.
        entries.push_back(entry("cedict_zh_en", "zh", "cedict.zip", "cedict", "cedict.db", true, cedictZip.size()));
        // The group test reads this size back from the page: 2 * 1048576 bytes must show as 2.0
        // MB.
        entries.push_back(entry("wn_en", "en", "wn.zip", "wn", "wn.db", true, 2 * 1048576));
        // An empty package path marks an entry that cannot be downloaded yet. This Chinese one
        // still counts in its section's total, which is why the tests expect "/ 2" with a single
        // downloadable Chinese dictionary.
        entries.push_back(entry("zh_later", "zh", QString(), "later", "later.db", true, 1048576));
        // The only Japanese entry, and an unavailable one, so no Japanese section may appear.
        entries.push_back(entry("ja_later", "ja", QString(), "jal", "jal.db", true));
        entries.push_back(entry("fr_wiki", "fr", "fr.zip", "fr", "fr.db", true, 1048576));
        entries.push_back(entry("wk_en", "en", "wk.zip", "wk", "wk.db", true, 1048576));
        // An unavailable English entry beside two available ones: it must neither show nor count,
        // so the English total stays 2.
        entries.push_back(entry("en_later", "en", QString(), "enl", "enl.db", true));
        serveIndex(entries);
        makeManager();
        load();
    }

    // Answers are queued per route: each test serves the archive its way.
    void serveCedict() { servePackage(QStringLiteral("cedict.zip"), bytes(cedictZip)); }

    // Runs the event loop until the view has its data, for at most 5 s. It returns false on a
    // timeout, so callers wrap it in ASSERT_TRUE instead of going on with a half-built page.
    static bool waitLoaded(DictionaryConfigView &view)
    {
        return QTest::qWaitFor([&view] { return !view.isLoading(); }, 5000);
    }

    // The shown widget of that name: a rebuild hides the old ones until
    // they are deleted.
    template<typename T>
    static T *shown(QWidget *root, const QString &name)
    {
        // isVisibleTo(root) asks whether the widget would show if root did, so this also works
        // before the window is on screen. The result is null when every match is hidden, which
        // lets tests use it to check that something is gone.
        for (T *child : root->findChildren<T *>(name))
            if (child->isVisibleTo(root))
                return child;
        return nullptr;
    }

    // The technical line behind the notice's Details toggle; empty when the
    // notice has no such toggle.
    static QString catalogueFailureDetails(QWidget *root)
    {
        QWidget *notice = shown<QWidget>(root, QStringLiteral("catalogueLoadNotice"));
        if (!notice || !shown<QToolButton>(notice, QStringLiteral("showTechnicalDetails")))
            return QString();
        // Looked up without regard to visibility, because the label may still be folded away while
        // its text is wanted.
        auto *details = notice->findChild<QLabel *>(QStringLiteral("technicalDetails"));
        return details ? details->text() : QString();
    }

    // Searches the slot of one dictionary, so equal button names in other entries do not
    // interfere. The settings page names its slots entry_ plus the id; row_ is tried next, so that
    // one helper serves both the page and the options dialog. Null means that the slot or the
    // widget in it is not shown.
    template<typename T>
    static T *inEntry(QWidget *root, const QString &id, const QString &name)
    {
        QWidget *slot = shown<QWidget>(root, QStringLiteral("entry_") + id);
        if (!slot)
            slot = shown<QWidget>(root, QStringLiteral("row_") + id);
        return slot ? shown<T>(slot, name) : nullptr;
    }

    // The order is that of the view's child list, not of positions on screen, so it relies on the
    // sections being direct children created from top to bottom. "section_" has 8 characters:
    // "section_chinese" gives "chinese", while names such as "sectionHeader_french" do not match
    // the prefix.
    static QStringList sectionOrder(DictionaryConfigView &view)
    {
        QStringList names;
        for (QWidget *child : view.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (child->objectName().startsWith(QLatin1String("section_")) && child->isVisibleTo(&view))
                names << child->objectName().mid(8);
        return names;
    }

    // Only the section has to be shown; the label is found even in a hidden part of it. Null when
    // there is no such section or label.
    static QLabel *sectionLabel(DictionaryConfigView &view, const QString &language, const QString &name)
    {
        QWidget *section = shown<QWidget>(&view, QStringLiteral("section_") + language);
        return section ? section->findChild<QLabel *>(name) : nullptr;
    }

    // False for a collapsed section and also for one that does not exist, so a test expecting
    // false should know from elsewhere that the section is there.
    static bool bodyShown(DictionaryConfigView &view, const QString &language)
    {
        QWidget *section = shown<QWidget>(&view, QStringLiteral("section_") + language);
        QWidget *body = section ? section->findChild<QWidget *>(QStringLiteral("sectionBody_") + language) : nullptr;
        return body && body->isVisibleTo(&view);
    }

    // Kept for the whole test because its size is in the catalogue while its bytes are served
    // later, either whole or cut into pieces.
    QByteArray cedictZip;
};

// The function is static, so no manager or window is needed. Both Chinese values share one name,
// and the last two cases show the fallback to the value's own name where no native one is given.
TEST(DictionaryConfigViewNames, NativeNamesAndTheValueNameOtherwise)
{
    const struct
    {
        DetectedLanguage language;
        const char *name;
    } cases[] = {
        {DetectedLanguage::english, "English"},   {DetectedLanguage::french, "Français"},
        {DetectedLanguage::japanese, "日本語"},   {DetectedLanguage::chinese, "中文"},
        {DetectedLanguage::chineseTraditional, "中文"}, {DetectedLanguage::korean, "한국어"},
        {DetectedLanguage::hindi, "हिन्दी"},        {DetectedLanguage::latin, "latin"},
        {DetectedLanguage::unknown, "unknown"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DictionaryConfigView::_languageFullName(c.language), QString::fromUtf8(c.name)) << c.name;
}

// Nothing is downloaded here, so no archive is served: the page is checked purely as the catalogue
// makes it.
TEST_F(DictionaryConfigViewTest, GroupsCountsTagsAndUnavailableEntries)
{
    DictionaryConfigView view(*manager, false);
    view.resize(640, 900);
    view.show();
    ASSERT_TRUE(waitLoaded(view));

    // First-seen order; Japanese has only an unavailable entry and is gone.
    EXPECT_EQ(sectionOrder(view), (QStringList{"chinese", "english", "french"}));
    EXPECT_EQ(sectionLabel(view, "chinese", "sectionTitle")->text(), QStringLiteral("中文"));
    EXPECT_EQ(sectionLabel(view, "french", "sectionTitle")->text(), QStringLiteral("Français"));
    // Unavailable Chinese stays with a disabled "Coming Soon"; English and
    // Japanese ones are left out.
    auto *soon = inEntry<QPushButton>(&view, "zh_later", "comingSoonButton");
    ASSERT_TRUE(soon);
    // The button is there but disabled, so the entry tells its state without offering a click that
    // could only fail.
    EXPECT_FALSE(soon->isEnabled());
    EXPECT_EQ(soon->text(), QStringLiteral("Coming Soon"));
    EXPECT_TRUE(inEntry<QLabel>(&view, "zh_later", "comingSoon"));
    // findChild instead of shown(): the entry must not exist at all, not even as a hidden widget.
    EXPECT_FALSE(view.findChild<QWidget *>("entry_en_later"));
    EXPECT_FALSE(view.findChild<QWidget *>("entry_ja_later"));
    // Available: an enabled Download button and the size line.
    auto *download = inEntry<QPushButton>(&view, "wn_en", "downloadButton");
    ASSERT_TRUE(download);
    EXPECT_TRUE(download->isEnabled());
    EXPECT_EQ(download->text(), QStringLiteral("Download"));
    // One MB is 1048576 bytes here; counted in millions of bytes the same download would read 2.1
    // MB.
    EXPECT_EQ(inEntry<QLabel>(&view, "wn_en", "sizes")->text(), QStringLiteral("Download: 2.0 MB  |  Installed: 6.0 MB"));
    // Only CEDICT carries the two script tags.
    QStringList tags;
    for (QLabel *tag : view.findChild<QWidget *>("entry_cedict_zh_en")->findChildren<QLabel *>("scriptTag"))
        tags << tag->text();
    // The tags come in child order, so this also pins the simplified tag before the traditional
    // one.
    EXPECT_EQ(tags, (QStringList{"简体中文", "繁體中文"}));
    EXPECT_TRUE(view.findChild<QWidget *>("entry_wn_en")->findChildren<QLabel *>("scriptTag").isEmpty());

    // Nothing installed: plain counts.
    QLabel *english = sectionLabel(view, "english", "sectionCount");
    // The two are wn_en and wk_en; en_later is not offered and does not count.
    EXPECT_EQ(english->text(), QStringLiteral("0 / 2 downloaded"));
    // The highlight is checked both as a property and as the bold weight 700 in the style sheet.
    // The download test checks the opposite state once something is installed.
    EXPECT_FALSE(english->property("highlighted").toBool());
    EXPECT_FALSE(english->styleSheet().contains("700"));

    // No header without showHeader.
    EXPECT_FALSE(view.findChild<QLabel *>("dictionaryHeaderTitle"));
}

// Chinese and English start open and French starts closed, so opening French and closing English
// moves both away from the initial set.
TEST_F(DictionaryConfigViewTest, SectionsStartFromTheInitialSetAndToggle)
{
    DictionaryConfigView view(*manager, false);
    view.show();
    ASSERT_TRUE(waitLoaded(view));
    EXPECT_TRUE(bodyShown(view, "chinese"));
    EXPECT_TRUE(bodyShown(view, "english"));
    EXPECT_FALSE(bodyShown(view, "french"));

    // click() runs the connected slots before it returns, so the body and the stored set can be
    // checked without waiting.
    shown<QPushButton>(&view, "sectionHeader_french")->click();
    EXPECT_TRUE(bodyShown(view, "french"));
    EXPECT_TRUE(view.expandedLanguages().contains("french"));
    shown<QPushButton>(&view, "sectionHeader_english")->click();
    EXPECT_FALSE(bodyShown(view, "english"));
    EXPECT_FALSE(view.expandedLanguages().contains("english"));

    // A reload (after an action) keeps what the user opened and closed.
    ASSERT_TRUE(awaitOutcome(view._loadDownloadedStates()).finished);
    // A reload that went back to the initial set would fail both checks: French is not in that set
    // and English is.
    EXPECT_TRUE(bodyShown(view, "french"));
    EXPECT_FALSE(bodyShown(view, "english"));
}

// Follows one download from the click to the installed state. The server stops partway until the
// gate opens, so the page and a dialog opened later can both be examined during the transfer
// without depending on timing.
TEST_F(DictionaryConfigViewTest, DownloadShowsProgressHereAndInTheDialogThenInstalls)
{
    // A third of the archive arrives, then the transfer waits for the test:
    // what a download in the middle shows is checked while it is there.
    FakeResponse held;
    held.contentType = "application/octet-stream";
    // About 30 pieces. The lower bound of 1 matters for an archive under 30 bytes, where the
    // division gives 0 and the loop below would not move on.
    const int piece = qMax<int>(1, int(cedictZip.size() / 30));
    for (int at = 0; at < cedictZip.size(); at += piece)
        held.chunks << cedictZip.mid(at, piece);
    held.gate = std::make_shared<FakeGate>();
    // About ten of thirty pieces go out before the server waits, which is enough for real progress
    // and leaves the download unable to finish by itself.
    held.holdBeforeChunk = 10;
    // A second owner of the gate, so the test can open it after the response has been handed over.
    // The guard that follows is declared later and therefore runs first on leaving, even after a
    // failed ASSERT. Its deleter only opens the gate and frees nothing, so open() is called twice
    // in a run that succeeds.
    const std::shared_ptr<FakeGate> gate = held.gate;
    // Whatever happens below, the server's thread is let go.
    const std::unique_ptr<FakeGate, void (*)(FakeGate *)> release(gate.get(), [](FakeGate *g) { g->open(); });
    servePackage(QStringLiteral("cedict.zip"), held);
    QWidget window;
    window.resize(900, 700);
    window.show();
    auto *view = new DictionaryConfigView(*manager, false, &window);
    view->resize(640, 700);
    view->show();
    waitUntil([&] { return !view->isLoading(); });
    // The notifier comes from the manager by id, not from the page, so it can be polled whatever
    // the page is rebuilding.
    DictionaryProgressNotifier *notifier = manager->getProgressNotifier("cedict_zh_en");

    inEntry<QPushButton>(view, "cedict_zh_en", "downloadButton")->click();
    // The fake clock moves while the pieces arrive, so speed and time show.
    waitUntil([&] {
        clock.advanceMs(400);
        // The value is empty until the first event, hence the check before it is read. The
        // transfer is worth 0.8 of an archive's progress, so a third of the bytes gives about
        // 0.27: above 0.2, and reachable with the gate still closed.
        return notifier->value() && notifier->value()->progress > 0.2;
    });
    // The rebuilt entry shows in a later turn.
    waitUntil([&] { return inEntry<QLabel>(view, "cedict_zh_en", "progressState") != nullptr; });
    // While the download runs its button is gone, so the page gives no way to start the same one
    // twice.
    EXPECT_FALSE(inEntry<QPushButton>(view, "cedict_zh_en", "downloadButton"));
    EXPECT_TRUE(inEntry<QWidget>(view, "cedict_zh_en", "entrySpinner"));
    EXPECT_TRUE(inEntry<QLabel>(view, "cedict_zh_en", "progressState")->text().startsWith("Downloading... "));
    saveWidgetSnapshot(view, QStringLiteral("dictionary_settings_downloading"));

    // A dialog opened meanwhile shows the same download at once.
    DictionaryOptionsDialog dialog(*manager, DetectedLanguage::chinese, false, &window);
    // The dialog is a local with the window as its parent. It is declared after the window, so it
    // is destroyed first and leaves the window's child list; the other way round the window would
    // delete a stack object.
    dialog.show();
    waitUntil([&] { return !dialog.isLoading(); });
    // Its rows show in a later turn.
    waitUntil([&] { return inEntry<QLabel>(&dialog, "cedict_zh_en", "progressState") != nullptr; });
    EXPECT_FALSE(inEntry<QToolButton>(&dialog, "cedict_zh_en", "downloadButton"));
    EXPECT_TRUE(inEntry<QWidget>(&dialog, "cedict_zh_en", "rowSpinner"));
    saveWidgetSnapshot(&dialog, QStringLiteral("dictionary_options_downloading"));
    // Opened only after both snapshots and all checks on the running state, since from here on the
    // progress widgets can disappear at any turn of the event loop.
    gate->open();

    // Finished: installed here, counted, highlighted.
    waitUntil([&] { return view->isDownloaded("cedict_zh_en"); });
    EXPECT_TRUE(inEntry<QLabel>(view, "cedict_zh_en", "installedMark"));
    EXPECT_TRUE(inEntry<QToolButton>(view, "cedict_zh_en", "deleteButton"));
    EXPECT_FALSE(inEntry<QLabel>(view, "cedict_zh_en", "progressState"));
    QLabel *chinese = sectionLabel(*view, "chinese", "sectionCount");
    // zh_later is the other one of the two: it counts in the total although it cannot be
    // downloaded.
    EXPECT_EQ(chinese->text(), QStringLiteral("1 / 2 downloaded"));
    EXPECT_TRUE(chinese->property("highlighted").toBool());
    EXPECT_TRUE(chinese->styleSheet().contains("#daa520"));
    EXPECT_TRUE(chinese->styleSheet().contains("700"));
    // The settings page installs only; look-ups open the dictionary.
    EXPECT_FALSE(databaseService->isDictionaryReady());
}

// Four answers in one window: a failed download, a refused delete, a confirmed delete, and a
// delete that the manager cannot carry out. The order matters, as each part starts from the state
// the last one left.
TEST_F(DictionaryConfigViewTest, FailedDownloadAndDeleteAnswers)
{
    serveCedict();
    // Installed through the manager before the view exists, so the page finds the dictionary in
    // place when it loads.
    const DownloadRun run = download(find("cedict_zh_en"));
    ASSERT_TRUE(run.finished);
    QWidget window;
    window.resize(800, 600);
    window.show();
    auto *view = new DictionaryConfigView(*manager, false, &window);
    view->show();
    ASSERT_TRUE(waitLoaded(*view));

    // wn.zip is not on the host.
    inEntry<QPushButton>(view, "wn_en", "downloadButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return CopyableSnackBar::current(view) != nullptr; }, 5000));
    EXPECT_EQ(CopyableSnackBar::current(view)->message(),
              QStringLiteral("Download failed: Failed to download dictionary: HTTP 404"));
    // fromRgba reads the number as alpha, red, green, blue, so this is an opaque red.
    EXPECT_EQ(CopyableSnackBar::current(view)->backgroundColor(), QColor::fromRgba(0xFFFF5252));
    // The button has to come back after the failure, so that the user can try again. It returns
    // with a rebuild, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return inEntry<QPushButton>(view, "wn_en", "downloadButton"); }, 2000));

    bool answer = false;
    int asked = 0;
    // Replaces the question put to the user. The coroutine reads answer and asked by reference, so
    // changing answer between clicks changes the reply. Its captures live in the lambda object,
    // which the view has to keep until a running question has ended.
    view->confirmDelete = [&](const AppDictionary &dictionary) -> QCoro::Task<bool> {
        ++asked;
        EXPECT_EQ(dictionary.id, QStringLiteral("cedict_zh_en"));
        co_return answer;
    };
    inEntry<QToolButton>(view, "cedict_zh_en", "deleteButton")->click();
    // A refusal leaves no change to wait for. The short wait gives a delete that was wrongly
    // started the time to show up in the checks below.
    QTest::qWait(50);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(downloaded(find("cedict_zh_en")));
    EXPECT_TRUE(inEntry<QToolButton>(view, "cedict_zh_en", "deleteButton"));

    answer = true;
    inEntry<QToolButton>(view, "cedict_zh_en", "deleteButton")->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return inEntry<QPushButton>(view, "cedict_zh_en", "downloadButton"); }, 3000));
    // The second click asked again: the earlier refusal was not remembered.
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(downloaded(find("cedict_zh_en")));
    EXPECT_EQ(sectionLabel(*view, "chinese", "sectionCount")->text(), QStringLiteral("0 / 2 downloaded"));

    // A delete the manager cannot finish is reported, and the entry stays installed.
    ASSERT_TRUE(download(find("cedict_zh_en")).finished);
    // This download did not go through the page's button. Awaiting the reload makes sure that the
    // delete button is there before it is clicked.
    ASSERT_TRUE(awaitOutcome(view->_loadDownloadedStates()).finished);
    // answer is still true, so the question is passed and the delete gets as far as the removal
    // that is refused here.
    manager->refuseRemoval = [](const QString &) { return true; };
    inEntry<QToolButton>(view, "cedict_zh_en", "deleteButton")->click();
    // The bar from the failed download may still be up, so waiting for just any bar could end at
    // once with the old message. Only a message with another beginning counts as the report of the
    // delete.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto *bar = CopyableSnackBar::current(view);
            return bar && !bar->message().startsWith("Download failed");
        },
        3000));
    EXPECT_TRUE(downloaded(find("cedict_zh_en")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return inEntry<QToolButton>(view, "cedict_zh_en", "deleteButton"); }, 2000));
}

// A window whose resource index cannot be loaded: the installed dictionary
// is still listed, the page says why the downloadable ones are missing, and
// its retry lists them once the host answers again.
TEST_F(DictionaryConfigViewTest, WithoutTheIndexTheInstalledOnesShowWithTheReasonAndARetry)
{
    // Installed by hand; the first window's catalogue knows it.
    QDir().mkpath(QDir(dictionaries()).filePath("cedict"));
    // QFile creates the file but no folders, so the directory had to be made first.
    QFile db(QDir(dictionaries()).filePath("cedict/cedict.db"));
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    db.write(database(scratch(), cedictScript("dog")));
    db.close();
    // The index for the retry. It lists wn_en, whose download button then proves that the new list
    // has reached the page.
    const nlohmann::ordered_json good = [this] {
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        entries.push_back(entry("cedict_zh_en", "zh", "cedict.zip", "cedict", "cedict.db", true, 1048576));
        entries.push_back(entry("wn_en", "en", "wn.zip", "wn", "wn.db", true, 2 * 1048576));
        return entries;
    }();
    // A port nothing listens on.
    QString closedHost;
    {
        // Listening lets the system pick a free port. The probe closes at the end of the block,
        // after which a connection to that port is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedHost = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    }

    // Three ways to lose the index: no connection, an error status, and a 200 answer whose JSON
    // breaks off. An empty host stands for the fake server; reason is the text expected behind the
    // Details toggle.
    const struct
    {
        const char *name;
        QString host;
        std::function<void()> serve;
        QString reason;
    } cases[] = {
        {"unreachable host", closedHost, [] {}, QStringLiteral("Connection refused")},
        {"HTTP error", QString(), [this] { serveIndex(nlohmann::ordered_json::array(), 503); },
         QStringLiteral("Failed to fetch resource index: HTTP 503")},
        {"malformed index", QString(),
         [this] { server.on("GET", "/resources_index.json", FakeResponse::json(200, "{\"cloudflare")); },
         QStringLiteral("resource index is not JSON")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The old routes go first, since clearing after serve() would also remove the failure just
        // set up. The new manager can still name the installed dictionary thanks to the catalogue
        // kept in the preferences from the load in SetUp.
        server.clearRoutes();
        c.serve();
        makeManager(c.host);
        QWidget window;
        window.resize(700, 700);
        auto *view = new DictionaryConfigView(*manager, false, &window);
        view->resize(window.size());
        window.show();
        ASSERT_TRUE(waitLoaded(*view));

        QLabel *failure = shown<QLabel>(view, "catalogueLoadFailure");
        ASSERT_TRUE(failure) << "the page says the list could not be loaded";
        // In plain words; the request and its reason only behind Details.
        EXPECT_EQ(failure->text(), QStringLiteral("The list of downloadable dictionaries could not be loaded. "
                                                  "Check the internet connection, then retry."));
        // Only a part is compared, because the technical line may hold more than the reason, such
        // as the request.
        EXPECT_TRUE(catalogueFailureDetails(view).contains(c.reason)) << catalogueFailureDetails(view).toStdString();
        EXPECT_TRUE(inEntry<QLabel>(view, "cedict_zh_en", "installedMark"));
        EXPECT_TRUE(inEntry<QToolButton>(view, "cedict_zh_en", "deleteButton"));
        // wn_en was in the catalogue loaded by SetUp, so knowing an entry from before is not
        // enough to offer it.
        EXPECT_FALSE(shown<QWidget>(view, "entry_wn_en")) << "nothing is offered for download without the list";
        EXPECT_FALSE(shown<QWidget>(view, "entry_fr_wiki"));
        EXPECT_FALSE(shown<QLabel>(view, "noDictionariesInstalled"));
        if (c.host.isEmpty())
            saveWidgetSnapshot(&window, QStringLiteral("dictionary_settings_index_failed"));

        // The host answers again (the closed port never does).
        if (c.host.isEmpty()) {
            server.clearRoutes();
            serveIndex(good);
        }
        QPushButton *retry = shown<QPushButton>(view, "catalogueRetryButton");
        ASSERT_TRUE(retry);
        EXPECT_EQ(retry->text(), QStringLiteral("Retry"));
        // Taken right before the click, so that a difference of exactly one shows a single new
        // fetch, with no repeats.
        const int requests = server.requestCount();
        retry->click();
        // The retry has ended when its button is gone (success) or enabled again (failure). This
        // relies on the click disabling the button before it returns; otherwise the wait would end
        // at once, with nothing fetched.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                auto *again = shown<QPushButton>(view, "catalogueRetryButton");
                return !again || again->isEnabled();
            },
            5000));
        if (c.host.isEmpty()) {
            EXPECT_EQ(server.requestCount(), requests + 1) << "the retry fetches the index";
            EXPECT_FALSE(shown<QLabel>(view, "catalogueLoadFailure"));
            EXPECT_FALSE(shown<QPushButton>(view, "catalogueRetryButton"));
            EXPECT_TRUE(inEntry<QPushButton>(view, "wn_en", "downloadButton"));
            EXPECT_TRUE(inEntry<QLabel>(view, "cedict_zh_en", "installedMark"));
        } else {
            // Against the closed port the retry fails again: the same reason has to be there, and
            // the installed dictionary stays listed.
            ASSERT_TRUE(shown<QLabel>(view, "catalogueLoadFailure"));
            EXPECT_TRUE(catalogueFailureDetails(view).contains(c.reason));
            EXPECT_TRUE(inEntry<QLabel>(view, "cedict_zh_en", "installedMark"));
        }
    }
}

// A first start without network: nothing is known but that nothing is
// installed, said in the window's language.
TEST_F(DictionaryConfigViewTest, WithoutTheIndexOrAnythingInstalledThePageSaysSo)
{
    // SetUp's load filled this cache. It has to go before the manager is made, or the start would
    // not be one that knows nothing.
    preferences.remove(DictionaryManager::catalogueCacheKey);
    server.clearRoutes();
    serveIndex(nlohmann::ordered_json::array(), 500);
    makeManager();
    QWidget window;
    // Attached before the view is created inside the window, so that the page's texts are Japanese
    // from the first build on.
    AppLocalizations::attach(&window, &lookupAppLocalizations(AppLocale::parse("ja")));
    window.resize(700, 500);
    auto *view = new DictionaryConfigView(*manager, true, &window);
    view->resize(window.size());
    window.show();
    ASSERT_TRUE(waitLoaded(*view));
    ASSERT_TRUE(shown<QLabel>(view, "catalogueLoadFailure"));
    EXPECT_EQ(shown<QLabel>(view, "catalogueLoadFailure")->text(),
              QStringLiteral("ダウンロード可能な辞書の一覧を読み込めませんでした。インターネット接続を確認してから、"
                             "再試行してください。"));
    // Only the plain sentence is translated; the technical reason stays as it was reported.
    EXPECT_EQ(catalogueFailureDetails(view), QStringLiteral("Failed to fetch resource index: HTTP 500"));
    ASSERT_TRUE(shown<QLabel>(view, "noDictionariesInstalled"));
    EXPECT_EQ(shown<QLabel>(view, "noDictionariesInstalled")->text(),
              QStringLiteral("この端末にインストールされている辞書はありません。"));
    EXPECT_EQ(shown<QPushButton>(view, "catalogueRetryButton")->text(), QStringLiteral("再試行"));
    EXPECT_TRUE(shown<QLabel>(view, "dictionaryHeaderTitle")) << "the header stays above the notice";
    EXPECT_TRUE(sectionOrder(*view).isEmpty());
}

// The settings dialog is deleted after its window: the window's manager is
// gone when the catalogue answers, and the view must not reach for it.
TEST_F(DictionaryConfigViewTest, ViewOutlivingItsManagerIgnoresALateCatalogue)
{
    // A fresh manager without a call to load(), so the index is still on its way when the view is
    // built.
    makeManager();
    // Created before the event loop runs again, so the signal cannot pass unseen. The spy watches
    // the asset manager, which lives on after the dictionary manager is reset.
    QSignalSpy settled(assets.get(), &AssetManager::indexLoadSettled);
    DictionaryConfigView view(*manager, true);
    ASSERT_TRUE(view.isLoading());
    manager.reset();
    ASSERT_TRUE(settled.wait(5000));
    // The signal alone does not show that the view has handled it. A few more rounds let queued
    // calls and resumed coroutines reach the view, which is where a use of the destroyed manager
    // would happen.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // Still loading means that the late answer was dropped; a view that had taken it would have
    // left this state.
    EXPECT_TRUE(view.isLoading());
}

// The same page in the settings screen: wide in both themes, where the header is left to the
// screen, then narrow, where the page brings its own.
TEST_F(DictionaryConfigViewTest, SettingsScreenShowsItOnTheDictionaryTabInBothThemes)
{
    serveCedict();
    ASSERT_TRUE(download(find("cedict_zh_en")).finished);
    for (const bool dark : {false, true}) {
        QWidget window;
        // The theme is applied before the screen is built, so the page's widgets are created with
        // its colours.
        AppTheme::apply(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.resize(1000, 760);
        SettingsDependencies deps;
        deps.dictionaries = manager.get();
        auto *screen = new SettingsScreen(deps, false, SettingsScreen::dictionary, std::nullopt, &window);
        screen->resize(window.size());
        window.show();
        // The cast gives null for any other page, so the ASSERT also proves that the Dictionary
        // tab holds this view.
        auto *view = qobject_cast<DictionaryConfigView *>(screen->currentPage());
        ASSERT_TRUE(view);
        EXPECT_FALSE(view->showHeader());
        ASSERT_TRUE(waitLoaded(*view));
        // Lets a rebuild that is still due happen before the picture is taken.
        QTest::qWait(50);
        saveWidgetSnapshot(&window, dark ? QStringLiteral("dictionary_settings_dark")
                                         : QStringLiteral("dictionary_settings_light"));
    }

    // The narrow layout shows the page's own header.
    QWidget phone;
    phone.resize(390, 800);
    SettingsDependencies deps;
    deps.dictionaries = manager.get();
    auto *screen = new SettingsScreen(deps, true, SettingsScreen::dictionary, std::nullopt, &phone);
    screen->resize(phone.size());
    phone.show();
    auto *view = qobject_cast<DictionaryConfigView *>(screen->currentPage());
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->showHeader());
    ASSERT_TRUE(waitLoaded(*view));
    ASSERT_TRUE(view->findChild<QLabel *>("dictionaryHeaderTitle"));
    EXPECT_EQ(view->findChild<QLabel *>("dictionaryHeaderTitle")->text(), QStringLiteral("Dictionary"));
    EXPECT_EQ(view->findChild<QLabel *>("dictionaryHeaderDescription")->text(),
              QStringLiteral("Manage and download dictionaries for offline reading assistance."));
    QTest::qWait(50);
    saveWidgetSnapshot(&phone, QStringLiteral("dictionary_settings_mobile"));
}

} // namespace

// Settings closed and opened again while a download runs: the new page did
// not start it, yet shows it installed and counted when it ends.
TEST_F(DictionaryConfigViewTest, ADownloadStartedByAClosedPageEndsInstalledInTheNewOne)
{
    // The same held transfer as in the progress test: it cannot end while one page is closed and
    // the next one is loading.
    FakeResponse held;
    held.contentType = "application/octet-stream";
    const int piece = qMax<int>(1, int(cedictZip.size() / 30));
    for (int at = 0; at < cedictZip.size(); at += piece)
        held.chunks << cedictZip.mid(at, piece);
    held.gate = std::make_shared<FakeGate>();
    held.holdBeforeChunk = 10;
    const std::shared_ptr<FakeGate> gate = held.gate;
    const std::unique_ptr<FakeGate, void (*)(FakeGate *)> release(gate.get(), [](FakeGate *g) { g->open(); });
    servePackage(QStringLiteral("cedict.zip"), held);
    QWidget window;
    window.resize(900, 700);
    window.show();
    auto *first = new DictionaryConfigView(*manager, false, &window);
    first->show();
    waitUntil([&] { return !first->isLoading(); });
    DictionaryProgressNotifier *notifier = manager->getProgressNotifier("cedict_zh_en");
    inEntry<QPushButton>(first, "cedict_zh_en", "downloadButton")->click();
    waitUntil([&] {
        clock.advanceMs(400);
        // The start event at progress 0 is enough: the download only has to be known to the
        // manager before the page goes.
        return notifier->value().has_value();
    });
    // Deleting the page must not cancel the download; the notifier belongs to the manager and is
    // still read below.
    delete first;

    auto *second = new DictionaryConfigView(*manager, false, &window);
    second->show();
    waitUntil([&] { return !second->isLoading(); });
    // The gate is closed, so this page has loaded during the download and must learn of its end by
    // itself.
    EXPECT_FALSE(second->isDownloaded("cedict_zh_en"));
    gate->open();
    waitUntil([&] { return !notifier->value().has_value(); });
    // The notifier is cleared before the page has read the new state, so the page gets a wait of
    // its own, and its rebuilt entry another one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return second->isDownloaded("cedict_zh_en"); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return inEntry<QLabel>(second, "cedict_zh_en", "installedMark") != nullptr; }));
    EXPECT_FALSE(inEntry<QPushButton>(second, "cedict_zh_en", "downloadButton"));
    EXPECT_EQ(sectionLabel(*second, "chinese", "sectionCount")->text(), QStringLiteral("1 / 2 downloaded"));
}

// The same, but the package turns out to be no archive: the new page says
// the download failed, as the page that started it would have.
TEST_F(DictionaryConfigViewTest, ADownloadStartedByAClosedPageThatFailsIsToldInTheNewOne)
{
    FakeResponse held;
    held.contentType = "application/octet-stream";
    // 1920 bytes in 30 pieces of 64, of which about 640 arrive before the gate. The transfer
    // itself succeeds, so the failure comes only when the file is opened as an archive.
    const QByteArray damaged(30 * 64, 'x');
    for (int at = 0; at < damaged.size(); at += 64)
        held.chunks << damaged.mid(at, 64);
    held.gate = std::make_shared<FakeGate>();
    held.holdBeforeChunk = 10;
    const std::shared_ptr<FakeGate> gate = held.gate;
    const std::unique_ptr<FakeGate, void (*)(FakeGate *)> release(gate.get(), [](FakeGate *g) { g->open(); });
    servePackage(QStringLiteral("cedict.zip"), held);
    QWidget window;
    window.resize(900, 700);
    window.show();
    auto *first = new DictionaryConfigView(*manager, false, &window);
    first->show();
    waitUntil([&] { return !first->isLoading(); });
    DictionaryProgressNotifier *notifier = manager->getProgressNotifier("cedict_zh_en");
    inEntry<QPushButton>(first, "cedict_zh_en", "downloadButton")->click();
    waitUntil([&] {
        clock.advanceMs(400);
        return notifier->value().has_value();
    });
    delete first;

    auto *second = new DictionaryConfigView(*manager, false, &window);
    second->show();
    waitUntil([&] { return !second->isLoading(); });
    // No message yet, so a bar that shows after the gate opens must come from this download.
    EXPECT_EQ(CopyableSnackBar::current(second), nullptr);
    gate->open();
    waitUntil([&] { return !notifier->value().has_value(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return CopyableSnackBar::current(second) != nullptr; }, 5000));
    // Only the beginning is fixed; the rest is the reason given for the unreadable archive.
    EXPECT_TRUE(CopyableSnackBar::current(second)->message().startsWith(QStringLiteral("Download failed: ")))
        << CopyableSnackBar::current(second)->message().toStdString();
    EXPECT_EQ(CopyableSnackBar::current(second)->backgroundColor(), QColor::fromRgba(0xFFFF5252));
    EXPECT_TRUE(QTest::qWaitFor([&] { return inEntry<QPushButton>(second, "cedict_zh_en", "downloadButton"); }));
    EXPECT_FALSE(second->isDownloaded("cedict_zh_en"));
}
