/*
 * Turns texts into unit-length float vectors with a llama.cpp model run on the CPU; a build
 * without QUORVEL_NATIVE_LOCAL_EMBEDDINGS answers each request with a fixed error text instead. A
 * request finds or loads its model, tokenises all its texts, packs them into batches, decodes
 * these and normalises what comes out. Loaded models stay in a map keyed by path, guarded by
 * _mutex, while a lock in each model lets one request at a time use its context. Errors travel as
 * strings, and an empty string means success.
 */
#include "local_embedder.h"

#include <algorithm>
#include <cmath>
#include <thread>

#ifdef QUORVEL_NATIVE_LOCAL_EMBEDDINGS
#include <dlfcn.h>
#include <ggml-backend.h>
#include <gguf.h>
#include <llama.h>

#include <cstdio>
#include <memory>
#include <sys/stat.h>
#endif

namespace {

// nomic-embed-text is trained with these task prefixes.
constexpr const char *kQueryPrefix = "search_query: ";
constexpr const char *kDocumentPrefix = "search_document: ";

} // namespace

unsigned LocalEmbedder::defaultThreadCount()
{
    // hardware_concurrency() may answer 0 when the count is unknown, which the clamp lifts to 1;
    // 16 processors give 4.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// At least one thread is kept, because embed() later clamps between 1 and _threads and std::clamp
// needs its low bound not above its high one.
LocalEmbedder::LocalEmbedder(unsigned threads)
    : _threads(std::max(1u, threads))
{
}

int LocalEmbedder::loadCount() const
{
    // The same mutex is held by _model() for the whole of a load, so this call can wait until a
    // load has ended.
    std::lock_guard lock(_mutex);
    return _loads;
}

#ifndef QUORVEL_NATIVE_LOCAL_EMBEDDINGS

struct LocalEmbedder::Model
{
};

LocalEmbedder::~LocalEmbedder() = default;

bool LocalEmbedder::available()
{
    return false;
}

// The output argument is left as the caller passed it here, whereas the llama.cpp version clears
// it first.
std::string LocalEmbedder::embed(const std::string &, const std::vector<std::string> &, bool,
                                 std::vector<std::vector<float>> &)
{
    return "Local embeddings are not available in this build of quorvel_native";
}

std::string LocalEmbedder::_model(const std::string &, std::shared_ptr<Model> &)
{
    return "Local embeddings are not available in this build of quorvel_native";
}

#else

namespace {

// llama.cpp reports why a load failed only through its log: the last error
// line of the calling thread becomes the reason.
thread_local std::string lastLlamaError;

// Trailing newlines and spaces are cut, and a line left empty does not replace an earlier reason.
// Callers clear lastLlamaError just before a llama.cpp call and read it straight after on the same
// thread, so an old message is not reported as the new cause.
void llamaLog(ggml_log_level level, const char *text, void *)
{
    if (level != GGML_LOG_LEVEL_ERROR || !text)
        return;
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    if (!line.empty())
        lastLlamaError = line;
}

// The folder of llama.cpp's library, where its CPU backends sit too.
std::string libraryFolder()
{
    Dl_info info{};
    // dladdr names the shared object that holds the given function. A path such as
    // "/opt/app/libllama.so" yields "/opt/app"; a bare file name, or no answer, yields the current
    // folder.
    if (dladdr(reinterpret_cast<void *>(&llama_backend_init), &info) == 0 || !info.dli_fname)
        return ".";
    std::string path(info.dli_fname);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Loads the CPU backends that sit beside the library (one per instruction set
// level; ggml picks the best the processor runs). "" or the reason.
const std::string &startRuntime()
{
    // The static runs its initialiser once, even with several threads arriving together. Its
    // result is kept for the life of the process, so a failure here is not tried again.
    static const std::string error = [] {
        llama_log_set(llamaLog, nullptr);
        // Another user of the library in this process may have loaded them.
        if (!ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU))
            ggml_backend_load_all_from_path(libraryFolder().c_str());
        llama_backend_init();
        if (!ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU))
            return "no CPU backend of llama.cpp found in " + libraryFolder();
        return std::string();
    }();
    return error;
}

struct GgufCloser
{
    void operator()(gguf_context *context) const { gguf_free(context); }
};

// A whole number stored as any unsigned or signed integer type; -1 when
// absent or of another type.
int64_t ggufInteger(const gguf_context *context, const std::string &key)
{
    const int64_t id = gguf_find_key(context, key.c_str());
    if (id < 0)
        return -1;
    switch (gguf_get_kv_type(context, id)) {
    case GGUF_TYPE_UINT32:
        return gguf_get_val_u32(context, id);
    case GGUF_TYPE_INT32:
        return gguf_get_val_i32(context, id);
    case GGUF_TYPE_UINT64:
        // Values above INT64_MAX are capped, since a plain cast would make them negative and they
        // would look like an absent key.
        return int64_t(std::min<uint64_t>(gguf_get_val_u64(context, id), uint64_t(INT64_MAX)));
    case GGUF_TYPE_INT64:
        return gguf_get_val_i64(context, id);
    default:
        return -1;
    }
}

// llama.cpp stops the process (not an exception) on some impossible
// hyper-parameters; the file is checked for them before it is handed over.
std::string checkModelHeader(const std::string &path)
{
    gguf_init_params params{};
    // Only the metadata and tensor descriptions are read, not the weights, so the check stays
    // cheap for a large file.
    params.no_alloc = true;
    params.ctx = nullptr;
    std::unique_ptr<gguf_context, GgufCloser> context(gguf_init_from_file(path.c_str(), params));
    if (!context)
        return "not a readable GGUF file";
    const int64_t archId = gguf_find_key(context.get(), "general.architecture");
    // The type is tested before the value is read, because the gguf getters abort the process on a
    // type mismatch.
    if (archId < 0 || gguf_get_kv_type(context.get(), archId) != GGUF_TYPE_STRING)
        return "no model architecture";
    const std::string arch = gguf_get_val_str(context.get(), archId);
    if (arch != "nomic-bert")
        return "unsupported model architecture " + arch;
    struct Limit
    {
        const char *key;
        int64_t low;
        int64_t high;
    };
    // The order matters: the divisibility test below takes the embedding length from index 1 and
    // the head count from index 3. Each low bound is 1, so the -1 of an absent key is refused and
    // the division never meets a zero.
    const Limit limits[] = {
        {"block_count", 1, 256},
        {"embedding_length", 1, 1 << 16},
        {"feed_forward_length", 1, 1 << 20},
        {"attention.head_count", 1, 1024},
        {"context_length", 1, 1 << 20},
    };
    int64_t values[std::size(limits)];
    for (size_t i = 0; i < std::size(limits); ++i) {
        values[i] = ggufInteger(context.get(), arch + "." + limits[i].key);
        if (values[i] < limits[i].low || values[i] > limits[i].high)
            return arch + "." + limits[i].key + " missing or out of range";
    }
    // An embedding length of 768 with 12 heads passes, at 64 for each head; 770 would leave a
    // remainder of 2.
    if (values[1] % values[3] != 0)
        return "embedding length not a multiple of the head count";
    if (ggufInteger(context.get(), arch + ".expert_count") > 0)
        return "mixture-of-experts models are not supported";
    return {};
}

} // namespace

// Owns one loaded model and its context. Requests hold it through a shared pointer, and the null
// checks in the destructor let a half-finished load be dropped at any step.
struct LocalEmbedder::Model
{
    llama_model *model = nullptr;
    llama_context *context = nullptr;
    int contextLength = 0;
    int dimension = 0;
    int sequences = 0;
    // Held while a batch is decoded and its results are read, since both use the one context.
    std::mutex run;

    ~Model()
    {
        // The context refers to the model, so it has to be freed first.
        if (context)
            llama_free(context);
        if (model)
            llama_model_free(model);
    }
};

LocalEmbedder::~LocalEmbedder() = default;

bool LocalEmbedder::available()
{
    return true;
}

std::string LocalEmbedder::_model(const std::string &path, std::shared_ptr<Model> &model)
{
    // Held through the whole load, so two requests for one new path load it once; requests for
    // other models wait meanwhile too.
    std::lock_guard lock(_mutex);
    if (auto found = _models.find(path); found != _models.end()) {
        model = found->second;
        return {};
    }
    struct stat info{};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return "model file not found: " + path;
    if (const std::string &error = startRuntime(); !error.empty())
        return error;
    if (const std::string error = checkModelHeader(path); !error.empty())
        return "cannot load model " + path + ": " + error;

    auto made = std::make_shared<Model>();
    llama_model_params modelParams = llama_model_default_params();
    modelParams.n_gpu_layers = 0;
    lastLlamaError.clear();
    made->model = llama_model_load_from_file(path.c_str(), modelParams);
    if (!made->model)
        return "cannot load model " + path + ": " + (lastLlamaError.empty() ? "unreadable model" : lastLlamaError);

    // Bounds the memory of the context: a model trained on 2048 tokens keeps 2048, one trained on
    // 100000 gets 8192.
    made->contextLength = std::clamp(llama_model_n_ctx_train(made->model), 8, 8192);
    made->dimension = llama_model_n_embd_out(made->model);
    made->sequences = 16;
    llama_context_params params = llama_context_default_params();
    params.n_ctx = uint32_t(made->contextLength);
    // A sequence of a non-causal model must fit one physical batch.
    params.n_batch = params.n_ctx;
    params.n_ubatch = params.n_ctx;
    params.n_seq_max = uint32_t(made->sequences);
    params.n_threads = int32_t(_threads);
    params.n_threads_batch = int32_t(_threads);
    params.embeddings = true;
    // Leaves the choice of pooling to the model file; the check after the context is made refuses
    // a model that has none.
    params.pooling_type = LLAMA_POOLING_TYPE_UNSPECIFIED;
    params.no_perf = true;
    // The plain attention: the same sums on every processor.
    params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_DISABLED;
    lastLlamaError.clear();
    made->context = llama_init_from_model(made->model, params);
    if (!made->context)
        return "cannot load model " + path + ": " + (lastLlamaError.empty() ? "no context" : lastLlamaError);
    if (llama_pooling_type(made->context) == LLAMA_POOLING_TYPE_NONE || made->dimension <= 0)
        return "cannot load model " + path + ": the model gives no sentence embedding";

    // Reached only when every check has passed. The earlier returns destroy the unfinished model
    // and store nothing, so a later request for that path tries again.
    _models.emplace(path, made);
    ++_loads;
    model = std::move(made);
    return {};
}

std::string LocalEmbedder::embed(const std::string &modelPath, const std::vector<std::string> &texts, bool isQuery,
                                 std::vector<std::vector<float>> &vectors)
{
    vectors.clear();
    // No texts is a success, and the model path is not even looked at.
    if (texts.empty())
        return {};
    std::shared_ptr<Model> model;
    if (std::string error = _model(modelPath, model); !error.empty())
        return error;

    const llama_vocab *vocab = llama_model_get_vocab(model->model);
    const llama_token separator = llama_vocab_sep(vocab);
    const std::string prefix = isQuery ? kQueryPrefix : kDocumentPrefix;
    std::vector<std::vector<llama_token>> tokens;
    tokens.reserve(texts.size());
    for (const std::string &text : texts) {
        const std::string input = prefix + text;
        // Keeps the byte count, and the buffer size made from it, within the int32_t that
        // llama_tokenize takes.
        if (input.size() > size_t(INT32_MAX / 2))
            return "text too long to embed";
        std::vector<llama_token> ids(input.size() + 8);
        // The two flags add the model's own start and end tokens, but read any special-token text
        // inside the input as ordinary text.
        int32_t count = llama_tokenize(vocab, input.data(), int32_t(input.size()), ids.data(), int32_t(ids.size()),
                                       true, false);
        // A negative count is the size needed: -600 means the buffer must hold 600 tokens, and the
        // second call then fills it. Widening to 64 bits before negating avoids overflow at the
        // smallest int32_t.
        if (count < 0) {
            ids.resize(size_t(-int64_t(count)));
            count = llama_tokenize(vocab, input.data(), int32_t(input.size()), ids.data(), int32_t(ids.size()), true,
                                   false);
        }
        if (count <= 0)
            return "the text could not be tokenised";
        ids.resize(size_t(count));
        // Longer than the model reads: the start is kept, closed as a whole
        // sequence would be.
        if (ids.size() > size_t(model->contextLength)) {
            // With a context of 2048, a text of 3000 tokens keeps its first 2048, the last of
            // which is overwritten by the separator if the vocabulary has one.
            ids.resize(size_t(model->contextLength));
            if (separator != LLAMA_TOKEN_NULL)
                ids.back() = separator;
        }
        tokens.push_back(std::move(ids));
    }

    // Taken only after tokenising, so requests for the same model can prepare their texts in
    // parallel and wait just for the decoding.
    std::lock_guard run(model->run);
    llama_batch batch = llama_batch_init(model->contextLength, 0, model->sequences);
    std::unique_ptr<llama_batch, void (*)(llama_batch *)> batchGuard(&batch, [](llama_batch *b) { llama_batch_free(*b); });
    vectors.resize(texts.size());
    size_t next = 0;
    while (next < tokens.size()) {
        // Whole sequences only: as many as fit the context and the sequence count.
        batch.n_tokens = 0;
        const size_t first = next;
        // With a context of 2048, texts of 1000, 900 and 300 tokens give a first batch of 1900,
        // and the third waits for the next. Each text was cut to the context length above, so at
        // least one fits in every round and the loop advances.
        while (next < tokens.size() && int(next - first) < model->sequences &&
               batch.n_tokens + int32_t(tokens[next].size()) <= model->contextLength) {
            const llama_seq_id sequence = llama_seq_id(next - first);
            for (size_t p = 0; p < tokens[next].size(); ++p) {
                const int32_t at = batch.n_tokens++;
                batch.token[at] = tokens[next][p];
                // Positions start from 0 in each sequence, not from the token's place in the
                // batch.
                batch.pos[at] = llama_pos(p);
                batch.n_seq_id[at] = 1;
                batch.seq_id[at][0] = sequence;
                // Every token is marked as an output, because pooling works over the outputs of
                // the whole sequence.
                batch.logits[at] = 1;
            }
            ++next;
        }
        // A few short texts are done before extra threads would have woken up;
        // waiting for them costs more than it saves on a busy machine.
        const int32_t threads = std::clamp(batch.n_tokens / 128, 1, int32_t(_threads));
        // 100 tokens run on 1 thread and 300 on 2, while 2048 would ask for 16 and are held to
        // _threads.
        llama_set_n_threads(model->context, threads, threads);
        // Sequence ids begin at 0 again in every batch, so state kept from the previous one must
        // not mix with them.
        llama_memory_clear(llama_get_memory(model->context), true);
        lastLlamaError.clear();
        if (const int32_t status = llama_decode(model->context, batch); status != 0) {
            // Vectors from earlier batches are dropped as well, so a caller never gets a partial
            // result.
            vectors.clear();
            return "the model failed on the text (" + std::to_string(status) + ")" +
                   (lastLlamaError.empty() ? std::string() : ": " + lastLlamaError);
        }
        for (size_t i = first; i < next; ++i) {
            // The pointer leads into the context's own memory, which the next decode reuses; the
            // values are therefore copied out before the loop goes on.
            const float *values = llama_get_embeddings_seq(model->context, llama_seq_id(i - first));
            if (!values) {
                vectors.clear();
                return "the model gave no embedding";
            }
            std::vector<float> &out = vectors[i];
            out.assign(values, values + model->dimension);
            double sum = 0;
            for (float v : out)
                sum += double(v) * double(v);
            // A vector (3, 4) has norm 5 and becomes (0.6, 0.8). An all-zero vector is left as it
            // is, since dividing by its norm would give NaN.
            const double norm = std::sqrt(sum);
            if (norm > 0)
                for (float &v : out)
                    v = float(double(v) / norm);
        }
    }
    return {};
}

#endif
