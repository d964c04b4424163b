// A server's answers about what can be downloaded: the resource index as the
// asset manager loads it (its entries, and the download addresses and
// dictionaries made from them) and a catalogue work's formats. The first
// line is the formats text, the rest the index.

#include "catalogues/gutenberg/gutenberg_book.h"
#include "core/network/http_client.h"
#include "core/network/http_streamed_response.h"
#include "core/utils/clock.h"
#include "language/dictionary/dictionary_types.h"
#include "platform/preferences_store.h"
#include "services/asset_manager.h"

#include "fuzz_support.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>

namespace {

// Answers every request with the body of the input at hand.
class ResourceFuzzClient : public HttpClient
{
public:
    QByteArray body;

    QCoro::Task<std::unique_ptr<HttpStreamedResponse>> send(HttpRequest request) override
    {
        HttpResponseHead head;
        head.statusCode = 200;
        head.contentLength = body.size();
        co_return std::make_unique<HttpStreamedResponse>(head, std::move(request), body);
    }
    void close() override {}
};

// Loads the index, noting the end: QCoro::waitFor never returns for a task
// that ends before its event loop starts, as this one does with an
// in-memory answer.
QCoro::Task<> loadResourceFuzzIndex(AssetManager *assets, bool *loaded, bool *ended)
{
    try {
        co_await assets->loadIndex(true);
        *loaded = true;
    } catch (const std::exception &) {
    }
    *ended = true;
}

ResourceFuzzClient *resourceFuzzClient = nullptr;
std::unique_ptr<QTemporaryDir> resourceFuzzFolder;
std::unique_ptr<PreferencesStore> resourceFuzzPreferences;
SystemClock resourceFuzzClock;
std::unique_ptr<AssetManager> resourceFuzzAssets;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startOffscreenApplication(argc, argv);
    resourceFuzzFolder = std::make_unique<QTemporaryDir>();
    resourceFuzzPreferences =
        std::make_unique<PreferencesStore>(resourceFuzzFolder->filePath(QStringLiteral("preferences.ini")));
    BackendEndpoints endpoints;
    endpoints.resourceHostUrl = QStringLiteral("http://127.0.0.1:9");
    auto client = std::make_unique<ResourceFuzzClient>();
    resourceFuzzClient = client.get();
    resourceFuzzAssets =
        std::make_unique<AssetManager>(*resourceFuzzPreferences, endpoints, resourceFuzzClock, std::move(client));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const qsizetype lineEnd = bytes.indexOf('\n');
    GutenbergBook book;
    book.formats = GutenbergBook::decodeFormats(QString::fromUtf8(lineEnd < 0 ? bytes : bytes.left(lineEnd)));
    book.epubUrl();
    resourceFuzzClient->body = lineEnd < 0 ? QByteArray() : bytes.mid(lineEnd + 1);
    bool loaded = false;
    bool ended = false;
    QCoro::Task<> loading = loadResourceFuzzIndex(resourceFuzzAssets.get(), &loaded, &ended);
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (!loaded)
        return 0;
    for (const ResourceEntry &entry : resourceFuzzAssets->resources()) {
        const QString url = resourceFuzzAssets->getDownloadUrl(entry);
        resourceFuzzAssets->getResource(entry.id);
        try {
            AppDictionary::fromResource(entry, url);
        } catch (const std::exception &) {
        }
    }
    resourceFuzzAssets->getDictionaryResources();
    return 0;
}
