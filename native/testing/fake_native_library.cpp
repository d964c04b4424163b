// A stand-in for quorvel_native in the bridge's tests. It speaks the same
// ABI and answers on a thread of its own. Extra exports let a test count
// posts, hold replies and send them later in reverse order, report another
// interface hash, or send one raw reply of its choosing.
//
// Answers: initApp and initDictionaries succeed ("/missing" fails with an
// error string); analyzeJapanese gives one token whose surface is the text;
// embedTextLocal gives [text length in bytes, isQuery]; embedTextsLocal one
// such list per text.

#include "quorvel_native_abi.h"

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Held
{
    quorvel_native_reply_fn reply;
    int64_t port;
    std::vector<uint8_t> bytes;
};

struct FakeState
{
    std::mutex mutex;
    int32_t hash = quorvel_native_expected_interface_hash;
    int32_t posts = 0;
    bool hold = false;
    std::vector<Held> held;
    std::vector<uint8_t> raw;
    bool useRaw = false;
};

FakeState &state()
{
    static FakeState instance;
    return instance;
}

void putInt(std::vector<uint8_t> &out, int32_t value)
{
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &value, 4);
}

void putString(std::vector<uint8_t> &out, const std::string &text)
{
    putInt(out, int32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

void putFloat(std::vector<uint8_t> &out, float value)
{
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &value, 4);
}

// The tests send well-formed requests only; this reader trusts its input.
struct Reader
{
    const uint8_t *bytes;
    size_t at = 0;
    int32_t integer()
    {
        int32_t value;
        std::memcpy(&value, bytes + at, 4);
        at += 4;
        return value;
    }
    std::string string()
    {
        const int32_t count = integer();
        std::string text(reinterpret_cast<const char *>(bytes + at), size_t(count));
        at += size_t(count);
        return text;
    }
    bool boolean() { return bytes[at++] == 1; }
};

std::vector<uint8_t> answer(int32_t function, const std::vector<uint8_t> &request)
{
    Reader in{request.data()};
    std::vector<uint8_t> out{QUORVEL_NATIVE_OUTCOME_SUCCESS};
    switch (function) {
    case QUORVEL_NATIVE_ANALYZE_JAPANESE: {
        const std::string text = in.string();
        putInt(out, 1);
        putString(out, text);
        putString(out, "fake");
        putString(out, "");
        putString(out, text);
        putString(out, "");
        break;
    }
    case QUORVEL_NATIVE_EMBED_TEXT_LOCAL: {
        in.string();
        const std::string text = in.string();
        const bool query = in.boolean();
        putInt(out, 2);
        putFloat(out, float(text.size()));
        putFloat(out, query ? 1.0f : 0.0f);
        break;
    }
    case QUORVEL_NATIVE_EMBED_TEXTS_LOCAL: {
        in.string();
        const int32_t count = in.integer();
        std::vector<std::string> texts;
        for (int32_t i = 0; i < count; ++i)
            texts.push_back(in.string());
        const bool query = in.boolean();
        putInt(out, count);
        for (const std::string &text : texts) {
            putInt(out, 2);
            putFloat(out, float(text.size()));
            putFloat(out, query ? 1.0f : 0.0f);
        }
        break;
    }
    case QUORVEL_NATIVE_INIT_DICTIONARIES:
        if (in.string() == "/missing") {
            out = {QUORVEL_NATIVE_OUTCOME_ERROR};
            putString(out, "fake: no dictionary in /missing");
        }
        break;
    default:
        break;
    }
    return out;
}

} // namespace

extern "C" {

int32_t quorvel_native_interface_hash(void)
{
    std::lock_guard lock(state().mutex);
    return state().hash;
}

int32_t quorvel_native_post(int32_t function_id, const uint8_t *request, size_t length,
                            quorvel_native_reply_fn reply, int64_t port)
{
    if (!reply)
        return -1;
    FakeState &s = state();
    std::vector<uint8_t> bytes;
    {
        std::lock_guard lock(s.mutex);
        ++s.posts;
        if (s.useRaw) {
            bytes = s.raw;
            s.useRaw = false;
        } else {
            bytes = answer(function_id, std::vector<uint8_t>(request, request + length));
        }
        if (s.hold) {
            s.held.push_back(Held{reply, port, std::move(bytes)});
            return 0;
        }
    }
    std::thread([reply, port, bytes = std::move(bytes)] { reply(port, bytes.data(), bytes.size()); }).detach();
    return 0;
}

void quorvel_native_fake_reset(void)
{
    std::lock_guard lock(state().mutex);
    state().hash = quorvel_native_expected_interface_hash;
    state().posts = 0;
    state().hold = false;
    state().held.clear();
    state().useRaw = false;
}

void quorvel_native_fake_set_hash(int32_t hash)
{
    std::lock_guard lock(state().mutex);
    state().hash = hash;
}

int32_t quorvel_native_fake_post_count(void)
{
    std::lock_guard lock(state().mutex);
    return state().posts;
}

void quorvel_native_fake_hold(int32_t hold)
{
    std::lock_guard lock(state().mutex);
    state().hold = hold != 0;
}

int32_t quorvel_native_fake_held_count(void)
{
    std::lock_guard lock(state().mutex);
    return int32_t(state().held.size());
}

// Sends every held reply, last posted first, from another thread, and waits
// until all are sent.
void quorvel_native_fake_release_reversed(void)
{
    std::vector<Held> held;
    {
        std::lock_guard lock(state().mutex);
        held.swap(state().held);
    }
    std::thread([&held] {
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            it->reply(it->port, it->bytes.data(), it->bytes.size());
    }).join();
}

// The next post is answered with exactly these bytes.
void quorvel_native_fake_answer_raw(const uint8_t *bytes, size_t length)
{
    std::lock_guard lock(state().mutex);
    state().raw.assign(bytes, bytes + length);
    state().useRaw = true;
}
}
