#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

// A whole, tiny nomic-bert embedding model written as a GGUF file (2 blocks,
// width 16, 2 heads, feed-forward 32, a WordPiece vocabulary of a few dozen
// tokens, seeded weights in F32 and F16) and a plain double-precision forward
// pass over it, to check what the native runtime computes.
class TinyNomicBert
{
public:
    static constexpr int width = 16;
    static constexpr int heads = 2;
    static constexpr int blocks = 2;
    static constexpr int feedForward = 32;
    static constexpr int contextLength = 64;

    explicit TinyNomicBert(unsigned seed = 7);

    QByteArray file() const;
    const QList<QString> &vocabulary() const { return _vocabulary; }
    // Ids of vocabulary entries ("[CLS]", "▁whale", "s"); -1 for none.
    int id(const QString &token) const { return int(_vocabulary.indexOf(token)); }
    // The pooled, unit-length vector of a token sequence (special tokens
    // included, as the tokenizer gives them).
    std::vector<double> embed(const QList<int> &tokens) const;

private:
    struct Block
    {
        std::vector<double> qkv, output, outputNormW, outputNormB, up, gate, down, layerNormW, layerNormB;
    };

    std::vector<double> _random(size_t count, double scale, double offset = 0);

    unsigned _state;
    QList<QString> _vocabulary;
    std::vector<double> _tokens, _types, _normW, _normB;
    std::vector<Block> _blocks;
};
