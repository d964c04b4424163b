#pragma once

#include <QString>

// Cuts for texts that go into prompts and hashed embedding texts: a cut
// that would fall between the halves of a surrogate pair keeps one unit
// less, so no broken character reaches the model or the stored hash.
namespace PromptTextCut {

// The first `limit` UTF-16 units of text (one fewer at a pair's middle).
QString left(const QString &text, int limit);

} // namespace PromptTextCut
