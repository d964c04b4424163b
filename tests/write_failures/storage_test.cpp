// The ground every write stands on, on a real full or read-only volume: how
// the library file opens when nothing can be written beside it, how a write
// that fails is classified and told, and that nothing written before is
// harmed.
#include "write_failures/failing_library.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/utils/write_failure.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"
#include "shared/widgets/write_failure_notice.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace {


void addSetting(AppDatabase &db, int i)
{
    db.saveSetting(QStringLiteral("key-%1").arg(i), QStringLiteral("value %1 ").arg(i).repeated(20));
}

// A library with a few rows, written and closed.
void makeLibrary(FailingLibrary &library, int rows)
{
    AppDatabase db(QueryExecutor::forFile(library.databasePath()));
    for (int i = 0; i < rows; ++i)
        addSetting(db, i);
}

WriteFailure::Reason reasonOfWrite(AppDatabase &db, int i)
{
    try {
        addSetting(db, i);
    } catch (const DatabaseError &error) {
        return error.writeFailure().reason;
    }
    ADD_FAILURE() << "the write succeeded";
    return WriteFailure::Reason::other;
}

struct OpeningCase
{
    const char *name;
    DiskFailure failure;
    WriteFailure::Reason reason;
};

class LibraryOpening : public ::testing::TestWithParam<OpeningCase>
{
};

// A library opened when nothing can be written beside it still reads; a
// write says why it failed, and works once the disk can be written again.
TEST_P(LibraryOpening, ReadsWithoutWritingThenWritesOnceTheDiskCanBeWritten)
{
    REQUIRE_FAILING_VOLUMES();
    FailingLibrary library;
    makeLibrary(library, 40);
    library.fail(GetParam().failure);

    AppDatabase db(QueryExecutor::forFile(library.databasePath()));
    EXPECT_EQ(db.getSetting(QStringLiteral("key-39")), QStringLiteral("value 39 ").repeated(20));
    EXPECT_TRUE(db.isReadOnly());
    ASSERT_TRUE(db.readOnlyReason().has_value());
    EXPECT_EQ(db.readOnlyReason()->reason, GetParam().reason);
    EXPECT_EQ(reasonOfWrite(db, 100), GetParam().reason);

    library.heal();
    addSetting(db, 100);
    EXPECT_FALSE(db.isReadOnly());
    EXPECT_EQ(library.count(QStringLiteral("setting_entries")), 41);
    EXPECT_EQ(library.integrity(), QStringLiteral("ok"));
}

INSTANTIATE_TEST_SUITE_P(Disk, LibraryOpening,
                         ::testing::Values(OpeningCase{"Full", DiskFailure::full, WriteFailure::Reason::diskFull},
                                           OpeningCase{"NotWritable", DiskFailure::notWritable,
                                                       WriteFailure::Reason::notWritable}),
                         [](const auto &info) { return std::string(info.param.name); });

// A connection already open when the disk fills: its writes fail as a full
// disk, roll back whole, and harm nothing written before.
TEST(LibraryWrites, AWriteOnAFullDiskFailsWholeAndHarmsNothing)
{
    REQUIRE_FAILING_VOLUMES();
    FailingLibrary library;
    AppDatabase db(QueryExecutor::forFile(library.databasePath()));
    for (int i = 0; i < 30; ++i)
        addSetting(db, i);
    library.fail(DiskFailure::full);

    WriteFailure::Reason reason = WriteFailure::Reason::other;
    try {
        // Enough to need new pages, in one transaction.
        db.transaction([&] {
            for (int i = 100; i < 400; ++i)
                addSetting(db, i);
        });
        ADD_FAILURE() << "the transaction succeeded";
    } catch (const DatabaseError &error) {
        reason = error.writeFailure().reason;
        EXPECT_FALSE(error.isDamage());
    }
    EXPECT_EQ(reason, WriteFailure::Reason::diskFull);
    EXPECT_EQ(db.select(db.settingEntries()).size(), 30u);

    library.heal();
    addSetting(db, 30);
    EXPECT_EQ(library.count(QStringLiteral("setting_entries")), 31);
    EXPECT_EQ(library.integrity(), QStringLiteral("ok"));
}

