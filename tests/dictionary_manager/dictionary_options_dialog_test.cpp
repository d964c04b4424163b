/*
 * Drives the options dialog and its helper as a user would, clicking buttons found by object name
 * and checking labels, preferences and installed state. The fixture serves a catalogue whose
 * Chinese entries cover an installable dictionary, one whose archive is not served, and one
 * without a package. Since loading, downloading and deleting are asynchronous, tests run the event
 * loop with bounded waits before they look at a row. The row formatters are checked on their own
 * first, and a second fixture compares size labels between the dialog and the settings page.
 */
#include "dictionary_manager_support.h"

#include "features/lookup/dictionary_dialogs.h"
#include "features/lookup/dictionary_options_dialog.h"
#include "features/settings/dictionary_config_view.h"
#include "shared/widgets/download_progress_row.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/scheme_colors.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"
#include "core/theme/app_theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>

using namespace dictionary_test;

namespace {

// The values sit on the unit boundaries: 1023 stays in bytes while 1024 turns to KB, 1048576 turns
// to MB, and 60 seconds turns to minutes. 5242880 is 5 x 1048576, hence 5.00MB, and 95 seconds is
// 60 + 35, hence 1m 35s.
TEST(DownloadProgressRowTest, Formatters)
{
    EXPECT_EQ(DownloadProgressRow::_formatSize(5242880), QStringLiteral("5.00MB"));
    EXPECT_EQ(DownloadProgressRow::_formatSpeed(1023), QStringLiteral("1023 B/s"));
    EXPECT_EQ(DownloadProgressRow::_formatSpeed(1024), QStringLiteral("1.0 KB/s"));
    EXPECT_EQ(DownloadProgressRow::_formatSpeed(1048576), QStringLiteral("1.0 MB/s"));
    EXPECT_EQ(DownloadProgressRow::_formatEta(std::nullopt), QStringLiteral("--"));
    EXPECT_EQ(DownloadProgressRow::_formatEta(std::chrono::seconds(7)), QStringLiteral("7s"));
    // 59.9 s reach the row as whole seconds.
    EXPECT_EQ(DownloadProgressRow::_formatEta(
                  std::chrono::duration_cast<std::chrono::seconds>(std::chrono::milliseconds(59900))),
              QStringLiteral("59s"));
    EXPECT_EQ(DownloadProgressRow::_formatEta(std::chrono::seconds(60)), QStringLiteral("1m 0s"));
    EXPECT_EQ(DownloadProgressRow::_formatEta(std::chrono::seconds(95)), QStringLiteral("1m 35s"));

    // The percentage comes from the fraction, 0.125 giving 12.5%, and the byte counts are 1 and 8
    // times 1048576.
    DownloadProgressRow downloading({0.125, 1048576, 8388608, 2048, std::chrono::seconds(95), false},
                                    DownloadProgressRow::Style::dialog);
    EXPECT_EQ(downloading.stateText(), QStringLiteral("Downloading... 12.5%"));
    EXPECT_EQ(downloading.bytesText(), QStringLiteral("1.00MB/8.00MB"));
    EXPECT_EQ(downloading.remainingText(), QStringLiteral("Remaining: 1m 35s"));
    // The last flag makes it an install: the fraction 0.9 no longer shows in the state text, and
    // the speed label is not created at all.
    DownloadProgressRow installing({0.9, 10, 10, 0, std::nullopt, true}, DownloadProgressRow::Style::dialog);
    EXPECT_EQ(installing.stateText(), QStringLiteral("Installing..."));
    EXPECT_FALSE(installing.findChild<QLabel *>(QStringLiteral("progressSpeed")));
}

// Three Chinese entries, one for each state a row can show; there are none for Japanese or Korean,
// which the tests of empty languages depend on.
class DictionaryOptionsDialogTest : public DictionaryManagerFixture
{
protected:
    void SetUp() override
    {
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        entries.push_back(entry("cedict_zh_en", "zh", "cedict.zip", "cedict", "cedict.db", true, 3 * 1048576));
        entries.push_back(entry("cedict_more", "zh", "more.zip", "more", "more.db", true, 1048576));
        // The null relative path leaves the key out, so this entry has nothing to download.
        entries.push_back(entry("zh_later", "zh", QString(), "later", "later.db", true));
        serveIndex(entries);
        makeManager();
        load();
        // No archive is registered for more.zip, so a download of cedict_more fails with HTTP 404,
        // as the snack bar test expects.
        servePackage(QStringLiteral("cedict.zip"),
                     bytes(ZipBuilder()
                               .add(QStringLiteral("cedict.db"), database(scratch(), cedictScript("dog")))
                               .build()));
        window.resize(800, 600);
        window.show();
    }

