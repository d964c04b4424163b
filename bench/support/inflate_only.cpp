/*
 * Each iteration loads the archive into a new manager; the throughput counts the packed bytes, not
 * the inflated ones.
 */
#include "support/inflate_only.h"

#include "epub/archive_resource_manager.h"

void inflateOnly(benchmark::State &state, const QByteArray &bytes)
{
    for (auto _ : state) {
        ArchiveResourceManager archive;
        archive.loadArchive(bytes);
        benchmark::DoNotOptimize(archive.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