TEST(LibraryWrites, AZeroedPageIsTakenForDamage)
{
    REQUIRE_FAILING_VOLUMES();
    FailingLibrary library;
    AppDatabase db(QueryExecutor::forFile(library.databasePath()));
    for (int i = 0; i < 200; ++i)
        addSetting(db, i);
    library.fail(DiskFailure::damagedPage, QStringLiteral("setting_entries"));
    try {
        db.select(db.settingEntries());
        addSetting(db, 1000);
        ADD_FAILURE() << "the damaged table was read and written";
    } catch (const DatabaseError &error) {
        EXPECT_TRUE(error.isDamage()) << error.message().toStdString();
        EXPECT_EQ(error.writeFailure().reason, WriteFailure::Reason::damaged);
    }
    EXPECT_NE(library.integrity(), QStringLiteral("ok"));
}

// File writes are classified from the volume they were for.
TEST(WriteFailureProbe, AFullOrReadOnlyVolumeIsNamedAsSuch)
{
    REQUIRE_FAILING_VOLUMES();
    FailingLibrary library;
    const QString file = library.documentsFolder() + QStringLiteral("/books/new-folder/book.epub");
    EXPECT_EQ(WriteFailure::fromFileError(file, QStringLiteral("x")).reason, WriteFailure::Reason::other);
    library.fail(DiskFailure::full);
    EXPECT_EQ(WriteFailure::fromFileError(file, QStringLiteral("x")).reason, WriteFailure::Reason::diskFull);
    library.heal();
    library.fail(DiskFailure::notWritable);
    EXPECT_EQ(WriteFailure::fromFileError(file, QStringLiteral("x")).reason, WriteFailure::Reason::notWritable);
    library.heal();
}

