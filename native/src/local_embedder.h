#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Sentence embeddings from a local GGUF model file (nomic-embed-text) over
// llama.cpp on the CPU. A model is loaded once per process and kept, keyed by
// its file path, so every window of the process shares it. Calls on one model
// take turns on its context; the context runs the model on up to `threads`
// threads.
class LocalEmbedder
{
public:
    explicit LocalEmbedder(unsigned threads = defaultThreadCount());
    ~LocalEmbedder();
    LocalEmbedder(const LocalEmbedder &) = delete;
    LocalEmbedder &operator=(const LocalEmbedder &) = delete;

    // min(cores, 4)
    static unsigned defaultThreadCount();
    // False when this build has no embedding runtime.
    static bool available();

    // Embeds `texts` in order, each prefixed with the model's task prefix
    // ("search_query: " or "search_document: "); every vector has unit length.
    // Returns "" on success, else the reason (the file missing, a malformed
    // or unsupported model, a failed run).
    std::string embed(const std::string &modelPath, const std::vector<std::string> &texts, bool isQuery,
                      std::vector<std::vector<float>> &vectors);

    // Models loaded so far (each path counts once).
    int loadCount() const;

private:
    struct Model;
    std::string _model(const std::string &path, std::shared_ptr<Model> &model);

    unsigned _threads;
    mutable std::mutex _mutex;
    std::map<std::string, std::shared_ptr<Model>> _models;
    int _loads = 0;
};