    // Polls up to 200 times, 10 ms apart, running the event loop so that a pending task can open
    // its dialog. A null answer therefore takes about two seconds, which is also how long a check
    // that no dialog appears keeps watching. Hidden dialogs are skipped, so one that was closed
    // but not yet deleted does not count.
    static DictionaryOptionsDialog *openDialog()
    {
        for (int i = 0; i < 200; ++i) {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<DictionaryOptionsDialog *>(widget); dialog && dialog->isVisible())
                    return dialog;
            QTest::qWait(10);
        }
        return nullptr;
    }

    // Rows should be looked up after this returns true; before that the list may still be loading.
    static bool waitLoaded(DictionaryOptionsDialog *dialog)
    {
        return QTest::qWaitFor([dialog] { return !dialog->isLoading(); }, 5000);
    }

    static QWidget *row(DictionaryOptionsDialog *dialog, const QString &id)
    {
        return dialog->findChild<QWidget *>(QStringLiteral("row_") + id);
    }

    // Null means that either the row or the widget in it is missing. Look widgets up again after a
    // state change instead of keeping the pointer, since buttons come and go with the row's state.
    template<typename T>
    static T *inRow(DictionaryOptionsDialog *dialog, const QString &id, const QString &name)
    {
        QWidget *slot = row(dialog, id);
        return slot ? slot->findChild<T *>(name) : nullptr;
    }

    // Goes through the manager without a dialog, so tests can start from an installed dictionary.
    void installCedict()
    {
        const DownloadRun run = download(find(QStringLiteral("cedict_zh_en")));
        ASSERT_TRUE(run.finished);
    }

    // As a member of the derived class it is destroyed before the base fixture's manager, so
    // dialogs still parented to it go while the manager they refer to is alive.
    QWidget window;
};

// The outer optional says that the task ended with an answer, the inner one whether that answer is
// a dictionary. Here the first is set and the second is empty.
TEST_F(DictionaryOptionsDialogTest, EnsureReadyWithoutEntriesAnswersNoneWithoutDialog)
{
    const auto outcome = awaitOutcome(
        DictionaryDialogs::ensureDictionaryPreferenceAndReady(&window, *manager, DetectedLanguage::japanese));
    ASSERT_TRUE(outcome.value);
    EXPECT_FALSE(*outcome.value);
    EXPECT_FALSE(openDialog());
}

TEST_F(DictionaryOptionsDialogTest, EnsureReadyWithAnInstalledPreferenceOpensIt)
{
    installCedict();
    // Lets go of whatever the install left open, so that the readiness check at the end speaks for
    // the call being tested.
    databaseService->dispose();
    preferences.setString(QStringLiteral("preferred_dict_chinese"), QStringLiteral("cedict_zh_en"));
    const auto outcome = awaitOutcome(
        DictionaryDialogs::ensureDictionaryPreferenceAndReady(&window, *manager, DetectedLanguage::chinese));
    ASSERT_TRUE(outcome.value && *outcome.value);
    EXPECT_EQ((*outcome.value)->id, QStringLiteral("cedict_zh_en"));
    EXPECT_TRUE(databaseService->isDictionaryReady());
}

