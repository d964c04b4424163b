/*
 * Rebuilds an EPUB archive in memory so that references written with unnormalized paths find an
 * entry under exactly that spelling. It inflates every file, collects href and src values from the
 * package, navigation and page files, then writes a new archive: the .opf and .ncx files get stray
 * percent signs escaped, and other entries are copied raw. Aliases come last, because they are
 * added only where no entry already has the name. Any standard exception that escapes these steps
 * yields the input bytes unchanged.
 */
#include "features/books/epub_sanitizer.h"

#include "core/utils/log_categories.h"
#include "epub/zip_archive_reader.h"
#include "epub/zip_writer.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <zip.h>

#include <exception>

namespace {

bool endsWithAny(const QString &lowerName, std::initializer_list<const char *> suffixes)
{
    for (const char *suffix : suffixes) {
        if (lowerName.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

// The POSIX folder of an entry name; "." and "/" count as no folder.
QString folderOf(const QString &name)
{
    // "OEBPS/content.opf" gives "OEBPS"; a name without a slash gives an empty string.
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    QString folder = name.left(slash);
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (folder.isEmpty() || folder == QLatin1String("."))
        return {};
    return folder;
}

ZipWriter::Compression compressionOf(const ZipEntryInfo &entry)
{
    return entry.compressionMethod == ZIP_CM_STORE ? ZipWriter::Compression::store : ZipWriter::Compression::deflate;
}

// Aliases in insertion order; setting an existing key keeps its place.
struct AliasMap
{
    // QHash has no stable iteration order, so this list makes the aliases come out in the order
    // they were found.
    QStringList order;
    QHash<QString, QString> target;

    void set(const QString &written, const QString &normalizedLower)
    {
        if (!target.contains(written))
            order.append(written);
        target.insert(written, normalizedLower);
    }
};

} // namespace

QString normalizePath(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool absolute = p.startsWith(QLatin1Char('/'));
    QStringList parts;
    for (const QString &segment : p.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            // ".." removes the folder before it. With none left it is kept in a relative path and
            // dropped in an absolute one: "a/../../b" becomes "../b", while "/../b" becomes "b".
            if (!parts.isEmpty() && parts.last() != QLatin1String(".."))
                parts.removeLast();
            else if (!absolute)
                parts.append(segment);
            continue;
        }
        parts.append(segment);
    }
    QString result = (absolute ? QStringLiteral("/") : QString()) + parts.join(QLatin1Char('/'));
    // Reached when everything cancels out, as in "a/..".
    if (result.isEmpty())
        result = QStringLiteral(".");
    // The result never starts with a slash, so "/a/b" and "a/b" give the same lookup key.
    while (result.startsWith(QLatin1Char('/')))
        result.remove(0, 1);
    while (result.startsWith(QLatin1String("./")))
        result.remove(0, 2);
    return result;
}

EpubSanitizeResult sanitizeEpubBytes(const QByteArray &bytes, const ArchiveLimits &limits)
{
    EpubSanitizeResult result;
    // Set first, so an early return still hands back the input.
    result.bytes = bytes;
    try {
        ZipArchiveReader reader(bytes, limits);
        const std::vector<ZipEntryInfo> &entries = reader.entries();

        // Every file is inflated once, through the caps; unchanged ones are
        // then copied as stored.
        std::vector<QByteArray> contents(entries.size());
        QHash<QString, size_t> byPath;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].isDirectory)
                continue;
            contents[i] = reader.read(entries[i].index);
            // Keys are normalized and lowercased, so lookups ignore case. When two entries share a
            // key, the later one wins.
            byPath.insert(normalizePath(entries[i].name).toLower(), i);
        }

