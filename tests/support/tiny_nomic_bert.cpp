/*
 * Makes a small embedding model from seeded pseudo-random weights, writes it as GGUF and computes
 * its embeddings in plain doubles. The constructor draws the weights and at once rounds them to
 * the precision the file stores, so file() and embed() work from the same numbers. embed() runs
 * normalised token vectors through the blocks, each with attention and a gated feed-forward step,
 * then averages and scales them to unit length. Tensor shapes, F16 choices, epsilon and rotary
 * base must agree between the file and the forward pass, or a comparison with a runtime loses its
 * meaning.
 */
#include "support/tiny_nomic_bert.h"

#include "support/gguf_writer.h"

#include <QFloat16>

#include <cmath>

namespace {

constexpr quint32 kF32 = 0;
constexpr quint32 kF16 = 1;
// This and kRopeBase go both into the file's metadata and into the forward pass, so a change here
// reaches both.
constexpr double kNormEps = 1e-12;
constexpr double kRopeBase = 1000.0;

QByteArray tinyBertF32(const std::vector<double> &values)
{
    QByteArray out;
    for (double v : values) {
        const float f = float(v);
        out.append(reinterpret_cast<const char *>(&f), sizeof f);
    }
    return out;
}

// Goes through float before F16, the same route as tinyBertRound, so a value already rounded there
// is stored without further loss.
QByteArray tinyBertF16(const std::vector<double> &values)
{
    QByteArray out;
    for (double v : values) {
        const qfloat16 h{float(v)};
        out.append(reinterpret_cast<const char *>(&h), sizeof h);
    }
    return out;
}

// What the file keeps of a value: F32 or F16 rounding.
void tinyBertRound(std::vector<double> &values, bool half)
{
    for (double &v : values)
        v = half ? double(float(qfloat16(float(v)))) : double(float(v));
}

// Works on a copy: the caller still needs the unrounded vector for its residual sum.
std::vector<double> tinyBertHalfInput(const std::vector<double> &x)
{
    std::vector<double> out(x);
    tinyBertRound(out, true);
    return out;
}

// y = W x with W stored row per output (ggml's {in, out} layout).
std::vector<double> tinyBertMatVec(const std::vector<double> &w, const std::vector<double> &x, int out)
{
    const size_t in = x.size();
    std::vector<double> y(size_t(out), 0.0);
    for (int o = 0; o < out; ++o)
        for (size_t i = 0; i < in; ++i)
            y[size_t(o)] += w[size_t(o) * in + i] * x[i];
    return y;
}

// Layer normalisation with the variance divided by n, not n - 1, then a learned scale and shift.
// The epsilon under the root keeps a vector of equal values from dividing by zero; it comes out as
// b.
std::vector<double> tinyBertNorm(const std::vector<double> &x, const std::vector<double> &w, const std::vector<double> &b)
{
    double mean = 0;
    for (double v : x)
        mean += v;
    mean /= double(x.size());
    double var = 0;
    for (double v : x)
        var += (v - mean) * (v - mean);
    var /= double(x.size());
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = (x[i] - mean) / std::sqrt(var + kNormEps) * w[i] + b[i];
    return y;
}

// Rotary positions over a head (pairs i and i + half, as NeoX does).
void tinyBertRope(double *head, int dim, int position)
{
    const int half = dim / 2;
    for (int i = 0; i < half; ++i) {
        // Later pairs turn more slowly: for a head of 8 the angles per position are 1, 0.178,
        // 0.032 and 0.006. Position 0 leaves the head unchanged.
        const double theta = position * std::pow(kRopeBase, -2.0 * i / dim);
        // Both values are read before either is overwritten, as each result needs both.
        const double a = head[i], b = head[i + half];
        head[i] = a * std::cos(theta) - b * std::sin(theta);
        head[i + half] = a * std::sin(theta) + b * std::cos(theta);
    }
}

} // namespace

