/*
 * Exercises the window and start-up side of the app: frame geometry, the two-step close of a
 * reader window, method calls between a host and its app side, teardown order, file delivery and
 * the single-instance socket. Most calls travel over pairs of MethodChannel ends and finish
 * asynchronously, so the tests either await the returned task or poll with qWaitFor, which keeps
 * the event loop running. Close delays run on a fake clock that moves only when a test advances
 * it. The socket tests use real folders, permissions and local sockets, with a worker thread
 * playing the second launch.
 */
#include "app/window_context.h"
#include "platform/method_channel.h"
#include "platform/preferences_store.h"
#include "shell/app_delegate.h"
#include "shell/main_host_window.h"
#include "shell/single_instance_guard.h"
#include "shell/sub_host_window.h"
#include "shell/sub_window_close_delegate.h"
#include "shell/window_control_handlers.h"
#include "support/fake_timer_source.h"
#include "support/temp_documents.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs a nested event loop until the task is done, so queued calls and timers of this thread are
// still served while a test waits.
template <class T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

TEST(MainWindowFrameTest, EightyPercentBetweenTheLimitsCentredInTheAvailableArea)
{
    struct Case
    {
        QRect available;
        QSize size;
    };
    // Worked through: 80% of 1440 x 875 is 1152 x 700 and is kept. 2560 x 1415 would give 2048 x
    // 1132 and is held to the upper limit of 1600 x 1000. 775 high would give 620 and is raised to
    // the lower limit of 640. On 800 x 600 the lower limit of 960 x 640 does not fit, so the
    // available area wins.
    const Case cases[] = {
        {QRect(0, 25, 1440, 875), QSize(1152, 700)},
        {QRect(0, 25, 2560, 1415), QSize(1600, 1000)},
        {QRect(0, 25, 1280, 775), QSize(1024, 640)},
        {QRect(0, 0, 800, 600), QSize(800, 600)},
        {QRect(100, 50, 1000, 700), QSize(960, 640)},
    };
    for (const Case &c : cases) {
        const QRect frame = MainHostWindow::mainWindowFrame(c.available, QRect(1, 2, 3, 4));
        SCOPED_TRACE(c.size.width());
        // QRect::right() is left + width - 1, and an odd remainder cannot be halved: 875 - 700
        // leaves 175, so one gap is 87 and the other 88.
        EXPECT_EQ(frame.size(), c.size);
        // Centred: equal gaps on both sides (to the pixel).
        EXPECT_LE(std::abs((frame.left() - c.available.left()) - (c.available.right() - frame.right())), 1);
        EXPECT_LE(std::abs((frame.top() - c.available.top()) - (c.available.bottom() - frame.bottom())), 1);
    }
    // Without a screen the current frame stays.
    EXPECT_EQ(MainHostWindow::mainWindowFrame(std::nullopt, QRect(1, 2, 3, 4)), QRect(1, 2, 3, 4));
}

TEST(SubWindowFrameTest, InsetBy40UnlessTheMainWindowIsFullScreen)
{
    const QRect main(100, 50, 1200, 800);
    // Each edge moves in by 40, so the position grows by 40 and the size shrinks by 80: 1200 x 800
    // becomes 1120 x 720.
    EXPECT_EQ(SubHostWindow::frameFor(main, false), QRect(140, 90, 1120, 720));
    EXPECT_EQ(SubHostWindow::frameFor(main, true), main);
}

// A reader window whose app side counts "windowWillClose"; its deferred
// close waits for the test's clock.
struct ReaderWindow
{
    // Declared before the timer source, which keeps a reference to it; members are built in this
    // order and destroyed in reverse.
    FakeClock clock;
    FakeTimerSource timers{clock};
    // A QPointer because the window deletes itself after closing. It then reads as null, and the
    // delete in the destructor does nothing.
    QPointer<SubHostWindow> window = new SubHostWindow;
    int willClose = 0;

