// A failed fsync before Recover's commit point (of the new file, or of the
// folder that names the journal) stops it there: the damaged library stays
// where and as it was, with nothing of the repair beside it. The failure is
// injected by standing in for the C library's fsync in this program; every
// other call goes through to the real one.
#include "library_repair/repair_fixture.h"

#include "core/database/database_error.h"
#include "core/database/library_repair.h"
#include "core/database/sqlite_connection.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class FailingSync { none, recoveringFile, folder };

// Which fsync fails; set only by the test below, while no other thread of
// the program syncs.
std::atomic<FailingSync> g_failing{FailingSync::none};

bool isFailing(int fd)
{
    const FailingSync failing = g_failing.load();
    if (failing == FailingSync::none)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return false;
    if (failing == FailingSync::folder)
        return S_ISDIR(info.st_mode);
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 && QByteArray(target, int(length)).endsWith(".recovering");
}

} // namespace

extern "C" int fsync(int fd)
{
    if (isFailing(fd)) {
        errno = EIO;
        return -1;
    }
    using Fsync = int (*)(int);
    static const Fsync real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace {

using namespace repair_fixture;

class RepairSync : public ::testing::TestWithParam<FailingSync>
{
protected:
    void TearDown() override { g_failing = FailingSync::none; }
};

TEST_P(RepairSync, AFailedSyncBeforeTheCommitPointLeavesTheDamagedLibraryAsItWas)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = QDir(folder.path()).filePath(QStringLiteral("quorvel.sqlite"));
    makeLibrary(path, QDir(folder.path()).filePath(QStringLiteral("books")),
                LibrarySize{.books = 12, .highlights = 20, .sessions = 120, .lookups = 10});
    {
        SqliteConnection connection(path, SqliteConnection::OpenMode::readWrite);
        const auto leaf = connection.select(QStringLiteral("SELECT pageno FROM dbstat WHERE name = "
                                                           "'reading_session_records' AND pagetype = 'leaf' LIMIT 1"));
        ASSERT_FALSE(leaf.empty());
        zeroPages(path, {int(leaf.front().readInt(QStringLiteral("pageno")))});
    }
    const QByteArray damaged = fileBytes(path);

    g_failing = GetParam();
    EXPECT_THROW(LibraryRepair::recover(path, QDateTime::currentDateTime()), DatabaseError);
    g_failing = FailingSync::none;

    EXPECT_EQ(fileBytes(path), damaged);
    EXPECT_FALSE(LibraryRepair::isRepairPending(path));
    EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("quorvel.sqlite.*")}), QStringList());

    // Once the disk syncs again, the same repair goes through.
    const LibraryRecovery recovery = LibraryRepair::recover(path, QDateTime::currentDateTime());
    EXPECT_TRUE(recovery.schemaRead);
    EXPECT_EQ(fileBytes(recovery.keptPath), damaged);
}

INSTANTIATE_TEST_SUITE_P(Repair, RepairSync,
                         ::testing::Values(FailingSync::recoveringFile, FailingSync::folder),
                         [](const auto &info) {
                             return std::string(info.param == FailingSync::folder ? "FolderOfTheJournal" : "NewFile");
                         });

} // namespace
