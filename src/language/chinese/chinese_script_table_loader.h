#pragma once

#include "language/chinese/chinese_script_table.h"

#include <QFuture>
#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// Loads character tables once per process and shares them: the file is read
// on the calling thread and parsed on a one-shot worker; callers that ask for
// a table while it is being parsed wait on the same parse. A failed load is
// not kept, so the next call tries again. Used on the UI thread only.
class ChineseScriptTableLoader
{
public:
    struct Result
    {
        std::shared_ptr<const ChineseScriptTable> table; // null on failure
        QString error;
    };

    // The loader every window context uses.
    static ChineseScriptTableLoader &shared();

    QCoro::Task<Result> load(const QString &path);

    // How many parses were started, for the check that a table is parsed once.
    int parseCount() const { return _parseCount; }

private:
    struct Entry
    {
        std::shared_ptr<const ChineseScriptTable> table;
        std::optional<QFuture<ChineseScriptTable::ParseOutcome>> running;
        int generation = 0;
    };

    QHash<QString, Entry> _entries;
    int _parseCount = 0;
};
