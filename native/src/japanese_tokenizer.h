#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace MeCab {
class Model;
}

// Japanese tokenisation over MeCab. One model is shared by all workers; each
// worker thread keeps its own tagger and lattice for the model it last used,
// so calls run in parallel without locks. Long texts are parsed line by line
// and sentence by sentence: MeCab's lattice grows badly with its input.
class JapaneseTokenizer
{
public:
    // Views into the analysed text and MeCab's features, valid during the
    // call of `emit` that receives the token.
    struct Token
    {
        std::string_view surface;
        std::string_view partOfSpeech;
        // The finer categories after it, without the "*" of unused ones
        // ("固有名詞,人名,名", "一般", "" for none).
        std::string_view subcategory;
        std::string_view baseForm;
        std::string_view reading;
    };

    JapaneseTokenizer();
    ~JapaneseTokenizer();

    // Opens the dictionary in `folder` ("-d folder", no rc file of the
    // system). Returns "" on success, else MeCab's error text; a failed open
    // keeps the dictionary opened before.
    std::string open(const std::string &folder);
    bool isOpen() const;

    // Calls `emit` with every token of `text`, in order. Throws
    // std::runtime_error when no dictionary is open or MeCab fails.
    template<typename Emit>
    void analyze(std::string_view text, Emit &&emit) const;

    // The pieces `text` is parsed in: lines, then sentences (ending after
    // 。！？!? or a closing bracket right after one), very long sentences
    // cut after a comma. Exposed for the tests.
    static std::vector<std::string_view> split(std::string_view text);

private:
    std::shared_ptr<MeCab::Model> _model() const;
    // Parses one piece; `out` holds its tokens, `unquoted` the fields that
    // MeCab quoted (the tokens' views point into both).
    void _analyzePiece(const std::shared_ptr<MeCab::Model> &model, std::string_view piece, std::vector<Token> &out,
                       std::deque<std::string> &unquoted) const;

    mutable std::mutex _mutex;
    std::shared_ptr<MeCab::Model> _current;
};

template<typename Emit>
void JapaneseTokenizer::analyze(std::string_view text, Emit &&emit) const
{
    const std::shared_ptr<MeCab::Model> model = _model();
    std::vector<Token> tokens;
    std::deque<std::string> unquoted;
    for (std::string_view piece : split(text)) {
        _analyzePiece(model, piece, tokens, unquoted);
        for (const Token &token : tokens)
            emit(token);
    }
}