TEST_F(DictionaryOptionsDialogTest, EnsureReadyDownloadsInTheDialogThenAnswers)
{
    preferences.setString(QStringLiteral("preferred_dict_chinese"), QStringLiteral("cedict_zh_en"));
    // The task is kept rather than awaited at once: it stays suspended until its dialog is done,
    // and the test has to work that dialog in the meantime.
    QCoro::Task<std::optional<AppDictionary>> task =
        DictionaryDialogs::ensureDictionaryPreferenceAndReady(&window, *manager, DetectedLanguage::chinese);
    DictionaryOptionsDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->closeWhenReady());
    ASSERT_TRUE(waitLoaded(dialog));
    auto *downloadButton = inRow<QToolButton>(dialog, QStringLiteral("cedict_zh_en"), QStringLiteral("downloadButton"));
    ASSERT_TRUE(downloadButton);
    // The click just starts the download; awaiting the task below runs the event loop until the
    // dialog has closed itself and the answer is in.
    downloadButton->click();
    const auto outcome = awaitOutcome(std::move(task));
    ASSERT_TRUE(outcome.value && *outcome.value);
    EXPECT_EQ((*outcome.value)->id, QStringLiteral("cedict_zh_en"));
    EXPECT_TRUE(databaseService->isDictionaryReady());
    EXPECT_FALSE(openDialog());
}

// Closing the dialog is an ordinary answer, not an error: the task still gives a value, and that
// value holds no dictionary. The test does not wait for the list, so closing must also work while
// it is loading.
TEST_F(DictionaryOptionsDialogTest, EnsureReadyClosedAnswersNone)
{
    QCoro::Task<std::optional<AppDictionary>> task =
        DictionaryDialogs::ensureDictionaryPreferenceAndReady(&window, *manager, DetectedLanguage::chinese);
    DictionaryOptionsDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    dialog->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
    const auto outcome = awaitOutcome(std::move(task));
    ASSERT_TRUE(outcome.value);
    EXPECT_FALSE(*outcome.value);
}

// Korean has no entry in the catalogue, so the dialog shows its placeholder in place of rows.
TEST_F(DictionaryOptionsDialogTest, PlaceholderWithoutDictionaries)
{
    DictionaryOptionsDialog dialog(*manager, DetectedLanguage::korean, false, &window);
    dialog.show();
    ASSERT_TRUE(waitLoaded(&dialog));
    ASSERT_TRUE(dialog.findChild<QWidget *>(QStringLiteral("placeholder")));
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("placeholderText"))->text(),
              QStringLiteral("Offline dictionary for Korean is not configured yet. It will be released in a future "
                             "version."));
}

// The "enabled" box of an installed dictionary, ticked, carries a tick that
// stands out (3:1, the rule for the parts of a control) from the box's fill,
// in every theme; a filled square says nothing of its state.
TEST_F(DictionaryOptionsDialogTest, TheEnabledBoxShowsItsTickInEveryTheme)
{
    installCedict();
    for (const AppThemeData &theme : {AppTheme::light(), AppTheme::dark(), AppTheme::trueDarkRed()}) {
        SCOPED_TRACE(theme.colorScheme.surface.name().toStdString());
        AppTheme::apply(&window, theme);
        DictionaryOptionsDialog dialog(*manager, DetectedLanguage::chinese, false, &window);
        dialog.show();
        ASSERT_TRUE(waitLoaded(&dialog));
        QCheckBox *box = inRow<QCheckBox>(&dialog, QStringLiteral("cedict_zh_en"), QStringLiteral("enabledCheckBox"));
        ASSERT_TRUE(box);
        ASSERT_TRUE(box->isChecked());
        // The option is filled in by hand to ask the style where it draws the indicator, so that
        // the box's text stays out of the pixel count.
        QStyleOptionButton option;
        option.initFrom(box);
        option.state |= QStyle::State_On;
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        // One fixed opaque format makes equal colours equal keys in the table below.
        const QImage shot = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The fill is the box's commonest colour; the tick, its pixels
        // furthest from it.
        QHash<QRgb, int> colours;
        // Two pixels are cut from each side to leave the border out, so a 16 pixel indicator is
        // sampled over 12 x 12. The intersection keeps the reads within the image.
        const QRect inside = indicator.adjusted(2, 2, -2, -2) & shot.rect();
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                ++colours[shot.pixel(x, y)];
        ASSERT_FALSE(colours.isEmpty());
        // Starts from an arbitrary colour and moves to any with a higher count, ending on the
        // commonest.
        QRgb fill = colours.constBegin().key();
        for (auto it = colours.constBegin(); it != colours.constEnd(); ++it)
            if (it.value() > colours.value(fill))
                fill = it.key();
        // Counts pixels, not distinct colours, so a tick blurred into several shades still adds
        // up. The fill has a contrast of 1 with itself and cannot count, so a plain filled square
        // gives 0 and fails the minimum of 6.
        int marked = 0;
        for (auto it = colours.constBegin(); it != colours.constEnd(); ++it)
            if (SchemeColors::contrastRatio(QColor(it.key()), QColor(fill)) >= 3.0)
                marked += it.value();
        EXPECT_GE(marked, 6) << "fill " << QColor(fill).name().toStdString();
        // The surface colour tells the snapshots of the themes apart; mid(1) drops the leading #
        // from its name.
        saveWidgetSnapshot(&dialog, QStringLiteral("dictionary-options-enabled-") + theme.colorScheme.surface.name().mid(1));
        dialog.close();
    }
}