TinyNomicBert::TinyNomicBert(unsigned seed)
    : _state(seed)
{
    // A token's id is its place in this list: "[CLS]" is 2, "▁whale" 11, "s" 13. Entries with "▁"
    // begin a word, those without it continue one. The length also sets how many numbers are drawn
    // for _tokens, so adding an entry shifts the weights drawn afterwards.
    _vocabulary = {
        "[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]", "▁search", "▁_", "▁document", "▁query", "▁:",
        "▁the", "▁whale", "▁swim", "s", "▁sea", "▁deep", "▁in", "▁a", "▁tax", "▁law",
        "▁is", "▁old", "▁ship", "▁sail", "ing", "ed", "▁white", "▁captain", "▁of", "▁and",
        "▁book", "▁read", "er", "▁cat", "▁猫", "▁.", "▁,", "▁income", "▁court", "▁wave",
        "▁whales", "▁hunt", "▁rule", "▁pay", "▁year", "▁on", "▁to", "▁it", "▁was", "▁harpoon",
        "▁ocean", "▁fish", "▁blue", "▁green", "▁night", "▁day", "▁moon", "▁star", "ly", "▁hello",
    };
    const int vocab = int(_vocabulary.size());
    // The draws share one generator state, so their order is part of the model: moving or
    // inserting one changes the weights that follow for the same seed.
    _tokens = _random(size_t(vocab) * width, 1.0);
    tinyBertRound(_tokens, true);
    _types = _random(2 * width, 0.2);
    tinyBertRound(_types, false);
    // Scales lie around 1, from 0.9 up to 1.1, so normalisation layers stay close to neutral; the
    // shifts lie around 0.
    _normW = _random(width, 0.2, 1.0);
    _normB = _random(width, 0.1);
    tinyBertRound(_normW, false);
    tinyBertRound(_normB, false);
    for (int b = 0; b < blocks; ++b) {
        Block block;
        block.qkv = _random(size_t(3 * width) * width, 0.6);
        block.output = _random(size_t(width) * width, 0.5);
        block.outputNormW = _random(width, 0.2, 1.0);
        block.outputNormB = _random(width, 0.1);
        block.up = _random(size_t(feedForward) * width, 0.5);
        block.gate = _random(size_t(feedForward) * width, 0.5);
        block.down = _random(size_t(width) * feedForward, 0.4);
        block.layerNormW = _random(width, 0.2, 1.0);
        block.layerNormB = _random(width, 0.1);
        // up and gate are left out because they are stored as F16 and rounded that way below.
        // These choices must match the tensor types in file().
        for (auto *values : {&block.qkv, &block.output, &block.outputNormW, &block.outputNormB, &block.down,
                             &block.layerNormW, &block.layerNormB})
            tinyBertRound(*values, false);
        tinyBertRound(block.up, true);
        tinyBertRound(block.gate, true);
        _blocks.push_back(std::move(block));
    }
}

// Draws `count` values from offset - scale / 2 up to, but not including, offset + scale / 2,
// moving _state on by one step for each.
std::vector<double> TinyNomicBert::_random(size_t count, double scale, double offset)
{
    std::vector<double> out(count);
    for (double &v : out) {
        // Unsigned arithmetic wraps, which gives the generator its modulus. The upper 24 bits
        // become a fraction in [0, 1); the low bits of such a generator repeat quickly and are
        // dropped.
        _state = _state * 1664525u + 1013904223u;
        v = offset + scale * (double(_state >> 8) / double(1u << 24) - 0.5);
    }
    return out;
}

