#pragma once

#include "streamdown/inline_token.h"

#include <QList>
#include <QString>

// Splits the text of one paragraph, heading or table cell into inline tokens
// in one left-to-right pass. Delimiters ("*", "_", "~~") become tokens on the
// spot; pairing them is the renderer's business. An underscore run inside a
// word (snake_case) is text, as CommonMark has it.
//
// Every search for a closer (the matching "]", the backtick run of the same
// length, the closing "$" or "$$", the ">" of an autolink, the end of a link
// URL or title) is answered from tables built once per text, so a block full
// of unmatched openers costs time linear in its length instead of a rescan of
// the rest of the block at every opener.
class InlineTokenizer
{
public:
    // With `math` off, "$" is an ordinary character.
    static QList<InlineToken> tokenize(const QString &text, bool math);

    // The characters a backslash turns into literal text.
    static bool isEscapable(QChar c);
    // Whether the run of `length` underscores at `start` lies inside a word
    // (a letter or digit on both sides), and so is text.
    static bool isIntrawordUnderscoreRun(QStringView text, qsizetype start, qsizetype length);
    // "https?://[^\s<>]+" or "mailto:[^\s<>@]+@[^\s<>]+", the whole text.
    static bool isAngleAutolink(QStringView text);
};
