#pragma once

// Helpers shared by the streaming markdown tests: whole-text runs of the
// tokenizer and parser, and their dumps (one debug form per line).

#include "streamdown/document_node.h"
#include "streamdown/inline_token.h"
#include "streamdown/parser.h"
#include "streamdown/tokenizer.h"

#include <QString>
#include <QStringList>

#include <ostream>

inline QString tokenDump(const QString &text)
{
    Tokenizer tokenizer;
    QList<BlockToken> tokens = tokenizer.feed(text);
    tokens << tokenizer.complete();
    QStringList lines;
    for (const BlockToken &token : tokens)
        lines << debugString(token);
    return lines.join(QLatin1Char('\n'));
}

// The document of a text taken as complete, the way a fresh renderer reads it.
inline DocumentNode freshDocument(const QString &text)
{
    Tokenizer tokenizer;
    Parser parser;
    parser.feed(tokenizer.feed(text));
    parser.feed(tokenizer.complete());
    parser.complete();
    return parser.document();
}

inline QString treeDump(const DocumentNode &document)
{
    return debugTree(document).join(QLatin1Char('\n'));
}

inline QString inlineDump(const QList<InlineToken> &tokens)
{
    QStringList lines;
    for (const InlineToken &token : tokens)
        lines << debugString(token);
    return lines.join(QLatin1Char('\n'));
}

// Readable failures for QString comparisons.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