QByteArray TinyNomicBert::file() const
{
    QList<qint32> types;
    // GGUF token types: 1 normal, 2 unknown, 3 control. "[UNK]" is tested first because it starts
    // with a bracket too.
    for (const QString &token : _vocabulary)
        types << (token == "[UNK]" ? 2 : token.startsWith('[') ? 3 : 1);
    // The special tokens' ids are looked up by name, so these must stay in the vocabulary: a
    // missing one gives -1, which turns into 4294967295 as an unsigned number.
    GgufWriter writer;
    writer.addString("general.architecture", "nomic-bert")
        .addString("general.name", "tiny-nomic-bert")
        .addUint32("nomic-bert.context_length", contextLength)
        .addUint32("nomic-bert.embedding_length", width)
        .addUint32("nomic-bert.feed_forward_length", feedForward)
        .addUint32("nomic-bert.block_count", blocks)
        .addUint32("nomic-bert.attention.head_count", heads)
        .addFloat32("nomic-bert.attention.layer_norm_epsilon", float(kNormEps))
        .addBool("nomic-bert.attention.causal", false)
        .addUint32("nomic-bert.pooling_type", 1) // mean
        .addFloat32("nomic-bert.rope.freq_base", float(kRopeBase))
        .addString("tokenizer.ggml.model", "bert")
        .addStringArray("tokenizer.ggml.tokens", _vocabulary)
        .addInt32Array("tokenizer.ggml.token_type", types)
        .addUint32("tokenizer.ggml.token_type_count", 2)
        .addUint32("tokenizer.ggml.bos_token_id", quint32(id("[CLS]")))
        .addUint32("tokenizer.ggml.cls_token_id", quint32(id("[CLS]")))
        .addUint32("tokenizer.ggml.seperator_token_id", quint32(id("[SEP]")))
        .addUint32("tokenizer.ggml.unknown_token_id", quint32(id("[UNK]")))
        .addUint32("tokenizer.ggml.padding_token_id", quint32(id("[PAD]")))
        .addUint32("tokenizer.ggml.mask_token_id", quint32(id("[MASK]")));
    // Shapes name the input width first, while the data runs row by row per output: {ff, w} for
    // ffn_down is 16 rows of 32 values, just as tinyBertMatVec reads them.
    const quint64 w = width, ff = feedForward;
    writer.addTensor("token_embd.weight", {w, quint64(_vocabulary.size())}, kF16, tinyBertF16(_tokens))
        .addTensor("token_types.weight", {w, 2}, kF32, tinyBertF32(_types))
        .addTensor("token_embd_norm.weight", {w}, kF32, tinyBertF32(_normW))
        .addTensor("token_embd_norm.bias", {w}, kF32, tinyBertF32(_normB));
    for (int b = 0; b < blocks; ++b) {
        const Block &block = _blocks[size_t(b)];
        const QString p = QStringLiteral("blk.%1.").arg(b);
        writer.addTensor(p + "attn_qkv.weight", {w, 3 * w}, kF32, tinyBertF32(block.qkv))
            .addTensor(p + "attn_output.weight", {w, w}, kF32, tinyBertF32(block.output))
            .addTensor(p + "attn_output_norm.weight", {w}, kF32, tinyBertF32(block.outputNormW))
            .addTensor(p + "attn_output_norm.bias", {w}, kF32, tinyBertF32(block.outputNormB))
            .addTensor(p + "ffn_up.weight", {w, ff}, kF16, tinyBertF16(block.up))
            .addTensor(p + "ffn_gate.weight", {w, ff}, kF16, tinyBertF16(block.gate))
            .addTensor(p + "ffn_down.weight", {ff, w}, kF32, tinyBertF32(block.down))
            .addTensor(p + "layer_output_norm.weight", {w}, kF32, tinyBertF32(block.layerNormW))
            .addTensor(p + "layer_output_norm.bias", {w}, kF32, tinyBertF32(block.layerNormB));
    }
    return writer.build();
}

