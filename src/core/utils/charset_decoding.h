#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Strict decoding of legacy character sets: a byte sequence the character
// set does not allow fails the whole decoding instead of turning into
// replacement characters, so callers can try the next candidate.
class CharsetDecoding
{
public:
    CharsetDecoding() = delete;

    // Shift_JIS as real files use it (CP932: 0x5C is "\", NEC/IBM extensions).
    static std::optional<QString> decodeCp932Strict(const QByteArray &bytes);
    // Strict UTF-8; a leading byte-order mark is kept as U+FEFF.
    static std::optional<QString> decodeUtf8Strict(const QByteArray &bytes);

    // The decoder a declared character-set name stands for: "CP932" for the
    // Shift_JIS names (shift_jis, shift-jis, sjis, x-sjis, any case),
    // "UTF-8" for utf-8 / utf8, else the name itself when iconv knows it;
    // none for a name no decoder knows.
    static std::optional<QString> decoderFor(const QString &declaredName);
    // Decodes strictly with a decoder name answered by decoderFor().
    static std::optional<QString> decodeStrict(const QByteArray &bytes, const QString &decoder);
};
