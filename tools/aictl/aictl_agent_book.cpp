/*
 * Opens a book and assembles what the agent's toolset needs to work on it. The argument is
 * resolved to a file, either directly or through a library row, which also supplies the metadata
 * and highlights. The EPUB is then loaded, the local embedding model is set up, and everything is
 * passed to the toolset. Most of these pieces reach one another through raw pointers, so the
 * AgentBook that owns them must outlive their use.
 */
#include "aictl/aictl_agent_book.h"

#include "aictl/aictl_book.h"
#include "aictl/aictl_context.h"
#include "core/database/app_database.h"
#include "features/ai_context/book_semantic_index.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "reader_stores/highlight_manager.h"
#include "epub/epub_v2_resolver.h"
#include "native_bridge/native_bridge.h"
#include "platform/platform_folders.h"
#include "services/reference_store.h"
#include "core/utils/task_wait.h"

#include <QDir>
#include <QFileInfo>

namespace aictl {

AgentBook::AgentBook() = default;
// Defined here, where the types behind the unique_ptr members are complete; the header only
// forward-declares most of them.
AgentBook::~AgentBook() = default;

bool AgentBook::open(AictlContext &context, const QString &book, int currentChapter, QString *error)
{
    EpubReaderAgentToolset::Book details;
    QString filePath = book;
    _highlights = std::make_unique<HighlightManager>();
    // An existing file wins over the library lookup; its highlights manager is created but not
    // initialised from a database.
    if (!QFileInfo(book).isFile()) {
        try {
            _database = std::make_unique<AppDatabase>(AppDatabase::openConnection());
            const std::optional<Book> row = _database->getBookByUuid(book, context.userId());
            if (!row) {
                *error = QStringLiteral("No file or library book: ") + book;
                return false;
            }
            details.uuid = row->uuid;
            details.title = row->title;
            details.author = row->author.value_or(QString());
            details.language = row->language.value_or(QString());
            // absoluteFilePath resolves a relative stored path against the documents folder and
            // leaves an absolute one unchanged.
            filePath = QDir(PlatformFolders::documentsFolder()).absoluteFilePath(row->filePath);
            waitForTask(_highlights->init(_database.get(), context.userId()));
        } catch (const std::exception &e) {
            *error = QStringLiteral("Cannot read the library: ") + QString::fromUtf8(e.what());
            return false;
        }
    }
    _resolver = std::make_unique<EpubV2Resolver>();
    if (!loadBook(*_resolver, filePath, error))
        return false;
    // A library title takes precedence, then the EPUB's own title, then the file name without its
    // last suffix.
    if (details.title.isEmpty())
        details.title = _resolver->title().value_or(QFileInfo(filePath).completeBaseName());
    if (details.title.isEmpty())
        details.title = QStringLiteral("this book");

    // The semantic index embeds with the local model of the support folder.
    _bridge = std::make_unique<NativeBridge>();
    // Receives a raw pointer to the bridge, which is declared earlier in the class and so is
    // destroyed after the models.
    _models = std::make_unique<LocalEmbeddingModelManager>(PlatformFolders::applicationSupportFolder(), _bridge.get(),
                                                           context.http(), context.endpoints().modelHubBase);
    waitForTask(_bridge->init());
    const BookSemanticIndex::ProviderSource source = BookSemanticIndex::localModelSource(*_models, *_bridge);

    EpubV2Resolver *resolver = _resolver.get();
    const QList<TocItem> toc = resolver->toc();
    const QStringList spine = resolver->spine();
    // As the reader names chapters: the contents title, else the spine position.
    auto titleOf = [toc, spine](const QString &path) {
        const QString listed = chapterTitleIn(toc, path.section(QLatin1Char('#'), 0, 0));
        if (!listed.isEmpty())
            return listed;
        const qsizetype index = spine.indexOf(path);
        return index >= 0 ? QStringLiteral("Chapter ") + QString::number(index + 1) : QStringLiteral("Chapter");
    };
    EpubReaderAgentToolset::Sources sources;
    sources.highlights = _highlights.get();
    QObject *owner = &_window;
    // The index is requested only when a key is asked for, with the window as its owner.
    sources.semanticIndexFor = [owner, source](const QString &key) {
        return BookSemanticIndex::forBook(*owner, key, source);
    };
    _toolset = std::make_shared<EpubReaderAgentToolset>(
        resolver, titleOf, details, [currentChapter] { return currentChapter; }, false, sources);
    return true;
}

// Removes the option from args through takeOption. Text that is not an integer, or a negative
// number, returns false.
bool takeCurrentChapter(QStringList &args, int *current)
{
    bool ok = true;
    const std::optional<QString> text = takeOption(args, QStringLiteral("--current-chapter"), &ok);
    if (!ok)
        return false;
    *current = 0;
    if (!text)
        return true;
    *current = text->toInt(&ok);
    return ok && *current >= 0;
}

nlohmann::ordered_json referenceJson(const AgentReference &ref)
{
    nlohmann::ordered_json out;
    out["id"] = ref.id.toStdString();
    out["chapterPath"] = ref.chapterPath.toStdString();
    // A missing node id is written as JSON null, so the key is present in every printed reference.
    out["nodeId"] = ref.nodeId ? nlohmann::ordered_json(ref.nodeId->toStdString()) : nlohmann::ordered_json(nullptr);
    out["chapterTitle"] = ref.chapterTitle.toStdString();
    out["snippet"] = ref.snippet.toStdString();
    return out;
}

} // namespace aictl