// A write that a disk cuts short part-way through leaves Qt without a
// reason ("Unknown error"); the text of a failed write keeps the system's,
// whichever call it was that failed.
TEST(WriteFailureProbe, AWriteCutShortKeepsTheSystemsReason)
{
    REQUIRE_FAILING_VOLUMES();
    FailingLibrary library;
    SmallVolume &volume = library.documentsVolume();
    const QByteArray big(1024 * 1024, 'b');
    const QByteArray small(8 * 1024, 's');
    const struct
    {
        const char *name;
        // Answers the text of the write's failure (empty: it succeeded).
        std::function<QString(const QString &path)> write;
    } cases[] = {
        {"a large write", [&](const QString &path) {
             QFile file(path);
             if (file.open(QIODevice::WriteOnly) && file.write(big) == big.size() && file.flush())
                 return QString();
             return WriteFailure::fileErrorText(file, errno);
         }},
        {"buffered writes, then a flush", [&](const QString &path) {
             QFile file(path);
             if (!file.open(QIODevice::WriteOnly))
                 return WriteFailure::fileErrorText(file, errno);
             for (int i = 0; i < 64; ++i) {
                 if (file.write(small) != small.size())
                     return WriteFailure::fileErrorText(file, errno);
             }
             return file.flush() ? QString() : WriteFailure::fileErrorText(file, errno);
         }},
        {"a saved file's commit", [&](const QString &path) {
             QSaveFile file(path);
             if (file.open(QIODevice::WriteOnly) && file.write(big) == big.size() && file.commit())
                 return QString();
             return WriteFailure::fileErrorText(file, errno);
         }},
        {"an unbuffered saved file", [&](const QString &path) {
             QSaveFile file(path);
             if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(big) == big.size()
                 && file.commit())
                 return QString();
             return WriteFailure::fileErrorText(file, errno);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Room for a part of the write only.
        const QString room = volume.path() + QStringLiteral("/room");
        {
            QFile kept(room);
            ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
            ASSERT_EQ(kept.write(QByteArray(256 * 1024, 'r')), 256 * 1024);
        }
        volume.fill();
        ASSERT_TRUE(QFile::remove(room));
        const QString path = volume.path() + QStringLiteral("/written");
        EXPECT_EQ(c.write(path).toStdString(), qt_error_string(ENOSPC).toStdString());
        QFile::remove(path);
        volume.release();
    }
}

// What a user reads: what could not be done and why, in plain words; the
// SQL stays behind Details, and a copy takes both.
TEST(WriteFailureNoticeTest, TellsWhyInPlainWordsWithTheTechnicalTextBehindDetails)
{
    QWidget window;
    window.resize(900, 600);
    window.show();
    const DatabaseError error(QStringLiteral("SQL failed: database or disk is full (code 13) while running: COMMIT;"),
                              13, QStringLiteral("/data/quorvel/quorvel.sqlite"));
    const AppLocalizations &l10n = AppLocalizations::english();
    CopyableSnackBar *bar = WriteFailureNotice::show(&window, l10n.saveFailedNote(), error);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), l10n.saveFailedNote() + QStringLiteral(" ") + l10n.writeFailureDiskFull());
    EXPECT_FALSE(bar->message().contains(QStringLiteral("SQL")));
    EXPECT_GE(bar->displayDurationMs(), CopyableSnackBar::failureDisplayMs);

    CopyableSnackBarContent *content = bar->content();
    ASSERT_NE(content->detailsButton(), nullptr);
    EXPECT_FALSE(content->detailsShown());
    const int closedHeight = bar->height();
    QTest::mouseClick(content->detailsButton(), Qt::LeftButton);
    EXPECT_TRUE(content->detailsShown());
    EXPECT_TRUE(content->detailsLabel()->text().contains(QStringLiteral("COMMIT")));
    EXPECT_GT(bar->height(), closedHeight);
    QTest::mouseClick(content->copyButton(), Qt::LeftButton);
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(bar->message()));
    EXPECT_TRUE(copied.contains(QStringLiteral("code 13")));

    // The nearest folder that exists is named (one of the test's own, so
    // that no folder left by other work stands in the way).
    const QTemporaryDir nearest;
    const struct
    {
        WriteFailure failure;
        QString expected;
    } reasons[] = {
        {{WriteFailure::Reason::notWritable, nearest.filePath(QStringLiteral("missing/quorvel.sqlite")), {}},
         l10n.writeFailureNotWritable(QDir::toNativeSeparators(QFileInfo(nearest.path()).canonicalFilePath()))},
        {{WriteFailure::Reason::damaged, QStringLiteral("/d/quorvel.sqlite"), {}},
         l10n.writeFailureDamaged(QStringLiteral("/d/quorvel.sqlite"))},
        {{WriteFailure::Reason::other, {}, {}}, l10n.writeFailureOther()},
    };
    for (const auto &row : reasons)
        EXPECT_EQ(WriteFailureNotice::reasonText(row.failure, l10n), row.expected);
}

// A folder reached through a symbolic link (a data folder linked onto
// another disk, a tool's --documents) is named as the folder it is.
TEST(WriteFailureNoticeTest, NamesTheFolderBehindALink)
{
    QTemporaryDir real;
    QTemporaryDir links;
    const QString link = links.path() + QStringLiteral("/quorvel");
    ASSERT_TRUE(QFile::link(real.path(), link));
    QFile file(real.path() + QStringLiteral("/quorvel.sqlite"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const AppLocalizations &l10n = AppLocalizations::english();
    const QString realPath = QFileInfo(real.path()).canonicalFilePath();
    EXPECT_EQ(WriteFailureNotice::reasonText({WriteFailure::Reason::notWritable, link + QStringLiteral("/quorvel.sqlite"), {}},
                                             l10n)
                  .toStdString(),
              l10n.writeFailureNotWritable(realPath).toStdString());
    EXPECT_EQ(WriteFailureNotice::reasonText({WriteFailure::Reason::damaged, link + QStringLiteral("/quorvel.sqlite"), {}},
                                             l10n)
                  .toStdString(),
              l10n.writeFailureDamaged(realPath + QStringLiteral("/quorvel.sqlite")).toStdString());
}

} // namespace