    ReaderWindow()
    {
        // Has to be in place before the first close request, so that the delay is measured on the
        // fake clock and not in real time.
        window->closeDelegate()->setTimerSource(&timers);
        window->appWindowControlChannel()->setMethodCallHandler([this](MethodCall call) -> QCoro::Task<MethodResult> {
            if (call.method == "windowWillClose")
                ++willClose;
            co_return MethodResult::success();
        });
        window->show();
    }
    // The destructor body runs before the members go, so the window is gone before the timer
    // source its close delegate uses.
    ~ReaderWindow() { delete window.data(); }
};

TEST(CloseHandshakeTest, FirstCloseIsHeldBackAndTheAppSideHearsOfItOnce)
{
    ReaderWindow reader;
    EXPECT_FALSE(reader.window->close());
    EXPECT_TRUE(reader.window->isVisible());
    EXPECT_TRUE(reader.window->closeDelegate()->isClosing());
    // Shown until the delay is over, then closed without asking again.
    reader.clock.advanceMs(SubWindowCloseDelegate::closeDelayMs - 1);
    // The fake clock stands 1 ms short of the delay; these 20 ms of real time only let the event
    // loop run, so a close that came too early would show.
    QTest::qWait(20);
    ASSERT_TRUE(reader.window);
    EXPECT_TRUE(reader.window->isVisible());
    reader.clock.advanceMs(1);
    // The window may be deleted between two polls, so the pointer is tested before it is asked for
    // its visibility.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reader.window || !reader.window->isVisible(); }, 2000));
    EXPECT_EQ(reader.willClose, 1);
    // Gone for good after the close.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader.window.isNull(); }, 2000));
}

TEST(CloseHandshakeTest, ASecondRequestClosesAtOnce)
{
    ReaderWindow reader;
    EXPECT_FALSE(reader.window->close());
    QTest::qWait(20);
    EXPECT_TRUE(reader.window->close());
    // The window can still be read here because its deletion is deferred to the event loop and
    // does not happen inside close().
    EXPECT_FALSE(reader.window->isVisible());
    // The deferred close of the first request comes to nothing.
    reader.clock.advanceMs(SubWindowCloseDelegate::closeDelayMs);
    QTest::qWait(20);
    EXPECT_EQ(reader.willClose, 1);
}

TEST(CloseHandshakeTest, CloseWindowFromTheAppSideRunsTheHandshake)
{
    ReaderWindow reader;
    MethodChannel *app = reader.window->appWindowControlChannel();
    // Calls from the app end are answered by the host end. Success means that the request was
    // taken, not that the window has closed.
    const MethodResult result = await(app->invokeMethod("closeWindow"));
    EXPECT_TRUE(result.isSuccess());
    EXPECT_TRUE(reader.window->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.willClose == 1; }, 1000));
    // The app side hears of it first; the window closes after the delay.
    reader.clock.advanceMs(SubWindowCloseDelegate::closeDelayMs - 1);
    QTest::qWait(20);
    ASSERT_TRUE(reader.window);
    EXPECT_TRUE(reader.window->isVisible());
    reader.clock.advanceMs(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reader.window || !reader.window->isVisible(); }, 2000));
}

TEST(WindowControlTest, SetWindowTitleChecksTheWindowThenTheArgument)
{
    struct Case
    {
        const char *name;
        QVariant argument;
        QString code;
    };
    // An empty code marks the case that must succeed. The others fail alike whether the argument
    // is no map, the map lacks the title, or the title is not a string.
    const Case cases[] = {
        {"bare string", QVariant(QStringLiteral("Title")), "INVALID_ARGUMENTS"},
        {"number title", QVariantMap{{"title", 5}}, "INVALID_ARGUMENTS"},
        {"no title", QVariantMap{{"name", "x"}}, "INVALID_ARGUMENTS"},
        {"good", QVariantMap{{"title", "Moby Dick"}}, QString()},
    };
    auto window = std::make_unique<QWidget>();
    for (const bool reader : {false, true}) {
        const auto handler = reader ? WindowControlHandlers::readerWindowHandler(window.get())
                                    : WindowControlHandlers::mainWindowHandler(window.get());
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const MethodResult result = await(handler(MethodCall{"setWindowTitle", c.argument}));
            if (c.code.isEmpty()) {
                EXPECT_TRUE(result.isSuccess());
                EXPECT_EQ(window->windowTitle(), "Moby Dick");
            } else {
                EXPECT_EQ(result.errorCode, c.code);
                EXPECT_EQ(result.errorMessage, "Arguments must contain title");
            }
        }
    }
    const auto mainHandler = WindowControlHandlers::mainWindowHandler(window.get());
    // Only the reader's handler knows closeWindow; the main window's reports it as not
    // implemented, like an unknown method.
    EXPECT_TRUE(await(mainHandler(MethodCall{"closeWindow", {}})).isNotImplemented());
    EXPECT_TRUE(await(mainHandler(MethodCall{"maximize", {}})).isNotImplemented());

    window.reset();
    const auto gone = WindowControlHandlers::readerWindowHandler(nullptr);
    // The argument is wrong as well, a bare string and no map, so the error code shows which check
    // comes first.
    const MethodResult bad = await(gone(MethodCall{"setWindowTitle", QVariant(QStringLiteral("x"))}));
    EXPECT_EQ(bad.errorCode, "NO_WINDOW");
    EXPECT_EQ(bad.errorMessage, "Window not found");
    EXPECT_EQ(await(gone(MethodCall{"closeWindow", {}})).errorCode, "NO_WINDOW");
}

