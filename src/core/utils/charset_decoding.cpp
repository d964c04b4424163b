/*
 * Turns bytes into text or into nothing, by two routes: UTF-8 goes through Qt's QStringDecoder,
 * other sets go through iconv to UTF-8 and from there to QString. decoderFor maps a declared name
 * to a decoder name, and decodeStrict uses that name to pick the route. No state is kept between
 * calls; each opens and closes its own iconv descriptor.
 */
#include "core/utils/charset_decoding.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <iconv.h>

#include <cerrno>

namespace {

std::optional<QString> iconvStrict(const QByteArray &bytes, const QByteArray &from)
{
    iconv_t cd = iconv_open("UTF-8", from.constData());
    if (cd == iconv_t(-1))
        return std::nullopt;
    QByteArray out;
    // Only a first guess: when iconv reports E2BIG the loop doubles the buffer and goes on.
    out.resize(bytes.size() * 3 + 16);
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    qsizetype written = 0;
    bool failed = false;
    while (inLeft > 0) {
        // Worked out again on each pass because resize may move the buffer; iconv itself advances
        // in and inLeft, so conversion resumes where it stopped.
        char *outPtr = out.data() + written;
        size_t outLeft = size_t(out.size() - written);
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        written = out.size() - qsizetype(outLeft);
        if (rc != size_t(-1))
            break;
        if (errno != E2BIG) {
            failed = true; // EILSEQ (not in the set) or EINVAL (cut sequence at the end)
            break;
        }
        out.resize(out.size() * 2);
    }
    iconv_close(cd);
    // Empty input never enters the loop and gives an empty text, not a failure.
    if (failed || inLeft != 0)
        return std::nullopt;
    out.resize(written);
    return QString::fromUtf8(out);
}

bool isShiftJisName(const QString &lower)
{
    return lower == QLatin1String("shift_jis") || lower == QLatin1String("shift-jis") || lower == QLatin1String("sjis")
        || lower == QLatin1String("x-sjis");
}

} // namespace

std::optional<QString> CharsetDecoding::decodeCp932Strict(const QByteArray &bytes)
{
    return iconvStrict(bytes, "CP932");
}

std::optional<QString> CharsetDecoding::decodeUtf8Strict(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> CharsetDecoding::decoderFor(const QString &declaredName)
{
    const QString lower = declaredName.trimmed().toLower();
    if (lower.isEmpty())
        return std::nullopt;
    if (isShiftJisName(lower))
        return QStringLiteral("CP932");
    if (lower == QLatin1String("utf-8") || lower == QLatin1String("utf8"))
        return QStringLiteral("UTF-8");
    // Only plain names go to iconv: its "//" suffixes change how it decodes.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9._:-]{1,40}$"));
    if (!plainName.match(lower).hasMatch())
        return std::nullopt;
    // Upper case gives one spelling per name: "euc-jp" and "EUC-JP" both answer "EUC-JP".
    const QByteArray name = lower.toUpper().toLatin1();
    // Opened only to learn whether iconv knows the name.
    iconv_t cd = iconv_open("UTF-8", name.constData());
    if (cd == iconv_t(-1))
        return std::nullopt;
    iconv_close(cd);
    return QString::fromLatin1(name);
}

std::optional<QString> CharsetDecoding::decodeStrict(const QByteArray &bytes, const QString &decoder)
{
    if (decoder == QLatin1String("UTF-8"))
        return decodeUtf8Strict(bytes);
    return iconvStrict(bytes, decoder.toLatin1());
}
