#pragma once

#include "streamdown/inline_token.h"

#include <QHash>
#include <QList>
#include <QString>

// Inline tokens of the blocks of one document, kept per block so that a
// block whose text did not change (every closed block) is tokenised once.
// A slot tells the texts of one node apart: 0 for a heading or paragraph,
// one per cell for a table (see `cellSlot`). An entry is reused only when
// its node id, slot and text are all equal; a new text replaces the old one.
class InlineTokenCache
{
public:
    explicit InlineTokenCache(bool math = false) : _math(math) {}

    bool math() const { return _math; }
    // Changing the switch drops every entry.
    void setMath(bool math);

    QList<InlineToken> tokens(int nodeId, const QString &text, int slot = 0);

    // The slot of a table cell; row -1 is the header.
    static int cellSlot(int row, int column) { return (row + 2) * 4096 + column; }

    qsizetype size() const { return _entries.size(); }
    int tokenizeCount() const { return _tokenizeCount; }
    void clear() { _entries.clear(); }

private:
    struct Entry {
        QString text;
        QList<InlineToken> tokens;
    };

    bool _math;
    QHash<QPair<int, int>, Entry> _entries;
    int _tokenizeCount = 0;
};
