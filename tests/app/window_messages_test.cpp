#include "services/desktop_reader_windows.h"
#include "app/window_context.h"
#include "features/book_library/presentation/handle_open_book.h"
#include "features/books/book_service.h"
#include "services/ai_config_manager.h"
#include "support/temp_documents.h"
#include "support/fixture_books.h"
#include "test_windows.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

ReaderWindowArguments bookArguments(const QString &uuid)
{
    ReaderWindowArguments arguments;
    arguments.bookUuid = uuid;
    arguments.filePath = QStringLiteral("/nowhere/%1.epub").arg(uuid);
    arguments.format = QStringLiteral("epub");
    arguments.title = uuid;
    return arguments;
}

// Runs the event loop until the task has finished.
template <class T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

class WindowMessagesTest : public ::testing::Test
{
protected:
    TempDocuments docs;
    TestWindows windows;
    WindowContext *main = nullptr;
    WindowContext *reader = nullptr;

    void SetUp() override
    {
        main = windows.startMain();
        ASSERT_NE(main, nullptr);
        await(openDesktopReaderWindow(windows.registry, bookArguments("book-1")));
        ASSERT_EQ(windows.readerIds().size(), 1);
        reader = windows.waitForContext(windows.readerIds().first());
        ASSERT_NE(reader, nullptr);
    }
};

TEST_F(WindowMessagesTest, ReaderWindowsFollowSignInAndSignOutOfTheMainWindow)
{
    await(main->bookService()->onUserLogin("reader@example.com", "user-1"));
    EXPECT_EQ(main->bookService()->currentUserId(), "user-1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader->bookService()->currentUserId() == "user-1"; }, 5000));

    await(main->bookService()->onUserLogout("user-1"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader->bookService()->currentUserId() == "guest"; }, 5000));
}

TEST_F(WindowMessagesTest, SignInWithoutAColonUsesTheWholeTextAsTheUserId)
{
    windows.registry.sendMessage(WindowRegistry::mainWindowId, reader->windowId(), "onUserLogin", "legacy-id");
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader->bookService()->currentUserId() == "legacy-id"; }, 5000));
}

TEST_F(WindowMessagesTest, ReaderWindowsNeverSendAccountMessages)
{
    // A sign-in inside a reader window stays there.
    await(reader->bookService()->onUserLogin("someone@example.com", "user-2"));
    QTest::qWait(50);
    EXPECT_EQ(main->bookService()->currentUserId(), "guest");
}

TEST_F(WindowMessagesTest, AIConfigMessagesTravelFromTheMainWindowOnly)
{
    // Not marked configured: no model list is fetched from the real provider.
    AIConfig openai = AIConfig::defaults(AIProvider::openai, main->aiEndpoints());
    openai.modelName = "gpt-4o";
    await(main->aiConfigManager().updateConfig(openai));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader->aiConfigManager().provider() == AIProvider::openai; }, 5000));
    EXPECT_EQ(reader->aiConfigManager().activeModel(), "gpt-4o");
    EXPECT_FALSE(reader->aiConfigManager().isFetchingModelLists());

    // A reader window sends no message, but its change reaches the main
    // window through the shared preferences all the same.
    int messagesToMain = 0;
    windows.registry.setMessageHandler(WindowRegistry::mainWindowId,
                                       [&](QString method, QVariant, WindowId) -> QCoro::Task<void> {
                                           messagesToMain += method == QStringLiteral("onAIConfigChanged");
                                           co_return;
                                       });
    await(reader->aiConfigManager().updateConfig(AIConfig::defaults(AIProvider::ollama, reader->aiEndpoints())));
    EXPECT_TRUE(QTest::qWaitFor([&] { return main->aiConfigManager().provider() == AIProvider::ollama; }, 5000));
    EXPECT_EQ(messagesToMain, 0);
    EXPECT_FALSE(reader->aiConfigManager().isFetchingModelLists());
}

