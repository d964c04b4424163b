// quorvel-bookctl aozora prepare FILE.html|FILE.zip OUT_DIR --gaiji-base URL [--documents DIR]
// quorvel-bookctl aozora import FILE.zip --work-id ID [--title T] [--author A] [--documents DIR] [--user ID]
//
// import: adds a work archive to the library as the catalogue screen does
// (BookService::importAozoraBookFromZipBytes) and prints {"ok", "error",
// "uuid", "filePath"}.
//
// Prepares an Aozora work as the reader does: a ZIP is unpacked into OUT_DIR
// (an HTML file is read as it is), its external-character references are
// rewritten and their image shards installed from URL into the cache
// (DIR/support/aozora_gaiji, else the user's). The rewritten HTML is written
// in the character set it was read in (into OUT_DIR, or over the unpacked
// file) with the images beside it under "gaiji/<shard>/<file>", and one line
// is printed: {"ok", "error", "htmlPath", "charset", "references", "shards",
// "fetched", "missing", "resources"}.

#include "bookctl/bookctl_command.h"

#include "core/database/app_database.h"
#include "core/network/network_http_client.h"
#include "features/books/book_service.h"
#include "catalogues/aozora/aozora_gaiji_service.h"
#include "catalogues/aozora/aozora_zip_extractor.h"
#include "platform/platform_folders.h"
#include "core/utils/task_wait.h"
#include "l10n/app_localizations.h"
#include "core/utils/write_failure_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <qcoro/qcorotask.h>

#include <iconv.h>

#include <optional>
#include <stdexcept>

namespace {

// Starts from an explicit array, because a default JSON value is null: an empty list is printed as
// [] and not as null.
nlohmann::ordered_json nameList(const QStringList &values)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QString &value : values)
        list.push_back(value.toStdString());
    return list;
}

// Turns the outcome of the task into plain values, so that prepare can test them after its wait
// instead of catching there. On a failure value stays empty and error holds the text. Both
// pointers must stay valid until the task has finished.
QCoro::Task<> capture(QCoro::Task<PreparedAozoraHtml> task, std::optional<PreparedAozoraHtml> *value, QString *error)
{
    try {
        *value = co_await task;
    } catch (const std::exception &failure) {
        *error = QString::fromUtf8(failure.what());
    }
}

// The text in the character set it was decoded from (only ASCII changed).
QByteArray encodeAs(const QString &text, const QString &charset)
{
    // UTF-8 is both the input of the conversion and the answer when iconv does not know the
    // charset or cannot convert the whole text.
    const QByteArray utf8 = text.toUtf8();
    if (charset.startsWith(QLatin1String("UTF-8")))
        return utf8;
    iconv_t cd = iconv_open(charset.toLatin1().constData(), "UTF-8");
    if (cd == iconv_t(-1))
        return utf8;
    // Twice the UTF-8 length, plus 16 so that a very short text has room too. Too small a buffer
    // would make iconv fail, and the text would then come back as UTF-8.
    QByteArray out(utf8.size() * 2 + 16, '\0');
    // iconv wants a non-const pointer but only reads the input. It moves both pointers forward and
    // lowers both counts as it goes.
    char *in = const_cast<char *>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    char *outPtr = out.data();
    size_t outLeft = size_t(out.size());
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == size_t(-1) || inLeft != 0)
        return utf8;
    // outLeft is the unused tail. One kana is 3 bytes in UTF-8, so the buffer has 22; Shift_JIS
    // needs 2 of them, outLeft ends at 20 and the result is cut to 2.
    out.resize(out.size() - qsizetype(outLeft));
    return out;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // The shard folders of the images, and OUT_DIR for a plain HTML input, may not exist yet. The
    // result is not tested here: without the folder the open below fails and throws.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The bytes go to a temporary file that takes the place of path only at commit(), so a failed
    // write leaves an earlier file there as it was.
    QSaveFile file(path);
    // Unbuffered: a full disk shows in write()'s count, not only in commit().
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size() || !file.commit())
        throw WriteFailureError::atPath(path, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}

