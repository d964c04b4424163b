// What an install killed part-way leaves in the dictionaries folder is
// cleared when the next manager is made, and an install moved aside just
// before the kill comes back.
#include "dictionary_manager_support.h"

#include "language/dictionary/dictionary_install_leftovers.h"

#include <QDirIterator>
#include <QLockFile>

using namespace dictionary_test;

namespace {

class InstallLeftoversTest : public DictionaryManagerFixture
{
protected:
    void put(const QString &relative, const QByteArray &bytes = "x")
    {
        const QString path = QDir(dictionaries()).filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QStringList tree() const
    {
        QStringList found;
        QDirIterator it(dictionaries(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(dictionaries()).relativeFilePath(it.next());
        found.sort();
        return found;
    }
};

TEST_F(InstallLeftoversTest, StagingGoesAndAnInstallMovedAsideComesBackOnlyWhenItsPlaceIsEmpty)
{
    const QByteArray cedict = database(scratch(), cedictScript(QStringLiteral("dog")));
    put(QStringLiteral("cedict/cedict.db"), cedict);
    put(QStringLiteral(".cedict.part-a1/cedict.db"));               // staged archive
    put(QStringLiteral(".cedict.old-b2/cedict.db"));                // swapped out, new one in place
    put(QStringLiteral(".wordnet.old-c3/wordnet.db"), cedict);      // swapped out, nothing in place
    put(QStringLiteral("jmdict_japanese.db.part"));                  // staged JMdict file
    put(QStringLiteral("wiktionary/.wiktionary.db.part-d4"));        // staged plain file
    put(QStringLiteral("wiktionary/wiktionary.db"));
    put(QStringLiteral("notes.txt"));                                 // not ours to judge

    makeManager();
    EXPECT_EQ(tree(), (QStringList{QStringLiteral("cedict/cedict.db"), QStringLiteral("notes.txt"),
                                   QStringLiteral("wiktionary/wiktionary.db"), QStringLiteral("wordnet/wordnet.db")}));
    EXPECT_EQ(readFile(QDir(dictionaries()).filePath(QStringLiteral("wordnet/wordnet.db"))), cedict);
    EXPECT_EQ(DictionaryInstallLeftovers::remove(dictionaries()), 0);
}

TEST_F(InstallLeftoversTest, NothingIsTouchedWhileADownloadRunsElsewhere)
{
    put(QStringLiteral(".cedict.part-a1/cedict.db"));
    put(QStringLiteral("jmdict_japanese.db.part"));
    QLockFile running(QDir(dictionaries()).filePath(QStringLiteral(".cedict_zh_en.lock")));
    ASSERT_TRUE(running.tryLock(0));
    makeManager();
    EXPECT_EQ(tree(), (QStringList{QStringLiteral(".cedict.part-a1/cedict.db"), QStringLiteral(".cedict_zh_en.lock"),
                                   QStringLiteral("jmdict_japanese.db.part")}));
    running.unlock();
    EXPECT_EQ(DictionaryInstallLeftovers::remove(dictionaries()), 2);
    EXPECT_TRUE(tree().isEmpty()) << tree().join(u' ').toStdString();
}

// A download another process begins after the clearing has listed the
// locks (so its lock is not held here) keeps the entries it makes.
TEST_F(InstallLeftoversTest, EntriesMadeAfterTheClearingBeganStay)
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
    put(QStringLiteral(".cedict.part-a1/cedict.db"));
    put(QStringLiteral("wiktionary/.wiktionary.db.part-d4"));
    put(QStringLiteral(".wordnet.old-c3/wordnet.db"));
    EXPECT_EQ(DictionaryInstallLeftovers::remove(dictionaries(), before), 0);
    EXPECT_EQ(tree(), (QStringList{QStringLiteral(".cedict.part-a1/cedict.db"), QStringLiteral(".wordnet.old-c3/wordnet.db"),
                                   QStringLiteral("wiktionary/.wiktionary.db.part-d4")}));
}

} // namespace
