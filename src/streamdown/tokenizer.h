#pragma once

#include "streamdown/block_token.h"

#include <QList>
#include <QString>

// Markdown line tokenizer: turns text into block tokens a whole line at a
// time. Text fed in pieces is buffered until its line ends, so every line is
// classified once, with its final content; `complete` classifies what is left.
//
// The only state that spans lines is the fence: after a FenceOpenToken every
// line is a code line until a closing fence of the same character and at
// least the same length. `complete` leaves an open fence open.
//
// A Tokenizer is a plain value: copying it forks the stream (MarkdownStream
// keeps one copy at the last line end and finishes another per version).
class Tokenizer
{
public:
    QList<BlockToken> feed(const QString &chunk);
    QList<BlockToken> complete();

    bool inFence() const { return _inFence; }
    QString fenceChar() const { return _fenceChar; }
    int fenceLength() const { return _fenceLength; }
    int fenceIndent() const { return _fenceIndent; }
    const QString &buffer() const { return _buffer; }

private:
    void _classify(const QString &line, QList<BlockToken> &out);
    void _classifyOutsideFence(const QString &line, QList<BlockToken> &out);
    bool _tryCloseFence(const QString &line) const;
    void _emitListItem(int indent, bool ordered, std::optional<int> number, const QString &content,
                       QList<BlockToken> &out);

    QString _buffer;
    bool _inFence = false;
    QString _fenceChar;
    int _fenceLength = 0;
    int _fenceIndent = 0;
};
