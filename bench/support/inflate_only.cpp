#include "support/inflate_only.h"

#include "features/reader/data/services/resolvers/v2/archive_resource_manager.h"

void inflateOnly(benchmark::State &state, const QByteArray &bytes)
{
    for (auto _ : state) {
        ArchiveResourceManager archive;
        archive.loadArchive(bytes);
        benchmark::DoNotOptimize(archive.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
