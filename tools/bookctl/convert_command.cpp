// quorvel-bookctl convert IN.mobi OUT.epub [--title T]
//
// Converts a MOBI or AZW book to EPUB as the import does and prints
// {"ok": true, "title", "author", "language", "chapters", "images",
// "tocEntries"}; a book it refuses prints {"ok": false, "error"} and leaves
// no OUT file. The title falls back to T, else to the input's file name.

#include "bookctl/bookctl_command.h"

#include "mobi/mobi_conversion_exception.h"
#include "mobi/mobi_to_epub_converter.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>


namespace {

int refuse(const QString &message)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["ok"] = false;
    out["error"] = message.toStdString();
    bookctl::printJson(out);
    return 1;
}

} // namespace

int runConvert(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString title = bookctl::takeOption(args, QStringLiteral("--title"));
    if (!bookctl::onlyOperandsLeft(args) || args.size() != 2)
        return 2;
    const QString inPath = args.at(0);
    const QString outPath = args.at(1);

    QFile in(inPath);
    if (!in.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("Cannot read %1: %2").arg(inPath, in.errorString()));
    const QByteArray bytes = in.readAll();

    MobiConversionResult result;
    try {
        const QString fallback = title.isEmpty() ? QFileInfo(inPath).completeBaseName() : title;
        result = MobiToEpubConverter::convertWithResult(bytes, fallback);
    } catch (const MobiConversionException &e) {
        return refuse(e.message);
    }

    // Written aside and moved into place, so a failed write leaves no file.
    QSaveFile out(outPath);
    // Unbuffered: a full disk shows in write()'s count, not only in commit().
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || out.write(result.epub) != result.epub.size()
        || !out.commit())
        return refuse(bookctl::fileWriteFailureText(outPath, out.errorString()));

    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["ok"] = true;
    json["title"] = result.title.toStdString();
    json["author"] = result.author ? nlohmann::ordered_json(result.author->toStdString()) : nlohmann::ordered_json();
    json["language"] = result.summary.language.toStdString();
    json["chapters"] = result.summary.chapters;
    json["images"] = result.summary.images;
    json["tocEntries"] = result.summary.tocEntries;
    bookctl::printJson(json);
    return 0;
}