int prepare(const QString &input, const QString &outDir, const QString &gaijiBase, const QString &documents)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Set first, so that each answer has both keys, at the front, and a failure only has to fill
    // in the error.
    out["ok"] = false;
    out["error"] = nullptr;
    // Prints whatever out holds by then: a failure to read or unpack has only "ok" and "error", a
    // later one also "htmlPath" and "charset".
    auto failWith = [&out](const QString &error) {
        out["error"] = error.toStdString();
        bookctl::printJson(out);
        return 1;
    };
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return failWith(QStringLiteral("Cannot read ") + input);
    QByteArray bytes = file.readAll();
    file.close();
    QString htmlPath;
    try {
        // Either sign is enough: the signature finds an archive under another name, and the name
        // sends a file without the signature to the extractor instead of having it read as HTML.
        if (bytes.startsWith("PK\x03\x04") || input.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) {
            htmlPath = AozoraZipExtractor::extractBytes(bytes, outDir).htmlPath;
            QFile html(htmlPath);
            if (!html.open(QIODevice::ReadOnly))
                return failWith(QStringLiteral("Cannot read ") + htmlPath);
            // From here bytes is the page and no longer the archive, so both kinds of input go the
            // same way.
            bytes = html.readAll();
        } else {
            // Only the file name is kept: in/a.html with OUT_DIR out gives out/a.html. Nothing is
            // written there until the references are rewritten.
            htmlPath = QDir(outDir).filePath(QFileInfo(input).fileName());
        }
    } catch (const std::exception &error) {
        return failWith(QString::fromUtf8(error.what()));
    }

    const QString support = documents.isEmpty() ? PlatformFolders::applicationSupportFolder()
                                                : QDir(documents).filePath(QStringLiteral("support"));
    AozoraGaijiService service(QDir(support).filePath(QStringLiteral("aozora_gaiji")), gaijiBase);
    const AozoraGaijiService::DecodedHtml decoded = AozoraGaijiService::_decodeHtml(bytes);
    NetworkHttpClient client;
    std::optional<PreparedAozoraHtml> prepared;
    QString error;
    // The wait ends before the client is closed, and service, decoded and client all outlive the
    // task that uses them.
    waitForTask(capture(service.prepare(decoded.text, &client), &prepared, &error));
    client.close();
    out["htmlPath"] = htmlPath.toStdString();
    out["charset"] = decoded.charset.toStdString();
    if (!prepared)
        return failWith(error);
    try {
        writeFile(htmlPath, encodeAs(prepared->html, decoded.charset));
        const QString folder = QFileInfo(htmlPath).absolutePath();
        // The paths are relative to the page: gaiji/s/f.png beside out/a.html goes to
        // out/gaiji/s/f.png. Resources outside gaiji/ are not written, though "resources" below
        // counts them. The page is already on disk when an image fails.
        for (const auto &[path, image] : prepared->resources.files()) {
            if (path.startsWith(QLatin1String("gaiji/")))
                writeFile(QDir(folder).filePath(path), image);
        }
    } catch (const std::exception &failure) {
        // writeFailureText answers only for failed writes; other errors keep their own text.
        return failWith(bookctl::writeFailureText(failure).value_or(QString::fromUtf8(failure.what())));
    }
    out["ok"] = true;
    out["references"] = prepared->references;
    out["shards"] = nameList(prepared->shards);
    out["fetched"] = nameList(prepared->fetched);
    out["missing"] = nameList(prepared->missing);
    out["resources"] = prepared->resources.size();
    bookctl::printJson(out);
    return 0;
}

// The texts and the archive are taken by value, so the coroutine has its own copies; books, book
// and error belong to the caller and must outlive it.
QCoro::Task<> importWork(BookService &books, std::optional<QString> author, QString title, QString workId,
                         QByteArray zip, std::optional<Book> *book, bookctl::Failure *error)
{
    try {
        QCoro::Task<Book> importing = books.importAozoraBookFromZipBytes(author, title, workId, zip);
        *book = co_await importing;
    } catch (const std::exception &failure) {
        // An import without --title is named by its work ID in the message.
        const QString name = title.isEmpty() ? workId : title;
        *error = bookctl::failureOf(failure, AppLocalizations::english().importFailedBook(name));
    }
}

int importArchive(const QString &input, const QString &workId, const QString &title, const QString &author,
                  const QString &documents, const QString &userId)
{
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return bookctl::fail(QStringLiteral("Cannot read ") + input);
    const QByteArray zip = file.readAll();
    const QString folder = documents.isEmpty() ? PlatformFolders::documentsFolder() : documents;
    if (!QDir().mkpath(folder))
        return bookctl::fail(QStringLiteral("Cannot create %1").arg(folder));
    // Declared outside the try, since the database and the service end with that block and the
    // answer is built after it.
    std::optional<Book> book;
    bookctl::Failure error;
    try {
        AppDatabase db(QueryExecutor::forFile(QDir(folder).filePath(QStringLiteral("quorvel.sqlite"))));
        BookService books(db, folder);
        books.setCurrentUserId(userId);
        const std::optional<QString> authorLabel = author.isEmpty() ? std::nullopt : std::optional<QString>(author);
        waitForTask(importWork(books, authorLabel, title, workId, zip, &book, &error));
    } catch (const std::exception &failure) {
        // Reached when opening the database or setting up the service throws; importWork has
        // already turned an import's own failure into error.
        error = bookctl::failureOf(failure);
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["ok"] = book.has_value();
    out["error"] = book ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(error.message.toStdString());
    out["uuid"] = book ? nlohmann::ordered_json(book->uuid.toStdString()) : nlohmann::ordered_json(nullptr);
    out["filePath"] = book ? nlohmann::ordered_json(book->filePath.toStdString()) : nlohmann::ordered_json(nullptr);
    bookctl::printJson(out);
    if (!book)
        bookctl::printDetails(error);
    return book ? 0 : 1;
}

} // namespace

// Options are taken before the operands are counted, so they may stand anywhere before a "--". The
// value 2 asks for the usage line.
int runAozoraCommand(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString gaijiBase = bookctl::takeOption(args, QStringLiteral("--gaiji-base"));
    const QString documents = bookctl::takeOption(args, QStringLiteral("--documents"));
    const QString workId = bookctl::takeOption(args, QStringLiteral("--work-id"));
    const QString title = bookctl::takeOption(args, QStringLiteral("--title"));
    const QString author = bookctl::takeOption(args, QStringLiteral("--author"));
    const QString userId = bookctl::takeOption(args, QStringLiteral("--user"), QStringLiteral("guest"));
    // This also drops the "--", so the sizes below count only operands, the subcommand included:
    // "prepare a.zip out" is 3. The empty test guards first().
    if (!bookctl::onlyOperandsLeft(args) || args.isEmpty())
        return 2;
    if (args.first() == QLatin1String("prepare") && args.size() == 3 && !gaijiBase.isEmpty())
        return prepare(args.at(1), args.at(2), gaijiBase, documents);
    if (args.first() == QLatin1String("import") && args.size() == 2 && !workId.isEmpty())
        return importArchive(args.at(1), workId, title, author, documents, userId);
    return 2;
}
