#pragma once

#include "language/chinese/chinese_pos_table.h"
#include "language/chinese/chinese_segmenter.h"

#include <QFuture>
#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// Loads the Chinese segmenter and its part-of-speech table once per process
// and shares them between the windows (both are immutable, keyed by their
// files). Each load runs on a one-shot worker; callers that ask while it
// runs wait on the same load. A failed load is not kept, so the next call
// tries again. Used on the UI thread only.
class ChineseSegmenterLoader
{
public:
    struct SegmenterResult
    {
        std::shared_ptr<const ChineseSegmenter> segmenter; // null on failure
        QString error;
        qint64 loadMs = 0; // how long the load that made it took
    };
    struct PosTableResult
    {
        std::shared_ptr<const ChinesePosTable> table; // null on failure
        QString error;
    };

    // The loader every window's analyser uses.
    static ChineseSegmenterLoader &shared();

    QCoro::Task<SegmenterResult> loadSegmenter(QString dictionaryPath, QString hmmModelPath);
    // The dictionary is read here and parsed on a worker.
    QCoro::Task<PosTableResult> loadPosTable(QString dictionaryPath);

    // Counters for the checks that concurrent callers share one load.
    int segmenterRequests() const { return _segmenterRequests; }
    int segmenterLoads() const { return _segmenterLoads; }
    int posTableRequests() const { return _posTableRequests; }
    int posTableParses() const { return _posTableParses; }

private:
    struct SegmenterEntry
    {
        SegmenterResult loaded; // segmenter set once loaded
        std::optional<QFuture<SegmenterResult>> running;
        int generation = 0;
    };
    struct PosTableEntry
    {
        std::shared_ptr<const ChinesePosTable> table;
        std::optional<QFuture<PosTableResult>> running;
        int generation = 0;
    };

    QHash<QString, SegmenterEntry> _segmenters;
    QHash<QString, PosTableEntry> _posTables;
    int _segmenterRequests = 0;
    int _segmenterLoads = 0;
    int _posTableRequests = 0;
    int _posTableParses = 0;
};
