// A downloaded Aozora archive unpacked for real: the work's ZIP into a book
// folder and an external-character shard into the image cache, both below
// a scratch folder that must be the only place anything is written.

#include "catalogues/aozora/aozora_gaiji_service.h"
#include "catalogues/aozora/aozora_zip_extractor.h"

#include "fuzz_support.h"

#include <QLoggingCategory>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <exception>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> scratch;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    scratch = std::make_unique<QTemporaryDir>(base + QStringLiteral("/quorvel-fuzz-aozora-XXXXXX"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    // Small caps keep one input within the fuzzer's time and memory.
    const ArchiveLimits limits{200, 1 << 20, 4 << 20};
    const QString root = scratch->path();
    AozoraZipExtractor::tryExtractBytes(bytes, root + QStringLiteral("/work/book"), limits);
    try {
        AozoraGaijiService::_extractShard(bytes, QStringLiteral("1-85"), root + QStringLiteral("/gaiji"));
    } catch (const std::exception &) {
    }
    // Whatever was written stays inside the two folders.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString name = QFileInfo(it.next()).fileName();
        if (name != QLatin1String("work") && name != QLatin1String("gaiji"))
            std::abort();
    }
    QDir(root + QStringLiteral("/work")).removeRecursively();
    QDir(root + QStringLiteral("/gaiji")).removeRecursively();
    return 0;
}
