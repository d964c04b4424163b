/*
 * Clears what killed installs left in the dictionaries folder. It first takes the lock files it
 * finds there, then puts a moved-aside install back or deletes it, and last deletes staging copies
 * in the folder and in the dictionary folders one level below. The locks stay held until the
 * method returns, and one that cannot be taken ends the work before anything is touched.
 */
#include "language/dictionary/dictionary_install_leftovers.h"

#include "core/utils/log_categories.h"
#include "language/dictionary/dictionary_database_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

QFileInfoList leftoverEntries(const QDir &dir, const QStringList &patterns)
{
    return dir.entryInfoList(patterns, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool removeLeftover(const QFileInfo &entry)
{
    // A link to a folder goes through QFile::remove(), which takes away the link itself and leaves
    // the folder it points to alone.
    if (entry.isDir() && !entry.isSymLink())
        QDir(entry.filePath()).removeRecursively();
    else
        QFile::remove(entry.filePath());
    // The result is read from the disk again. exists() follows links, so a dangling link needs the
    // isSymLink() test to count as still there.
    const QFileInfo after(entry.filePath());
    return !after.exists() && !after.isSymLink();
}

} // namespace

int DictionaryInstallLeftovers::remove(const QString &dictionariesFolder, QDateTime startedAt)
{
    if (!startedAt.isValid())
        startedAt = QDateTime::currentDateTimeUtc();
    const QDir folder(dictionariesFolder);
    if (!folder.exists())
        return 0;
    // Only the locks present now are held: a download that starts after
    // this listing makes or renames its entries later, which changes them.
    const auto changedSinceStart = [&startedAt](const QFileInfo &entry) {
        // The metadata time is used since a rename moves it too, while the modification time would
        // stay old.
        return entry.metadataChangeTime().toUTC() > startedAt;
    };
    // A running download (in any process) holds its lock; a killed one's
    // lock is stale and is taken here until the clearing is done.
    std::vector<std::unique_ptr<QLockFile>> locks;
    for (const QString &name : folder.entryList({QStringLiteral(".*.lock")}, QDir::Files | QDir::Hidden)) {
        auto lock = std::make_unique<QLockFile>(folder.filePath(name));
        // Zero switches off expiry by age, so a long download keeps its lock; only a lock whose
        // process is gone can be taken over.
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0))
            return 0;
        locks.push_back(std::move(lock));
    }
    int handled = 0;
    for (const QFileInfo &old : leftoverEntries(folder, {QStringLiteral(".*.old-*")})) {
        if (changedSinceStart(old))
            continue;
        // For ".wordnet.old-12" the last ".old-" is at index 8, so mid(1, 7) gives "wordnet".
        const QString name = old.fileName().mid(1, old.fileName().lastIndexOf(QLatin1String(".old-")) - 1);
        const QString target = folder.filePath(name);
        // The old install returns only to an empty place; when a newer one stands there, the old
        // copy is removed below.
        if (!name.isEmpty() && !QFileInfo::exists(target)
            && std::rename(QFile::encodeName(old.filePath()).constData(), QFile::encodeName(target).constData()) == 0) {
            qCInfo(lcLanguage).noquote() << "DictionaryManager: Put back the install of " + name;
            ++handled;
        } else if (removeLeftover(old)) {
            ++handled;
        }
    }
    QFileInfoList staged = leftoverEntries(
        folder, {QStringLiteral(".*.part-*"),
                 QString::fromLatin1(DictionaryDatabaseService::defaultDbName) + QStringLiteral(".part")});
    for (const QFileInfo &dictionary : leftoverEntries(folder, {QStringLiteral("*")}))
        if (dictionary.isDir() && !dictionary.isSymLink() && !dictionary.fileName().startsWith(QLatin1Char('.')))
            staged += leftoverEntries(QDir(dictionary.filePath()), {QStringLiteral(".*.part-*")});
    for (const QFileInfo &leftover : staged) {
        if (changedSinceStart(leftover))
            continue;
        if (removeLeftover(leftover))
            ++handled;
        else
            qCWarning(lcLanguage).noquote()
                << "Failed to remove what a killed install left: " + leftover.filePath();
    }
    if (handled > 0)
        qCInfo(lcLanguage).noquote()
            << QStringLiteral("DictionaryManager: Cleared %1 leftover(s) of killed installs").arg(handled);
    return handled;
}
