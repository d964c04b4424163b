#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

// Server-sent events as the AI providers send them: the body is split into
// lines; a line counts only when it begins with "data:", whose rest, trimmed,
// is one payload; empty payloads are skipped and "[DONE]" ends the stream.
//
// Network chunks end anywhere: inside a line, inside a UTF-8 sequence. The
// decoder keeps the unfinished line as bytes and decodes a line only once it
// is complete ("\n" never occurs inside a UTF-8 sequence), so a character
// split across chunks arrives whole.
class SseDecoder
{
public:
    // An unfinished line longer than this fails the stream.
    static constexpr qsizetype maxLineBytes = 8 * 1024 * 1024;

    // The payloads the bytes complete; nothing once "[DONE]" was seen.
    // Raises std::runtime_error when a line grows past maxLineBytes.
    QStringList feed(QByteArrayView bytes);
    // The end of the body: a last line without its line break counts too.
    QStringList finish();
    bool isDone() const { return _done; }

private:
    void _takeLine(QByteArrayView line, QStringList &payloads);

    QByteArray _pending;
    bool _done = false;
};