TEST_F(WindowMessagesTest, OnlyTheMainWindowHandlesBookOpened)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // "opening" without its 5 s timer: only the message can end it here.
    main->bookService()->setSyncState("book-2", "opening");
    reader->bookService()->setSyncState("book-2", "opening");
    // The reader screen of the new window reports its book as opened once
    // it has loaded it (a missing file sends nothing).
    ReaderWindowArguments arguments = bookArguments("book-2");
    arguments.filePath = fixturePath("books/epub/idpf-moby-dick.epub");
    await(openDesktopReaderWindow(windows.registry, arguments));
    EXPECT_TRUE(QTest::qWaitFor([&] { return main->bookService()->getSyncState("book-2") == "idle"; }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(reader->bookService()->getSyncState("book-2"), "opening");
}

TEST_F(WindowMessagesTest, AStandaloneReaderHearsNoMessages)
{
    // A standalone reader registered in the same process installs no handler.
    windows.registry.setWindowFactory([](WindowId, const QString &) -> QWidget * { return new QWidget; });
    const auto id = windows.registry.createWindow(QStringLiteral("standalone"));
    ASSERT_TRUE(id);
    auto *context = new WindowContext({QStringLiteral("standalone_reader"), QString()}, &windows.registry,
                                      windows.registry.window(*id), WindowChannels{}, windows.registry.window(*id));
    context->main();
    ASSERT_TRUE(QTest::qWaitFor([&] { return context->root() != nullptr; }, 5000));
    await(main->bookService()->onUserLogin("a@example.com", "user-3"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader->bookService()->currentUserId() == "user-3"; }, 5000));
    EXPECT_EQ(context->bookService()->currentUserId(), "guest");
}

TEST_F(WindowMessagesTest, OpeningAnOpenBookFocusesItsWindow)
{
    // A window whose arguments are not JSON, and one without arguments, are skipped.
    windows.registry.setWindowFactory([](WindowId, const QString &) -> QWidget * { return new QWidget; });
    ASSERT_TRUE(windows.registry.createWindow(QStringLiteral("not json")));
    const int before = windows.registry.windows().size();

    await(openDesktopReaderWindow(windows.registry, bookArguments("book-1")));
    EXPECT_EQ(windows.registry.windows().size(), before);
    EXPECT_TRUE(windows.registry.window(reader->windowId())->isVisible());
    EXPECT_TRUE(await(focusExistingReaderWindow(windows.registry, "book-1")));
    EXPECT_FALSE(await(focusExistingReaderWindow(windows.registry, "book-404")));
}

// The "Opening…" mark of a book whose reader window exists ends when that
// window is brought forward (it sends nothing more) and when a reader
// window closes before its book said it was open.
TEST_F(WindowMessagesTest, TheOpeningMarkEndsWhenTheWindowComesForwardOrCloses)
{
    BookService &books = *main->bookService();
    // Checked well before the mark's 5 s time limit: only the two events
    // can have ended it.
    const QString file = QDir(docs.root()).filePath(QStringLiteral("book-1.epub"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("PK");
    }
    Book book;
    book.uuid = QStringLiteral("book-1");
    book.userId = QStringLiteral("guest");
    book.filePath = file;
    book.format = QStringLiteral("epub");
    await(handleOpenBook(main->root(), book, *main->authService(), books));
    EXPECT_EQ(windows.readerIds().size(), 1) << "the open window came forward";
    EXPECT_EQ(books.getSyncState(QStringLiteral("book-1")), QStringLiteral("idle"));

    books.setSyncState(QStringLiteral("book-1"), QStringLiteral("opening"));
    books.setSyncState(QStringLiteral("book-2"), QStringLiteral("opening"));
    await(openDesktopReaderWindow(windows.registry, bookArguments("book-2")));
    // The program's windows are deleted when closed.
    delete windows.registry.window(reader->windowId());
    EXPECT_TRUE(QTest::qWaitFor([&] { return books.getSyncState(QStringLiteral("book-1")) == QStringLiteral("idle"); },
                                5000));
    // The other book's window is still there.
    EXPECT_EQ(books.getSyncState(QStringLiteral("book-2")), QStringLiteral("opening"));
}

TEST_F(WindowMessagesTest, AWindowThatCannotBeCreatedIsAnError)
{
    windows.registry.setWindowFactory([](WindowId, const QString &) -> QWidget * { return nullptr; });
    const QString error = await([](WindowRegistry &registry) -> QCoro::Task<QString> {
        const ReaderWindowArguments arguments = bookArguments("book-9");
        QString failure;
        try {
            co_await openDesktopReaderWindow(registry, arguments);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        co_return failure;
    }(windows.registry));
    EXPECT_EQ(error, "the window could not be created");
}

} // namespace