// A window's app side holds the channel ends its host handed it, and its
// root lets go of them (clears its handlers) as it goes: the host deletes
// its context before those ends, whichever way the window goes away.
TEST(HostWindowTest, TheContextGoesBeforeTheChannelEndsItWasHanded)
{
    TempDocuments docs;
    QTemporaryDir dir;
    PreferencesStore preferences(dir.filePath(QStringLiteral("prefs.ini")));
    struct Case
    {
        const char *name;
        std::function<QWidget *()> makeHost; // with its context set
    };
    // QPointers turn null when their object is destroyed, which lets the test observe the teardown
    // without owning anything.
    QPointer<WindowContext> context;
    std::vector<QPointer<MethodChannel>> ends;
    const Case cases[] = {
        {"main window",
         [&]() -> QWidget * {
             auto *host = new MainHostWindow(preferences);
             const WindowChannels channels{host->appFileOpenChannel(), host->appWindowControlChannel(),
                                           host->appVisionOcrChannel()};
             context = new WindowContext({}, nullptr, host, channels, host);
             host->setContext(context);
             ends = {channels.fileOpen, channels.windowControl, channels.visionOcr};
             return host;
         }},
        {"reader window",
         [&]() -> QWidget * {
             auto *host = new SubHostWindow;
             // A reader window has no file-open channel, so that slot is null and only two ends
             // are watched.
             const WindowChannels channels{nullptr, host->appWindowControlChannel(), host->appVisionOcrChannel()};
             context = new WindowContext({QStringLiteral("standalone_reader"), QStringLiteral("{}")}, nullptr, host,
                                         channels, host);
             host->setContext(context);
             ends = {channels.windowControl, channels.visionOcr};
             return host;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget *host = c.makeHost();
        int endsAtContextEnd = 0;
        // Fires while the context is being destroyed, inside the delete below, and counts the ends
        // still alive at that moment. The main window must reach 3 and the reader window 2; an end
        // deleted earlier would already read as null and lower the count.
        QObject::connect(context, &QObject::destroyed, [&] {
            for (const QPointer<MethodChannel> &end : ends)
                endsAtContextEnd += !end.isNull();
        });
        delete host;
        EXPECT_TRUE(context.isNull());
        EXPECT_EQ(endsAtContextEnd, int(ends.size()));
    }
}

TEST(FileDeliveryTest, FilesWaitUntilTheAppSideAsksThenArriveAsOpenFile)
{
    TempDocuments docs;
    AppDelegate delegate;
    MethodChannel host("quorvel/file_open");
    MethodChannel app("quorvel/file_open");
    MethodChannel::link(host, app);
    // The host end answers getInitialFiles from the delegate's queue, while the app end below
    // records each openFile pushed to it.
    host.setMethodCallHandler([&](MethodCall call) { return delegate.handleFileOpenCall(call); });
    QStringList opened;
    app.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<MethodResult> {
        if (call.method == "openFile")
            opened << call.arguments.toString();
        co_return MethodResult::success();
    });

    delegate.deliverOpenedFile("/books/one.epub");
    delegate.deliverOpenedFile("/books/two.pdf");
    // Without the channel a file is kept, even after the app side asked.
    MethodResult first = await(app.invokeMethod("getInitialFiles"));
    EXPECT_EQ(first.value.toStringList(), (QStringList{"/books/one.epub", "/books/two.pdf"}));
    EXPECT_TRUE(delegate.isAppSideReady());
    delegate.deliverOpenedFile("/books/three.epub");
    EXPECT_EQ(delegate.pendingFiles(), QStringList{"/books/three.epub"});

    delegate.setFileOpenChannel(&host);
    // Only the third file comes back, since the first request emptied the queue.
    EXPECT_EQ(await(app.invokeMethod("getInitialFiles")).value.toStringList(), QStringList{"/books/three.epub"});
    // The app side has asked and the channel is set, so this file skips the queue and is sent as a
    // call, which arrives later through the event loop.
    delegate.deliverOpenedFile("/books/four.epub");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 1000));
    EXPECT_EQ(opened, QStringList{"/books/four.epub"});
    EXPECT_TRUE(delegate.pendingFiles().isEmpty());
    EXPECT_TRUE(await(app.invokeMethod("somethingElse")).isNotImplemented());
}

