#pragma once

#include <QDateTime>
#include <QString>

// What a killed install leaves in the dictionaries folder: staging copies
// (".<folder>.part-*", "jmdict_japanese.db.part", ".<file>.part-*" in a
// dictionary's folder) and a previous install moved aside
// (".<folder>.old-*"). A dictionary manager clears them when it is made.
class DictionaryInstallLeftovers
{
public:
    DictionaryInstallLeftovers() = delete;

    // Removes the staging copies and the installs moved aside, except that
    // one whose place is empty (the kill came between the two renames of a
    // swap) is put back. Does nothing while a download runs in any process
    // (its ".<id>.lock" is held). An entry changed after startedAt (now when
    // not given) belongs to an install another process began meanwhile, and
    // stays. Answers how many entries went or came back.
    static int remove(const QString &dictionariesFolder, QDateTime startedAt = {});
};