        static const QRegularExpression reference(QStringLiteral(R"((href|src)\s*=\s*["']([^"']+)["'])"),
                                                  QRegularExpression::CaseInsensitiveOption);
        AliasMap aliases;
        for (size_t i = 0; i < entries.size(); ++i) {
            const ZipEntryInfo &entry = entries[i];
            if (entry.isDirectory
                || !endsWithAny(entry.name.toLower(), {".opf", ".ncx", ".xhtml", ".html", ".htm"}))
                continue;
            try {
                const QString text = QString::fromUtf8(contents[i]);
                const QString folder = folderOf(entry.name);
                for (auto it = reference.globalMatch(text); it.hasNext();) {
                    const QString ref = it.next().captured(2);
                    if (ref.isEmpty() || ref.contains(QLatin1String("://")) || ref.startsWith(QLatin1String("mailto:")))
                        continue;
                    // "ch1.xhtml#p2" becomes "ch1.xhtml". Without a "#", indexOf gives -1 and
                    // left() returns the whole string; a bare "#p2" leaves nothing and is skipped.
                    const QString cut = ref.left(ref.indexOf(QLatin1Char('#')));
                    if (cut.isEmpty())
                        continue;
                    // Joined but not resolved, since this raw spelling becomes the alias name. In
                    // folder "OEBPS/text", "../images/a.png" is written as
                    // "OEBPS/text/../images/a.png" and normalized to "OEBPS/images/a.png".
                    const QString written = folder.isEmpty() ? cut : folder + QLatin1Char('/') + cut;
                    const QString normalized = normalizePath(written);
                    // A difference in case alone makes no alias.
                    if (written.compare(normalized, Qt::CaseInsensitive) != 0)
                        aliases.set(written, normalized.toLower());
                }
            } catch (const std::exception &error) {
                qCWarning(lcLibrary).noquote() << "Failed to scan paths in " + entry.name + ": " + error.what();
            }
        }

        // Matches a percent sign not followed by two hex digits: "100% a" becomes "100%25 a",
        // while "%20" stays as it is.
        static const QRegularExpression strayPercent(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
        ZipWriter writer;
        // Lowercased names already in the new archive, checked before an alias is added.
        QSet<QString> names;
        for (size_t i = 0; i < entries.size(); ++i) {
            const ZipEntryInfo &entry = entries[i];
            if (!entry.isDirectory && endsWithAny(entry.name.toLower(), {".opf", ".ncx"})) {
                QByteArray rewritten;
                try {
                    QString text = QString::fromUtf8(contents[i]);
                    text.replace(strayPercent, QStringLiteral("%25"));
                    rewritten = text.toUtf8();
                } catch (const std::exception &error) {
                    qCWarning(lcLibrary).noquote()
                        << "Failed to sanitize EPUB XML file " + entry.name + ": " + error.what();
                    rewritten = contents[i];
                }
                // Only a real change in the bytes causes recompression and a place in the
                // rewritten list.
                if (rewritten != contents[i]) {
                    writer.addFileWithAttributes(entry.name, rewritten, compressionOf(entry), entry.opsys,
                                                 entry.externalAttributes, entry.mtime);
                    result.rewritten.append(entry.name);
                } else {
                    writer.copyRaw(reader, entry.index);
                }
            } else {
                writer.copyRaw(reader, entry.index);
            }
            names.insert(entry.name.toLower());
        }

        for (const QString &written : aliases.order) {
            const QString lower = written.toLower();
            // The alias target is already normalized and lowercased, matching the keys of byPath.
            const auto target = byPath.constFind(aliases.target.value(written));
            // Skips an alias whose name is taken, ignoring case, or whose target is not a file in
            // the archive.
            if (names.contains(lower) || target == byPath.constEnd())
                continue;
            const ZipEntryInfo &source = entries[*target];
            // The alias is a full second copy of the source's content, with its attributes and
            // time.
            writer.addFileWithAttributes(written, contents[*target], compressionOf(source), source.opsys,
                                         source.externalAttributes, source.mtime);
            // Two spellings that differ only in case therefore produce one alias, the first found.
            names.insert(lower);
            result.aliases.append({written, source.name});
            qCInfo(lcLibrary).noquote() << "Added alias in EPUB archive: " + written + " -> " + source.name;
        }

        const int count = writer.entryCount();
        const QByteArray out = writer.finish();
        // result.bytes still holds the input at this point.
        if (out.isEmpty())
            return result;
        result.bytes = out;
        result.entries = count;
        result.changed = !result.rewritten.isEmpty() || !result.aliases.isEmpty();
        return result;
    } catch (const ArchiveLimitError &error) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to decode/encode EPUB zip archive: ")
                + QString::fromUtf8(error.what());
        // Discards rewritten names and aliases gathered before the failure, as they do not
        // describe the returned bytes.
        result = EpubSanitizeResult();
        result.bytes = bytes;
        // Lets the caller tell an exceeded limit from the other failures handled below.
        result.overLimits = true;
        return result;
    } catch (const std::exception &error) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to decode/encode EPUB zip archive: ")
                + QString::fromUtf8(error.what());
        result = EpubSanitizeResult();
        result.bytes = bytes;
        return result;
    }
}
