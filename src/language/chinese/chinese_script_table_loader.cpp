/*
 * Keeps one entry per path, holding either a finished table or the parse in progress. load does
 * not suspend before its await, so a second caller finds what the first one left. The map has no
 * lock and relies on calls from one thread.
 */
#include "language/chinese/chinese_script_table_loader.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

ChineseScriptTableLoader &ChineseScriptTableLoader::shared()
{
    static ChineseScriptTableLoader loader;
    return loader;
}

QCoro::Task<ChineseScriptTableLoader::Result> ChineseScriptTableLoader::load(const QString &path)
{
    // Copied: the caller's string may be gone when the parse completes.
    const QString key = path;
    QFuture<ChineseScriptTable::ParseOutcome> parsing;
    int generation = 0;
    {
        // This reference must not outlive the block: another load may insert into the hash during
        // the await and move its entries.
        Entry &entry = _entries[key];
        if (entry.table)
            co_return Result{entry.table, {}};
        if (entry.running) {
            parsing = *entry.running;
            generation = entry.generation;
        } else {
            QFile file(key);
            if (!file.open(QIODevice::ReadOnly))
                co_return Result{nullptr, QStringLiteral("cannot open %1: %2").arg(key, file.errorString())};
            const QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError)
                co_return Result{nullptr, QStringLiteral("cannot read %1: %2").arg(key, file.errorString())};
            ++_parseCount;
            parsing = QtConcurrent::run([bytes]() { return ChineseScriptTable::parse(bytes); });
            entry.running = parsing;
            generation = ++entry.generation;
        }
    }

    const ChineseScriptTable::ParseOutcome outcome = co_await parsing;

    Entry &entry = _entries[key];
    // Several callers can wait on one parse. If it fails and a retry starts before all have
    // resumed, the generation goes from 1 to 2, and a waiter holding 1 leaves the new parse alone.
    if (entry.generation == generation) {
        entry.running.reset();
        if (outcome.table)
            entry.table = outcome.table;
    }
    co_return Result{outcome.table, outcome.error};
}
