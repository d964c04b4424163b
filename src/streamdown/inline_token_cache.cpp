/*
 * Answers repeated token requests from a hash and runs the tokenizer only when a block's text is
 * new or changed.
 */
#include "streamdown/inline_token_cache.h"

#include "streamdown/inline_tokenizer.h"

void InlineTokenCache::setMath(bool math)
{
    if (math == _math)
        return;
    // Entries do not record the switch, so old ones must go.
    _math = math;
    _entries.clear();
}

QList<InlineToken> InlineTokenCache::tokens(int nodeId, const QString &text, int slot)
{
    const auto key = qMakePair(nodeId, slot);
    const auto found = _entries.constFind(key);
    if (found != _entries.constEnd() && found->text == text)
        return found->tokens;
    Entry entry{text, InlineTokenizer::tokenize(text, _math)};
    ++_tokenizeCount;
    _entries.insert(key, entry);
    return entry.tokens;
}
