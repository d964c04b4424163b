/* The C interface of the native analysis library "quorvel_native", shared by
 * the library and the app's bridge (src/native_bridge).
 *
 * A call is a message: the caller posts a function id and its encoded
 * arguments; the library copies the request, does the work on its own worker
 * threads and calls the reply callback exactly once, from a worker, with the
 * encoded reply. The reply bytes are valid only during the callback.
 *
 * Encoding (both directions): integers are 32-bit signed in native byte
 * order; a string is its UTF-8 byte count and the bytes; a bool is one byte
 * (1 or 0); a list is its element count and the elements; a float list is
 * the count and that many 32-bit IEEE floats. No padding anywhere.
 *
 * A reply starts with the outcome byte: 0 success and the function's result,
 * 1 error and the function's error value, 3 failure inside the library and a
 * string message.
 *
 *   id  function           arguments                          result           error
 *   1   analyzeJapanese    text                               token list       (none)
 *   3   embedTextLocal     modelPath, text, isQuery           float list       string
 *   5   embedTextsLocal    modelPath, texts (list), isQuery   list of lists    string
 *   7   initApp            -                                  -                (none)
 *   8   initDictionaries   dictionaryPath                     -                string
 *
 * A token is five strings: surface, part of speech, its subcategory (the
 * finer categories, comma-separated, "" for none), base form, reading.
 */
#ifndef QUORVEL_NATIVE_ABI_H
#define QUORVEL_NATIVE_ABI_H

#include <stddef.h>
#include <stdint.h>

#define QUORVEL_NATIVE_ANALYZE_JAPANESE 1
#define QUORVEL_NATIVE_EMBED_TEXT_LOCAL 3
#define QUORVEL_NATIVE_EMBED_TEXTS_LOCAL 5
#define QUORVEL_NATIVE_INIT_APP 7
#define QUORVEL_NATIVE_INIT_DICTIONARIES 8

#define QUORVEL_NATIVE_OUTCOME_SUCCESS 0
#define QUORVEL_NATIVE_OUTCOME_ERROR 1
#define QUORVEL_NATIVE_OUTCOME_PANIC 3

/* The function table as text; the interface hash is derived from it, so any
 * change of an id, an argument or a result changes the hash on both sides. */
#define QUORVEL_NATIVE_INTERFACE_TABLE                          \
    "1 analyzeJapanese(string)->list<token>|;"                  \
    "3 embedTextLocal(string,string,bool)->list<f32>|string;"   \
    "5 embedTextsLocal(string,list<string>,bool)->list<list<f32>>|string;" \
    "7 initApp()->|;"                                           \
    "8 initDictionaries(string)->|string;"                      \
    "token=string,string,string,string,string;int=i32le;outcome=u8 0|1|3"

#ifdef __cplusplus
extern "C" {
#endif

/* Called exactly once per accepted post, from a library thread. */
typedef void (*quorvel_native_reply_fn)(int64_t port, const uint8_t *reply, size_t length);

/* The hash of the function table the library was built with. */
typedef int32_t (*quorvel_native_interface_hash_fn)(void);
int32_t quorvel_native_interface_hash(void);

/* Queues one call. Returns 0 when accepted (the callback will run once; an
 * unknown function id or malformed arguments are answered with outcome 3),
 * or -1 when refused (null callback, null request with a length, a library
 * shutting down); a refused post never calls the callback. */
typedef int32_t (*quorvel_native_post_fn)(int32_t function_id, const uint8_t *request, size_t length,
                                          quorvel_native_reply_fn reply, int64_t port);
int32_t quorvel_native_post(int32_t function_id, const uint8_t *request, size_t length,
                            quorvel_native_reply_fn reply, int64_t port);

#ifdef __cplusplus
}

/* 32-bit FNV-1a of the table, as a signed integer. */
constexpr int32_t quorvel_native_table_hash(const char *text)
{
    uint32_t hash = 2166136261u;
    for (; *text; ++text) {
        hash ^= static_cast<uint8_t>(*text);
        hash *= 16777619u;
    }
    return static_cast<int32_t>(hash);
}

inline constexpr int32_t quorvel_native_expected_interface_hash =
    quorvel_native_table_hash(QUORVEL_NATIVE_INTERFACE_TABLE);
#endif

#endif /* QUORVEL_NATIVE_ABI_H */