// One dialog is taken through the states in sequence, and the order matters: the deletion at the
// end needs the dictionary installed at the start, and the progress check must be cleared before
// the real download is clicked.
TEST_F(DictionaryOptionsDialogTest, RowsFollowStateAndProgress)
{
    installCedict();
    DictionaryOptionsDialog dialog(*manager, DetectedLanguage::chinese, false, &window);
    dialog.show();
    ASSERT_TRUE(waitLoaded(&dialog));
    const QString cedict = QStringLiteral("cedict_zh_en");
    const QString more = QStringLiteral("cedict_more");
    const QString later = QStringLiteral("zh_later");

    // Installed: checkbox and delete; available: download; neither: the notice.
    EXPECT_TRUE(inRow<QCheckBox>(&dialog, cedict, QStringLiteral("enabledCheckBox")));
    EXPECT_TRUE(inRow<QToolButton>(&dialog, cedict, QStringLiteral("deleteButton")));
    EXPECT_FALSE(inRow<QCheckBox>(&dialog, more, QStringLiteral("enabledCheckBox")));
    EXPECT_TRUE(inRow<QToolButton>(&dialog, more, QStringLiteral("downloadButton")));
    EXPECT_FALSE(inRow<QLabel>(&dialog, more, QStringLiteral("notAvailable")));
    EXPECT_TRUE(inRow<QLabel>(&dialog, later, QStringLiteral("notAvailable")));
    EXPECT_FALSE(inRow<QToolButton>(&dialog, later, QStringLiteral("downloadButton")));
    // The catalogue gives 3 x 1048576 bytes for the download and three times that installed.
    EXPECT_EQ(inRow<QLabel>(&dialog, cedict, QStringLiteral("sizes"))->text(),
              QStringLiteral("Download: 3.0 MB  |  Installed: 9.0 MB"));

    // A download started elsewhere: spinner and progress, no button.
    manager->getProgressNotifier(more)->setValue(
        DownloadProgressInfo{0.4, 524288, 1048576, 65536, std::chrono::seconds(8), false});
    // Lets the event loop run so that the row can follow the notifier before it is read.
    QTest::qWait(20);
    EXPECT_FALSE(inRow<QToolButton>(&dialog, more, QStringLiteral("downloadButton")));
    EXPECT_TRUE(inRow<QWidget>(&dialog, more, QStringLiteral("rowSpinner")));
    ASSERT_TRUE(inRow<QLabel>(&dialog, more, QStringLiteral("progressState")));
    // The bytes set above are half of the total, yet 40.0% is expected: the text follows the
    // fraction of 0.4, not the ratio of the byte counts.
    EXPECT_EQ(inRow<QLabel>(&dialog, more, QStringLiteral("progressState"))->text(),
              QStringLiteral("Downloading... 40.0%"));
    // An empty value means no download is running; since nothing was installed, the row must offer
    // the download again.
    manager->getProgressNotifier(more)->setValue(std::nullopt);
    QTest::qWait(20);
    EXPECT_TRUE(inRow<QToolButton>(&dialog, more, QStringLiteral("downloadButton")));

    // The toggle writes the flag.
    inRow<QCheckBox>(&dialog, cedict, QStringLiteral("enabledCheckBox"))->click();
    // The box starts ticked for an installed dictionary, so one click has to store false.
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return preferences.getBool(QStringLiteral("dict_enabled_cedict_zh_en")) == false; }, 2000));

    // A failed download: the snack bar, and the button is back.
    inRow<QToolButton>(&dialog, more, QStringLiteral("downloadButton"))->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return CopyableSnackBar::current(&dialog) != nullptr; }, 5000));
    ASSERT_TRUE(CopyableSnackBar::current(&dialog));
    EXPECT_EQ(CopyableSnackBar::current(&dialog)->message(),
              QStringLiteral("Download failed: Failed to download dictionary: HTTP 404"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return inRow<QToolButton>(&dialog, more, QStringLiteral("downloadButton")); },
                                2000));

    // Delete: "Cancel" keeps it, "Delete" removes it.
    bool answer = false;
    int asked = 0;
    // Takes the place of the real question. The answer is captured by reference, so the same
    // function can refuse the first click and accept the second, and the counter shows that each
    // click asked once.
    dialog.confirmDelete = [&](const AppDictionary &) -> QCoro::Task<bool> {
        ++asked;
        co_return answer;
    };
    inRow<QToolButton>(&dialog, cedict, QStringLiteral("deleteButton"))->click();
    // A refusal changes nothing that could be waited for, so a fixed pause gives a wrong deletion
    // time to happen.
    QTest::qWait(50);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(downloaded(find(cedict)));
    answer = true;
    inRow<QToolButton>(&dialog, cedict, QStringLiteral("deleteButton"))->click();
    // The return of the download button shows that the row has followed the deletion; the manager
    // is then asked separately whether the dictionary is gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return inRow<QToolButton>(&dialog, cedict, QStringLiteral("downloadButton")); },
                                2000));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(downloaded(find(cedict)));
}

