/*
 * Loads segmenters and part-of-speech tables with the help of worker threads and keeps the
 * successful results. Both functions return a stored result, join a running future or start a
 * worker, then await it and update the entry under the same key. The maps and counters have no
 * lock; the workers use only captured copies, so requests must come from one thread.
 */
#include "language/chinese/chinese_segmenter_loader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

ChineseSegmenterLoader &ChineseSegmenterLoader::shared()
{
    static ChineseSegmenterLoader loader;
    return loader;
}

QCoro::Task<ChineseSegmenterLoader::SegmenterResult> ChineseSegmenterLoader::loadSegmenter(QString dictionaryPath,
                                                                                          QString hmmModelPath)
{
    ++_segmenterRequests;
    // The separator keeps different pairs apart: without it, "a" with "bc" and "ab" with "c" would
    // share a key.
    const QString key = dictionaryPath + QChar(u'\n') + hmmModelPath;
    QFuture<SegmenterResult> loading;
    int generation = 0;
    {
        SegmenterEntry &entry = _segmenters[key];
        if (entry.loaded.segmenter) {
            // A copy: returning the member itself would move out of it.
            const SegmenterResult loaded = entry.loaded;
            co_return loaded;
        }
        if (entry.running) {
            loading = *entry.running;
            generation = entry.generation;
        } else {
            ++_segmenterLoads;
            loading = QtConcurrent::run([dictionaryPath, hmmModelPath]() {
                SegmenterResult result;
                QElapsedTimer timer;
                timer.start();
                // Turned into an error text here, so that every waiter gets an ordinary result
                // with a null segmenter.
                try {
                    result.segmenter = ChineseSegmenter::load(dictionaryPath, hmmModelPath);
                } catch (const std::exception &e) {
                    result.error = QString::fromUtf8(e.what());
                }
                // Set on failure as well. A request served from the stored result reports the time
                // of the original load.
                result.loadMs = timer.elapsed();
                return result;
            });
            entry.running = loading;
            generation = ++entry.generation;
        }
    }

    const SegmenterResult result = co_await loading;

    // Looked up again, since other requests may have grown the map during the await.
    SegmenterEntry &entry = _segmenters[key];
    // A late waiter of a failed load holds an older generation than a retry, so it cannot clear
    // the retry's future.
    if (entry.generation == generation) {
        entry.running.reset();
        if (result.segmenter)
            entry.loaded = result;
    }
    co_return result;
}

QCoro::Task<ChineseSegmenterLoader::PosTableResult> ChineseSegmenterLoader::loadPosTable(QString dictionaryPath)
{
    ++_posTableRequests;
    const QString key = dictionaryPath;
    QFuture<PosTableResult> parsing;
    int generation = 0;
    {
        PosTableEntry &entry = _posTables[key];
        if (entry.table)
            co_return PosTableResult{entry.table, {}};
        if (entry.running) {
            parsing = *entry.running;
            generation = entry.generation;
        } else {
            // Only the parse goes to a worker. A read failure returns before the entry is marked
            // as running, so the next request tries again.
            QFile file(key);
            if (!file.open(QIODevice::ReadOnly))
                co_return PosTableResult{nullptr, QStringLiteral("cannot open %1: %2").arg(key, file.errorString())};
            QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError)
                co_return PosTableResult{nullptr, QStringLiteral("cannot read %1: %2").arg(key, file.errorString())};
            ++_posTableParses;
            // QByteArray copies share their data, so capturing the bytes does not duplicate the
            // file.
            parsing = QtConcurrent::run([bytes]() {
                return PosTableResult{std::make_shared<const ChinesePosTable>(ChinesePosTable::parse(bytes)), {}};
            });
            entry.running = parsing;
            generation = ++entry.generation;
        }
    }

    const PosTableResult result = co_await parsing;

    PosTableEntry &entry = _posTables[key];
    if (entry.generation == generation) {
        entry.running.reset();
        if (result.table)
            entry.table = result.table;
    }
    co_return result;
}
