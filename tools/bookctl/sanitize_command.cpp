// quorvel-bookctl sanitize IN.epub OUT.epub: writes the sanitised book and
// prints what changed.

#include "bookctl/bookctl_command.h"

#include "features/books/epub_sanitizer.h"
#include "epub/zip_archive_reader.h"

#include <QFile>
#include <QSaveFile>

int runSanitize(const QStringList &words)
{
    QStringList args = words;
    if (!bookctl::onlyOperandsLeft(args) || args.size() != 2)
        return 2;
    QFile in(args.at(0));
    if (!in.open(QIODevice::ReadOnly))
        return bookctl::fail(QStringLiteral("Cannot read %1: %2").arg(args.at(0), in.errorString()));
    const QByteArray bytes = in.readAll();
    // The sanitiser never fails (it hands back what it cannot read); the tool
    // says so instead of writing an unreadable copy.
    try {
        ZipArchiveReader probe(bytes);
    } catch (const ArchiveLimitError &) {
        // reported below as overLimits
    } catch (const ArchiveError &error) {
        return bookctl::fail(QStringLiteral("Not a readable EPUB archive: ") + QString::fromUtf8(error.what()));
    }

    const EpubSanitizeResult result = sanitizeEpubBytes(bytes);
    if (!result.overLimits && result.entries == 0)
        return bookctl::fail(QStringLiteral("The archive could not be sanitised"));
    QSaveFile out(args.at(1));
    // Unbuffered: a full disk shows in write()'s count, not only in commit().
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || out.write(result.bytes) != result.bytes.size()
        || !out.commit())
        return bookctl::fail(bookctl::fileWriteFailureText(args.at(1), out.errorString()));

    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["changed"] = result.changed;
    json["overLimits"] = result.overLimits;
    json["entries"] = result.entries;
    json["rewritten"] = nlohmann::ordered_json::array();
    for (const QString &name : result.rewritten)
        json["rewritten"].push_back(name.toStdString());
    json["aliases"] = nlohmann::ordered_json::array();
    for (const EpubAlias &alias : result.aliases)
        json["aliases"].push_back({{"from", alias.from.toStdString()}, {"to", alias.to.toStdString()}});
    bookctl::printJson(json);
    return 0;
}
