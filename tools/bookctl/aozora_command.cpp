// quorvel-bookctl aozora prepare FILE.html|FILE.zip OUT_DIR --gaiji-base URL [--documents DIR]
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

#include "core/network/network_http_client.h"
#include "features/aozora_bunko/services/aozora_gaiji_service.h"
#include "features/aozora_bunko/services/aozora_zip_extractor.h"
#include "platform/platform_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <qcoro/qcorotask.h>

#include <iconv.h>

#include <optional>
#include <stdexcept>

namespace {

nlohmann::ordered_json nameList(const QStringList &values)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QString &value : values)
        list.push_back(value.toStdString());
    return list;
}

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
    const QByteArray utf8 = text.toUtf8();
    if (charset.startsWith(QLatin1String("UTF-8")))
        return utf8;
    iconv_t cd = iconv_open(charset.toLatin1().constData(), "UTF-8");
    if (cd == iconv_t(-1))
        return utf8;
    QByteArray out(utf8.size() * 2 + 16, '\0');
    char *in = const_cast<char *>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    char *outPtr = out.data();
    size_t outLeft = size_t(out.size());
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == size_t(-1) || inLeft != 0)
        return utf8;
    out.resize(out.size() - qsizetype(outLeft));
    return out;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(("Cannot write " + path).toStdString());
}

int prepare(const QString &input, const QString &outDir, const QString &gaijiBase, const QString &documents)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["ok"] = false;
    out["error"] = nullptr;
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
        if (bytes.startsWith("PK\x03\x04") || input.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) {
            htmlPath = AozoraZipExtractor::extractBytes(bytes, outDir).htmlPath;
            QFile html(htmlPath);
            if (!html.open(QIODevice::ReadOnly))
                return failWith(QStringLiteral("Cannot read ") + htmlPath);
            bytes = html.readAll();
        } else {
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
    QCoro::waitFor(capture(service.prepare(decoded.text, &client), &prepared, &error));
    client.close();
    out["htmlPath"] = htmlPath.toStdString();
    out["charset"] = decoded.charset.toStdString();
    if (!prepared)
        return failWith(error);
    try {
        writeFile(htmlPath, encodeAs(prepared->html, decoded.charset));
        const QString folder = QFileInfo(htmlPath).absolutePath();
        for (const auto &[path, image] : prepared->resources.files()) {
            if (path.startsWith(QLatin1String("gaiji/")))
                writeFile(QDir(folder).filePath(path), image);
        }
    } catch (const std::exception &failure) {
        return failWith(QString::fromUtf8(failure.what()));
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

} // namespace

int runAozoraCommand(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString gaijiBase = bookctl::takeOption(args, QStringLiteral("--gaiji-base"));
    const QString documents = bookctl::takeOption(args, QStringLiteral("--documents"));
    if (!bookctl::onlyOperandsLeft(args) || args.size() != 3 || args.first() != QLatin1String("prepare")
        || gaijiBase.isEmpty())
        return 2;
    return prepare(args.at(1), args.at(2), gaijiBase, documents);
}