TEST(SingleInstanceGuardTest, ASecondLaunchHandsItsFilesToTheRunningOne)
{
    // The process id keeps test runs going on at the same time from sharing one socket name.
    const QString name = QStringLiteral("quorvel-test-%1").arg(QCoreApplication::applicationPid());
    SingleInstanceGuard running(name);
    ASSERT_TRUE(running.listen());
    QSignalSpy received(&running, &SingleInstanceGuard::filesReceived);

    // An empty list is handed over too: a second launch without files must still reach the running
    // one. The space in the second path checks that paths are not split.
    for (const QStringList &paths : {QStringList{"/books/a.epub", "/books/b c.pdf"}, QStringList{}}) {
        // handOver blocks until it is answered, and the running guard answers from this thread's
        // event loop, so the second launch needs a thread of its own. It builds its guard there,
        // and takes copies of the name and paths.
        QFuture<bool> handed = QtConcurrent::run([name, paths] {
            SingleInstanceGuard second(name);
            return second.handOver(paths);
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return handed.isFinished(); }, 5000));
        EXPECT_TRUE(handed.result());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 2000));
        // Taking the entry out leaves the spy empty, so the wait in the next round cannot be met
        // by an old signal.
        EXPECT_EQ(received.takeFirst().at(0).toStringList(), paths);
    }
    // Nobody listening: the launch goes on by itself.
    SingleInstanceGuard lonely(name + "-none");
    EXPECT_FALSE(lonely.handOver({"/x.epub"}, 200));
}

