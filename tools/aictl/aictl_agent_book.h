#pragma once
// quorvel-aictl: a book opened for the reader agent commands, as the reader
// screen would hand it to the agent: an EPUB file, or a library book (its
// uuid) of the app database under --home, whose highlights the tools see.

#include "features/reader_ai/epub_reader_agent_toolset.h"
#include "services/reference_store.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>

#include <memory>

class AppDatabase;
class AictlContext;
class EpubV2Resolver;
class HighlightManager;
class LocalEmbeddingModelManager;
class NativeBridge;

namespace aictl {

class AgentBook
{
public:
    AgentBook();
    ~AgentBook();

    // Loads BOOK (a file path, else a library uuid of the settings user);
    // false with the reason when it cannot be opened.
    bool open(AictlContext &context, const QString &book, int currentChapter, QString *error);
    std::shared_ptr<EpubReaderAgentToolset> toolset() const { return _toolset; }
    // Owner of the run's semantic index and fiction cache (a window's services).
    QObject &window() { return _window; }

private:
    QObject _window;
    std::unique_ptr<EpubV2Resolver> _resolver;
    std::unique_ptr<AppDatabase> _database;
    std::unique_ptr<HighlightManager> _highlights;
    std::unique_ptr<NativeBridge> _bridge;
    std::unique_ptr<LocalEmbeddingModelManager> _models;
    std::shared_ptr<EpubReaderAgentToolset> _toolset;
};

// Reads --current-chapter N (0 when absent); false on a malformed value.
bool takeCurrentChapter(QStringList &args, int *current);
// One reference as the commands print it.
nlohmann::ordered_json referenceJson(const AgentReference &ref);

} // namespace aictl
