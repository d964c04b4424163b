// The dispatcher of quorvel_native: every post is copied, queued on the
// worker pool and answered exactly once through the caller's callback. An
// exception inside a call, a malformed request included, becomes outcome 3
// with its message; nothing escapes into the caller's thread.

#include "quorvel_native_abi.h"

#include "japanese_tokenizer.h"
#include "local_embedder.h"
#include "wire_reader.h"
#include "wire_writer.h"
#include "worker_pool.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The library's state for the life of the process: the pool and the
// dictionary every window of the process shares.
struct Library
{
    JapaneseTokenizer tokenizer;
    LocalEmbedder embedder;
    // Declared last, so it is destroyed first: its destructor joins the workers while the
    // tokenizer and embedder their jobs use still exist.
    WorkerPool pool{WorkerPool::defaultThreadCount()};
};

Library &library()
{
    // Built on the first call, which also starts the worker threads; C++ runs this initialisation
    // once even when several threads post at the same moment.
    static Library instance;
    return instance;
}

WireWriter success()
{
    return WireWriter(QUORVEL_NATIVE_OUTCOME_SUCCESS);
}

WireWriter message(uint8_t outcome, const std::string &text)
{
    WireWriter reply(outcome);
    reply.writeString(text);
    return reply;
}

WireWriter analyzeJapanese(WireReader &args)
{
    const std::string text = args.readString();
    // Checked before the analysis, so a request with leftover bytes is refused before any work is
    // done on it.
    args.expectEnd();
    WireWriter reply = success();
    // About eleven reply bytes per text byte for Japanese prose.
    reply.reserve(text.size() * 12 + 16);
    // The count is known only after the last token, so a zero holds its place. The reply has just
    // its outcome byte here, so countAt is 1 and the count fills bytes 1 to 4.
    const size_t countAt = reply.size();
    reply.writeInt32(0);
    int64_t count = 0;
    library().tokenizer.analyze(text, [&](const JapaneseTokenizer::Token &token) {
        reply.writeString(token.surface);
        reply.writeString(token.partOfSpeech);
        reply.writeString(token.subcategory);
        reply.writeString(token.baseForm);
        reply.writeString(token.reading);
        ++count;
    });
    // A 64-bit count can pass the int32 limit without overflowing, so this check still works ahead
    // of the cast below.
    if (count > std::numeric_limits<int32_t>::max())
        throw std::length_error("too many tokens for one reply");
    reply.patchInt32(countAt, int32_t(count));
    return reply;
}

// Serves both embedding calls. With severalTexts the request carries a counted list and the reply
// a vector count before the vectors; without it, one string comes in and one vector goes out with
// no such count.
WireWriter embedLocal(WireReader &args, bool severalTexts)
{
    const std::string modelPath = args.readString();
    std::vector<std::string> texts;
    if (severalTexts)
        texts = args.readStringList();
    else
        texts.push_back(args.readString());
    const bool isQuery = args.readBool();
    args.expectEnd();
    std::vector<std::vector<float>> vectors;
    const std::string error = library().embedder.embed(modelPath, texts, isQuery, vectors);
    if (!error.empty())
        return message(QUORVEL_NATIVE_OUTCOME_ERROR, error);
    WireWriter reply = success();
    if (!severalTexts) {
        // Relies on embed having produced a vector for the one text whenever it reports no error.
        reply.writeFloats(vectors.front());
        return reply;
    }
    if (vectors.size() > size_t(std::numeric_limits<int32_t>::max()))
        throw std::length_error("too many vectors for one reply");
    reply.writeInt32(int32_t(vectors.size()));
    for (const std::vector<float> &vector : vectors)
        reply.writeFloats(vector);
    return reply;
}

// With several workers, an analysis queued right after this can start before open returns, so a
// caller that needs the dictionary waits for this reply first.
WireWriter initDictionaries(WireReader &args)
{
    const std::string folder = args.readString();
    args.expectEnd();
    const std::string error = library().tokenizer.open(folder);
    if (!error.empty())
        return message(QUORVEL_NATIVE_OUTCOME_ERROR, error);
    return success();
}

WireWriter dispatch(int32_t functionId, WireReader &args)
{
    switch (functionId) {
    case QUORVEL_NATIVE_ANALYZE_JAPANESE:
        return analyzeJapanese(args);
    case QUORVEL_NATIVE_EMBED_TEXT_LOCAL:
        return embedLocal(args, false);
    case QUORVEL_NATIVE_EMBED_TEXTS_LOCAL:
        return embedLocal(args, true);
    case QUORVEL_NATIVE_INIT_APP:
        args.expectEnd();
        return success();
    case QUORVEL_NATIVE_INIT_DICTIONARIES:
        return initDictionaries(args);
    default:
        throw std::invalid_argument("unknown function id " + std::to_string(functionId));
    }
}

void run(int32_t functionId, const std::vector<uint8_t> &request, quorvel_native_reply_fn reply, int64_t port)
{
    std::vector<uint8_t> bytes;
    try {
        WireReader args(request.data(), request.size());
        bytes = dispatch(functionId, args).release();
    } catch (const std::exception &error) {
        bytes = message(QUORVEL_NATIVE_OUTCOME_PANIC, error.what()).release();
    } catch (...) {
        bytes = message(QUORVEL_NATIVE_OUTCOME_PANIC, "unknown exception").release();
    }
    // Called outside the try, so an exception from the callback cannot lead to a second reply. The
    // bytes are freed when run returns; a callback that needs them longer must copy them.
    reply(port, bytes.data(), bytes.size());
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t quorvel_native_interface_hash(void)
{
    return quorvel_native_expected_interface_hash;
}

extern "C" __attribute__((visibility("default"))) int32_t quorvel_native_post(int32_t function_id,
                                                                              const uint8_t *request, size_t length,
                                                                              quorvel_native_reply_fn reply,
                                                                              int64_t port)
{
    // A null request is accepted only with length 0, for calls without arguments.
    if (!reply || (!request && length > 0))
        return -1;
    try {
        // The job runs later on another thread, so it owns a copy and the caller may reuse its
        // buffer once this returns.
        std::vector<uint8_t> copy(request, request + length);
        const bool queued = library().pool.post(
            [function_id, copy = std::move(copy), reply, port] { run(function_id, copy, reply, port); });
        // 0 means queued, not done: the callback runs on a worker and may even come before this
        // return.
        return queued ? 0 : -1;
    } catch (...) {
        return -1; // out of memory while copying: refused, no callback
    }
}