// Expects at least one token, since an average over none cannot be scaled to unit length, and ids
// within the vocabulary, which are used as row numbers unchecked.
std::vector<double> TinyNomicBert::embed(const QList<int> &tokens) const
{
    const size_t n = size_t(tokens.size());
    const int headDim = width / heads;
    std::vector<std::vector<double>> x(n, std::vector<double>(width));
    for (size_t t = 0; t < n; ++t) {
        // Adds the token's row and the row of token type 0; the second type row is in the file but
        // not used here.
        for (int i = 0; i < width; ++i)
            x[t][size_t(i)] = _tokens[size_t(tokens[qsizetype(t)]) * width + size_t(i)] + _types[size_t(i)];
        x[t] = tinyBertNorm(x[t], _normW, _normB);
    }
    for (const Block &block : _blocks) {
        std::vector<std::vector<double>> q(n), k(n), v(n);
        // Queries, keys and values are made for the whole sequence first, because each position
        // attends to all others, later ones too, in keeping with the file's non-causal flag.
        for (size_t t = 0; t < n; ++t) {
            const std::vector<double> qkv = tinyBertMatVec(block.qkv, x[t], 3 * width);
            // One product of 48 values holds query, key and value, 16 each. Only queries and keys
            // are rotated, each head of 8 separately, so position affects the scores but not the
            // values mixed.
            q[t].assign(qkv.begin(), qkv.begin() + width);
            k[t].assign(qkv.begin() + width, qkv.begin() + 2 * width);
            v[t].assign(qkv.begin() + 2 * width, qkv.end());
            for (int h = 0; h < heads; ++h) {
                tinyBertRope(q[t].data() + h * headDim, headDim, int(t));
                tinyBertRope(k[t].data() + h * headDim, headDim, int(t));
            }
        }
        std::vector<std::vector<double>> next(n);
        for (size_t t = 0; t < n; ++t) {
            std::vector<double> attended(width, 0.0);
            for (int h = 0; h < heads; ++h) {
                std::vector<double> scores(n);
                double top = -1e300;
                for (size_t s = 0; s < n; ++s) {
                    double dot = 0;
                    for (int d = 0; d < headDim; ++d)
                        dot += q[t][size_t(h * headDim + d)] * k[s][size_t(h * headDim + d)];
                    scores[s] = dot / std::sqrt(double(headDim));
                    top = std::max(top, scores[s]);
                }
                double sum = 0;
                // Softmax with the highest score subtracted, so the largest exponential is 1 and
                // none overflows: scores of 1000 and 999 become 1 and 0.368. The division by the
                // sum follows where the values are mixed.
                for (double &s : scores)
                    sum += (s = std::exp(s - top));
                for (size_t s = 0; s < n; ++s)
                    for (int d = 0; d < headDim; ++d)
                        attended[size_t(h * headDim + d)] += scores[s] / sum * v[s][size_t(h * headDim + d)];
            }
            // The residual is added before normalising, here and after the feed-forward step;
            // normalising first would be a different network.
            std::vector<double> y = tinyBertMatVec(block.output, attended, width);
            for (int i = 0; i < width; ++i)
                y[size_t(i)] += x[t][size_t(i)];
            y = tinyBertNorm(y, block.outputNormW, block.outputNormB);
            // F16 weights multiply an F16 copy of their input, as the CPU kernels do.
            const std::vector<double> half = tinyBertHalfInput(y);
            const std::vector<double> up = tinyBertMatVec(block.up, half, feedForward);
            const std::vector<double> gate = tinyBertMatVec(block.gate, half, feedForward);
            std::vector<double> hidden(feedForward);
            for (int i = 0; i < feedForward; ++i) {
                const double g = gate[size_t(i)];
                // g / (1 + e^-g) is the SiLU of the gate, which scales the other branch: a gate of
                // 0 shuts it, a gate of 2 gives about 1.76.
                hidden[size_t(i)] = g / (1.0 + std::exp(-g)) * up[size_t(i)];
            }
            // ffn_down is stored as F32, so its input is not rounded to F16, and the residual uses
            // the unrounded y.
            std::vector<double> out = tinyBertMatVec(block.down, hidden, width);
            for (int i = 0; i < width; ++i)
                out[size_t(i)] += y[size_t(i)];
            next[t] = tinyBertNorm(out, block.layerNormW, block.layerNormB);
        }
        x = std::move(next);
    }
    // Mean over all positions, special tokens included, matching the pooling type written to the
    // file.
    std::vector<double> pooled(width, 0.0);
    for (const auto &row : x)
        for (int i = 0; i < width; ++i)
            pooled[size_t(i)] += row[size_t(i)] / double(n);
    double norm = 0;
    for (double p : pooled)
        norm += p * p;
    norm = std::sqrt(norm);
    for (double &p : pooled)
        p /= norm;
    return pooled;
}