// The socket's folder must be this user's alone, or another local user
// could take the name first and receive (or block) the hand-over.
TEST(SingleInstanceGuardTest, TheSocketLivesOnlyInAFolderOfTheUsersOwn)
{
    // Must match the name serverNameIn builds from the user id, as the cases place their folders
    // and files under it.
    const QString name = QStringLiteral("quorvel-%1").arg(::getuid());
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ASSERT_TRUE(SingleInstanceGuard::isPrivateFolder(runtime.path()));

    struct Case
    {
        const char *name;
        bool privateRuntime;        // else no runtime folder at all
        // Null leaves nothing at that path, so serverNameIn has to create the folder itself.
        std::function<void(const QString &folder)> prepare; // the folder under the temporary one
        bool expectInRuntime;
        // With both expectations false, no socket name may be returned at all.
        bool expectInTemp;
    };
    // The mode is set separately because mkpath leaves permissions to the umask.
    const auto chmodTo = [](mode_t mode) {
        return [mode](const QString &folder) {
            QDir().mkpath(folder);
            ::chmod(QFile::encodeName(folder).constData(), mode);
        };
    };
    const Case cases[] = {
        {"private runtime folder", true, nullptr, true, false},
        {"no runtime folder: one of our own is made", false, nullptr, false, true},
        {"our own folder from an earlier run", false, chmodTo(0700), false, true},
        {"a folder others may enter", false, chmodTo(0755), false, false},
        {"a folder others may write", false, chmodTo(0777), false, false},
        {"a link to a private folder",
         false,
         [](const QString &folder) {
             // The target is private and would pass if the link were followed, so a refusal shows
             // that the link itself is examined.
             QDir().mkpath(folder + "-target");
             ::chmod(QFile::encodeName(folder + "-target").constData(), 0700);
             QFile::link(folder + "-target", folder);
         },
         false, false},
        {"a file in its place", false,
         [](const QString &folder) {
             QFile file(folder);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that nothing prepared for one is found by the next.
        QTemporaryDir temp;
        const QString folder = QDir(temp.path()).filePath(name);
        if (c.prepare)
            c.prepare(folder);
        const std::optional<QString> socket =
            SingleInstanceGuard::serverNameIn(c.privateRuntime ? runtime.path() : QString(), temp.path());
        if (c.expectInRuntime) {
            // In the runtime folder the socket itself carries the name; under the temporary folder
            // the name is a folder of its own and the socket inside is called instance.
            EXPECT_EQ(socket, QDir(runtime.path()).filePath(name));
        } else if (c.expectInTemp) {
            EXPECT_EQ(socket, QDir(folder).filePath("instance"));
            EXPECT_TRUE(SingleInstanceGuard::isPrivateFolder(folder));
        } else {
            EXPECT_EQ(socket, std::nullopt);
        }
    }

    // A runtime folder others may enter is passed over for our own folder.
    QTemporaryDir temp;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0755);
    // The runtime folder is opened up only after the loop, because the first case needs it
    // private.
    EXPECT_EQ(SingleInstanceGuard::serverNameIn(runtime.path(), temp.path()),
              QDir(temp.path()).filePath(name + "/instance"));
    // Another user's folder (only root can make one here).
    if (::getuid() == 0) {
        const QString theirs = QDir(temp.path()).filePath("other");
        QDir().mkpath(theirs + "/" + name);
        ::chmod(QFile::encodeName(theirs + "/" + name).constData(), 0700);
        // The mode is 0700, as in the accepted case, so only the owner can be the reason for the
        // refusal.
        ASSERT_EQ(::chown(QFile::encodeName(theirs + "/" + name).constData(), 65534, 65534), 0);
        EXPECT_EQ(SingleInstanceGuard::serverNameIn(QString(), theirs), std::nullopt);
    }
}

TEST(SingleInstanceGuardTest, ARequestLineThatNeverEndsIsCutOff)
{
    QTemporaryDir folder;
    const QString name = QDir(folder.path()).filePath("instance");
    SingleInstanceGuard running(name);
    ASSERT_TRUE(running.listen());
    QSignalSpy received(&running, &SingleInstanceGuard::filesReceived);

    QLocalSocket peer;
    peer.connectToServer(name);
    ASSERT_TRUE(peer.waitForConnected(2000));
    // Contains no line end, so the request is never complete, however many chunks are sent.
    const QByteArray chunk(64 * 1024, '[');
    qint64 sent = 0;
    // Writes until the guard hangs up; it must before much more than the cap.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (peer.state() != QLocalSocket::ConnectedState)
                return true;
            // Waiting for the backlog to fall below one chunk keeps the peer from buffering
            // everything at once. The limit of four times the cap ends the sending if the guard
            // never hangs up, and the wait then times out.
            if (peer.bytesToWrite() < chunk.size() && sent < 4 * SingleInstanceGuard::kMaxRequestBytes) {
                peer.write(chunk);
                sent += chunk.size();
            }
            return false;
        },
        10000));
    // Counts bytes given to write(), not bytes received. Passing the cap shows that the guard did
    // not hang up on a request of permitted size.
    EXPECT_GT(sent, SingleInstanceGuard::kMaxRequestBytes);
    EXPECT_TRUE(received.isEmpty());

    // The guard still serves the next launch.
    QFuture<bool> handed = QtConcurrent::run([name] { return SingleInstanceGuard(name).handOver({"/books/a.epub"}); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return handed.isFinished(); }, 5000));
    EXPECT_TRUE(handed.result());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 2000));
}

} // namespace
