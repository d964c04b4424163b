#pragma once

#include "support/small_volume.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>

// A case that needs the harness's own volumes: skipped, with the reason,
// where the machine gives none; failed instead on CI (CI=true), where a run
// that skipped its harness must not look green.
#define REQUIRE_FAILING_VOLUMES()                                                                                      \
    if (!FailingLibrary::available()) {                                                                                \
        if (FailingLibrary::volumesRequired())                                                                         \
            FAIL() << "CI needs the harness's own volumes: " << FailingLibrary::unavailableReason().toStdString();     \
        else                                                                                                           \
            GTEST_SKIP() << "no volumes of the test's own: " << FailingLibrary::unavailableReason().toStdString();     \
    }

// The failures a disk gives a write, as the harness makes them:
//  - full: the volume holding the folder is filled to the last byte;
//  - notWritable: the folder is made read-only (a read-only view of the
//    volume, which root cannot write either): files opened from then on
//    cannot be written, those already open (a running connection's) can,
//    as when a folder's rights change under a running program;
//  - damagedPage: one page of the library file is zeroed.
enum class DiskFailure { full, notWritable, damagedPage };

// For test names: "Full", "NotWritable", "DamagedPage".
const char *diskFailureName(DiskFailure failure);

// A fresh home whose documents folder and config folder each live on a
// small volume of their own, so that a test fills or locks one of them while
// the other keeps working. HOME and the XDG folders point into it while the
// object lives.
class FailingLibrary
{
public:
    FailingLibrary();
    ~FailingLibrary();
    FailingLibrary(const FailingLibrary &) = delete;
    FailingLibrary &operator=(const FailingLibrary &) = delete;

    // Whether the volumes could be mounted (see SmallVolume::available).
    static bool available() { return SmallVolume::available(); }
    static QString unavailableReason() { return SmallVolume::unavailableReason(); }
    // Whether this run must have them (CI=true).
    static bool volumesRequired() { return qEnvironmentVariable("CI") == QLatin1String("true"); }

    // ~/.local/share/quorvel (PlatformFolders::documentsFolder()).
    QString documentsFolder() const;
    // ~/.config/quorvel.
    QString configFolder() const;
    QString databasePath() const;
    SmallVolume &documentsVolume() { return *_documents; }
    SmallVolume &configVolume() { return *_config; }

    // Makes the failure happen on the documents volume (full, not writable)
    // or in the library file (a zeroed page of table's own tree, or of the
    // first index on it when indexPage; the connections of the process see
    // it at their next read).
    void fail(DiskFailure failure, const QString &table = QStringLiteral("highlight_sync_records"),
              bool indexPage = false);
    // Undoes fail() where it can: frees the space, makes the folder
    // writable again. A zeroed page stays zeroed.
    void heal();
    // The same failures of the settings folder.
    void failSettings(DiskFailure failure);
    void healSettings();

    // Read with a connection of the test's own: "ok" when the library file
    // passes integrity_check, else SQLite's report.
    QString integrity() const;
    // Rows of table matching the SQL condition (text from the test).
    int count(const QString &table, const QString &condition = QStringLiteral("1")) const;

private:
    void _zeroPage(const QString &table, bool indexPage);

    std::unique_ptr<SmallVolume> _home;
    std::unique_ptr<SmallVolume> _documents;
    std::unique_ptr<SmallVolume> _config;
    // A read-only view is stacked over the folder.
    bool _documentsLocked = false;
    bool _configLocked = false;
    QHash<QByteArray, QByteArray> _saved;
};