// The dialog closed and opened again while its download runs: the new
// dialog did not start it, yet shows it installed when it ends, not the
// Download button it read at opening.
TEST_F(DictionaryOptionsDialogTest, ADownloadStartedByAClosedDialogEndsInstalledInTheNewOne)
{
    const QByteArray zip = ZipBuilder().add(QStringLiteral("cedict.db"), database(scratch(), cedictScript("dog"))).build();
    FakeResponse held;
    held.contentType = "application/octet-stream";
    // Splits the archive into about thirty pieces, so that holding at chunk 10 stops it roughly a
    // third of the way: 3000 bytes give pieces of 100. The minimum of 1 keeps the loop moving for
    // a tiny archive.
    const int piece = qMax<int>(1, int(zip.size() / 30));
    for (int at = 0; at < zip.size(); at += piece)
        held.chunks << zip.mid(at, piece);
    held.gate = std::make_shared<FakeGate>();
    held.holdBeforeChunk = 10;
    const std::shared_ptr<FakeGate> gate = held.gate;
    // Whatever happens below, the server's thread is let go.
    const std::unique_ptr<FakeGate, void (*)(FakeGate *)> release(gate.get(), [](FakeGate *g) { g->open(); });
    servePackage(QStringLiteral("cedict.zip"), held);
    const QString cedict = QStringLiteral("cedict_zh_en");
    // Comes from the manager, not from a dialog, so it can still be read after the first dialog is
    // deleted.
    DictionaryProgressNotifier *notifier = manager->getProgressNotifier(cedict);

    auto *first = new DictionaryOptionsDialog(*manager, DetectedLanguage::chinese, false, &window);
    first->show();
    ASSERT_TRUE(waitLoaded(first));
    ASSERT_TRUE(inRow<QToolButton>(first, cedict, QStringLiteral("downloadButton")));
    inRow<QToolButton>(first, cedict, QStringLiteral("downloadButton"))->click();
    // The manager takes its time from the fake clock, so each poll moves it on by 400 ms. A value
    // in the notifier shows that the download is under way.
    waitUntil([&] {
        clock.advanceMs(400);
        return notifier->value().has_value();
    });
    // Deleted outright while the archive is held back, so the download has to go on without the
    // dialog that started it.
    delete first;

    auto *second = new DictionaryOptionsDialog(*manager, DetectedLanguage::chinese, false, &window);
    second->show();
    ASSERT_TRUE(waitLoaded(second));
    // The spinner must be seen before the gate opens. Otherwise the download could end before the
    // second dialog read its state, and the change from running to installed would go untested.
    waitUntil([&] { return inRow<QWidget>(second, cedict, QStringLiteral("rowSpinner")) != nullptr; });
    gate->open();
    // The notifier empties when the download ends. The manager is asked next, so that a failure
    // after this point lies with the row and not with the install.
    waitUntil([&] { return !notifier->value().has_value(); });
    ASSERT_TRUE(downloaded(find(cedict)));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return inRow<QCheckBox>(second, cedict, QStringLiteral("enabledCheckBox")) != nullptr; }, 5000))
        << "the row is back at Download";
    EXPECT_FALSE(inRow<QToolButton>(second, cedict, QStringLiteral("downloadButton")));
    EXPECT_TRUE(inRow<QToolButton>(second, cedict, QStringLiteral("deleteButton")));
    delete second;
}

