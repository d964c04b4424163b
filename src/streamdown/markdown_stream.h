#pragma once

#include "streamdown/document_node.h"
#include "streamdown/parser.h"
#include "streamdown/tokenizer.h"

#include <QList>
#include <QString>

// The document of a markdown text that grows while it streams in, without
// parsing the whole text again for every chunk.
//
// `setText` answers the document of the text as if it were complete: equal
// in every id, field and closed flag to a fresh Tokenizer + Parser over the
// text followed by both `complete` calls.
//
// The tokenizer and parser state after the last line feed (the committed
// state) is kept. When a new text extends the previous one, only the newly
// ended lines are fed into the committed state; a copy of it then takes the
// unterminated last line and the two `complete` steps. Any other change
// (text replaced or shortened) starts afresh. Copies share every node the
// committed state shares with them (closed nodes never change), so a version
// costs the open path, not the whole tree.
class MarkdownStream
{
public:
    DocumentNode setText(const QString &text);

    const QString &text() const { return _text; }
    const DocumentNode &document() const { return _document; }

    // Indices of the top-level blocks of the current document that are new or
    // differ from the block at the same index of the previous version.
    const QList<int> &changedBlocks() const { return _changedBlocks; }
    // The number of top-level blocks of the previous version (blocks past the
    // current count are gone).
    qsizetype previousBlockCount() const { return _previousBlockCount; }
    // Whether the last `setText` had to start afresh.
    bool lastUpdateRestarted() const { return _restarted; }

private:
    void _restart();

    QString _text;
    qsizetype _committedLength = 0;
    Tokenizer _committedTokenizer;
    Parser _committedParser;
    DocumentNode _document;
    QList<int> _changedBlocks;
    qsizetype _previousBlockCount = 0;
    bool _restarted = false;
};
