#pragma once

#include "app/app_shell.h"
#include "services/reader_window_arguments.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "features/reader/presentation/screens/epub_reader.h"
#include "support/temp_documents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTest>
#include <QThreadPool>
#include <QUuid>
#include <QWidget>

#include <memory>

// The screen's timers in tests: swapped for a fake source so that the
// debounces fire when the test moves its clock.
class EPUBReaderTestAccess
{
public:
    static void useTimers(EPUBReader *reader, TimerSource *timers) { reader->_timers = timers; }
    // The pauses of jumps (fade, the view's turn) on their own.
    static void useJumpTimers(EPUBReader *reader, TimerSource *timers) { reader->_jumpTimers = timers; }
    static QString positionStringNow(EPUBReader *reader, const QString &nodeId)
    {
        return reader->_positionStringNow(nodeId, nullptr);
    }
};

// A reader window of its own for one test: a fresh home, books added as
// library rows before the window starts, and the window's context.
struct ReaderWindow
{
    TempDocuments docs;
    std::unique_ptr<QWidget> window;
    QPointer<WindowContext> context;

    ~ReaderWindow()
    {
        window.reset();
        // A chapter parse still running must end while its data exists.
        QThreadPool::globalInstance()->waitForDone();
    }

    // Copies the fixture into the home and adds its row; answers its uuid.
    QString addBook(const QString &fixture, BooksCompanion others = {}, const QString &format = QStringLiteral("epub"))
    {
        // Under the library's books folder, where the start-up keeps paths.
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString folder = QDir(docs.documentsFolder()).filePath(QStringLiteral("books/") + uuid);
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QFileInfo(fixture).fileName());
        QFile::copy(fixturePath(fixture), path);
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        AppDatabase db(AppDatabase::openConnection());
        db.addBook(BooksCompanion::insert(uuid, QFileInfo(path).completeBaseName(), path, format, others));
        return uuid;
    }

    // Writes the bytes as a book file under the library and adds its row.
    QString addBookBytes(const QString &fileName, const QByteArray &bytes, BooksCompanion others = {})
    {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString folder = QDir(docs.documentsFolder()).filePath(QStringLiteral("books/") + uuid);
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(fileName);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        file.close();
        AppDatabase db(AppDatabase::openConnection());
        db.addBook(BooksCompanion::insert(uuid, QFileInfo(path).completeBaseName(), path, QStringLiteral("epub"), others));
        return uuid;
    }

    static void saveSettings(const QList<std::pair<QString, QString>> &settings)
    {
        AppDatabase db(AppDatabase::openConnection());
        for (const auto &[key, value] : settings)
            db.saveSetting(key, value);
    }

    // Starts a reader window for the library book; answers its screen.
    EPUBReader *open(const QString &uuid, QSize size = QSize(900, 800))
    {
        ReaderWindowArguments arguments;
        {
            AppDatabase db(AppDatabase::openConnection());
            const auto book = db.getBookByUuid(uuid, QStringLiteral("guest"));
            arguments.bookUuid = uuid;
            arguments.filePath = book ? book->filePath : QStringLiteral("/missing.epub");
            arguments.format = book ? book->format : QStringLiteral("epub");
            arguments.title = book ? book->title : QStringLiteral("Missing");
        }
        return openWith(arguments, size);
    }

    // Starts a reader window for the file, under the uuid (a row of the
    // guest's, or none).
    EPUBReader *openFile(const QString &uuid, const QString &filePath, QSize size = QSize(900, 800))
    {
        ReaderWindowArguments arguments;
        arguments.bookUuid = uuid;
        arguments.filePath = filePath;
        arguments.format = QStringLiteral("epub");
        arguments.title = QFileInfo(filePath).completeBaseName();
        return openWith(arguments, size);
    }

    EPUBReader *openWith(const ReaderWindowArguments &arguments, QSize size)
    {
        window = std::make_unique<QWidget>();
        window->resize(size);
        context = new WindowContext({QStringLiteral("standalone_reader"), arguments.toJson()}, nullptr, window.get(),
                                    WindowChannels{}, window.get());
        window->show();
        context->main();
        (void)QTest::qWaitFor([this] { return reader() != nullptr; }, 20000);
        return reader();
    }

    AppShell *shell() const { return context ? qobject_cast<AppShell *>(context->root()) : nullptr; }
    EPUBReader *reader() const { return shell() ? qobject_cast<EPUBReader *>(shell()->currentPage()) : nullptr; }

    // The initial position is applied and settled (or the load failed).
    static bool waitSettled(EPUBReader *reader, int ms = 30000)
    {
        QPointer<EPUBReader> r(reader);
        return QTest::qWaitFor([&] { return !r || r->errorMessage() || (!r->isLoading() && r->initialPositionApplied()); },
                               ms) &&
               r && !r->errorMessage();
    }

    // A jump ended and its settle time is over.
    static bool waitJumpSettled(EPUBReader *reader, int ms = 20000)
    {
        QPointer<EPUBReader> r(reader);
        return QTest::qWaitFor([&] { return !r || (!r->isJumping() && !r->suppressScrollUpdates()); }, ms);
    }
};
