/*
 * Cuts a byte stream into lines and collects the payloads of its data lines. feed() is called for
 * each chunk and carries an unfinished line over to the next call; finish() handles what is left
 * when the body ends.
 */
#include "services/sse_decoder.h"

#include <stdexcept>

QStringList SseDecoder::feed(QByteArrayView bytes)
{
    QStringList payloads;
    if (_done)
        return payloads;
    qsizetype start = 0;
    while (!_done) {
        const qsizetype newline = bytes.indexOf('\n', start);
        if (newline < 0)
            break;
        // With nothing carried over, the line is read straight from the chunk without a copy.
        if (_pending.isEmpty()) {
            _takeLine(bytes.sliced(start, newline - start), payloads);
        } else {
            _pending.append(bytes.sliced(start, newline - start));
            const QByteArray line = std::move(_pending);
            _pending = QByteArray();
            _takeLine(line, payloads);
        }
        start = newline + 1;
    }
    if (_done) {
        _pending.clear();
        return payloads;
    }
    if (start < bytes.size()) {
        // Checked before appending, so the carried bytes never exceed the limit.
        if (_pending.size() + (bytes.size() - start) > maxLineBytes)
            throw std::runtime_error("A server-sent event line is longer than 8 MiB");
        _pending.append(bytes.sliced(start));
    }
    return payloads;
}

QStringList SseDecoder::finish()
{
    QStringList payloads;
    if (!_done && !_pending.isEmpty()) {
        const QByteArray line = std::move(_pending);
        _pending = QByteArray();
        _takeLine(line, payloads);
    }
    _pending.clear();
    return payloads;
}

void SseDecoder::_takeLine(QByteArrayView line, QStringList &payloads)
{
    // Lines are split at "\n" alone, so a "\r\n" ending leaves its "\r" here.
    if (line.endsWith('\r'))
        line.chop(1);
    if (!line.startsWith("data:"))
        return;
    const QString payload = QString::fromUtf8(line.sliced(5)).trimmed();
    if (payload == QLatin1String("[DONE]")) {
        // This also ends the loop in feed(), which drops the rest of the chunk.
        _done = true;
        return;
    }
    if (!payload.isEmpty())
        payloads << payload;
}