// Dictionaries of a few kilobytes show their sizes in kilobytes, in the
// options dialog and on the settings page alike: both read "0.0 MB".
class DictionarySizesTest : public DictionaryManagerFixture
{
protected:
    // No archives are served, because the size labels come from the catalogue alone and nothing is
    // downloaded here.
    void SetUp() override
    {
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        for (const auto &c : kCases)
            entries.push_back(entry(QString::fromLatin1(c.id), "en", QString::fromLatin1(c.id) + QStringLiteral(".zip"),
                                    QString::fromLatin1(c.id), QString::fromLatin1(c.id) + QStringLiteral(".db"), true,
                                    c.downloadBytes));
        serveIndex(entries);
        makeManager();
        load();
    }

    // The catalogue's installed size is three times the download here.
    static constexpr struct
    {
        const char *id;
        qint64 downloadBytes;
        // The label expected in both places. Sizes below a megabyte have no decimals and larger
        // ones have one: 11 x 1024 bytes read 11 KB and, tripled, 33 KB, while 2 x 1048576 +
        // 524288 read 2.5 MB and 7.5 MB.
        const char *text;
    } kCases[] = {
        {"en_tiny", 300, "Download: 300 B  |  Installed: 900 B"},
        {"en_small", 11 * 1024, "Download: 11 KB  |  Installed: 33 KB"},
        {"en_kilo", 200 * 1024, "Download: 200 KB  |  Installed: 600 KB"},
        {"en_mega", 2 * 1048576 + 524288, "Download: 2.5 MB  |  Installed: 7.5 MB"},
    };
};

TEST_F(DictionarySizesTest, SizesUnderAMegabyteShowInKilobytes)
{
    // Declared before the dialog so that it is destroyed after it; a parent destroyed first would
    // try to delete a child that lives on the stack.
    QWidget window;
    window.resize(800, 600);
    window.show();
    DictionaryOptionsDialog dialog(*manager, DetectedLanguage::english, false, &window);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isLoading(); }, 5000));
    DictionaryConfigView view(*manager, false);
    view.resize(640, 900);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isLoading(); }, 5000));
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.id);
        // The dialog names its rows row_ plus the id and the settings page entry_ plus the id, but
        // the label inside is called sizes in both, so one expected text serves for the two.
        QWidget *row = dialog.findChild<QWidget *>(QStringLiteral("row_") + QString::fromLatin1(c.id));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("sizes"))->text(), QString::fromLatin1(c.text));
        QWidget *entryWidget = view.findChild<QWidget *>(QStringLiteral("entry_") + QString::fromLatin1(c.id));
        ASSERT_TRUE(entryWidget);
        EXPECT_EQ(entryWidget->findChild<QLabel *>(QStringLiteral("sizes"))->text(), QString::fromLatin1(c.text));
    }
}

} // namespace
