/*
 * Builds the character table from text and applies it without moving any offset. parse collects
 * the raw entries, then _index derives an array with one slot per UTF-16 unit and a map for
 * characters above U+FFFF. The conversion takes its replacements from those two, so _index must
 * run after the last insert.
 */
#include "language/chinese/chinese_script_table.h"

#include <QStringDecoder>

namespace {

// One code point, or none (0xFFFFFFFF) when the string holds another count.
char32_t singleCodePoint(const QString &text)
{
    if (text.size() == 1 && !text[0].isSurrogate())
        return text[0].unicode();
    if (text.size() == 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    // Lies above U+10FFFF, the last code point, so it cannot clash with a real character.
    return 0xFFFFFFFFu;
}

} // namespace

ChineseScriptTable::ParseOutcome ChineseScriptTable::parse(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the input an error instead of something
    // held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {nullptr, QStringLiteral("the table is not valid UTF-8")};

    auto table = std::make_shared<ChineseScriptTable>();
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        // Trimming also removes a carriage return and an outer tab, so a key followed by a tab and
        // nothing else has no tab left and is skipped below.
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype tab = trimmed.indexOf(QLatin1Char('\t'));
        if (tab <= 0)
            continue;
        const QStringView candidates = trimmed.mid(tab + 1).trimmed();
        if (candidates.isEmpty())
            continue;
        const qsizetype space = candidates.indexOf(QLatin1Char(' '));
        const QStringView first = space < 0 ? candidates : candidates.left(space);
        table->_entries.insert(trimmed.left(tab).toString(), first.toString());
    }
    table->_index();
    return {std::move(table), {}};
}

void ChineseScriptTable::_index()
{
    // Filling all 65,536 slots lets the conversion index with any code unit, with no bounds check
    // and no case for a missing entry.
    _bmp.resize(0x10000);
    for (char32_t unit = 0; unit < 0x10000; ++unit)
        _bmp[unit] = char16_t(unit);
    _supplementary.clear();
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        const char32_t from = singleCodePoint(it.key());
        const char32_t to = singleCodePoint(it.value());
        if (from == 0xFFFFFFFFu || to == 0xFFFFFFFFu)
            continue;
        // A replacement of another UTF-16 length would move every later
        // offset, so such an entry is not used.
        if (QChar::requiresSurrogates(from) != QChar::requiresSurrogates(to))
            continue;
        if (QChar::requiresSurrogates(from))
            _supplementary.insert(from, to);
        else
            _bmp[from] = char16_t(to);
    }
}

QString ChineseScriptTable::toSimplifiedProxy(const QString &text) const
{
    // A table that was never parsed has an empty _bmp, so this return also keeps the indexing
    // below in bounds.
    if (_entries.isEmpty() || text.isEmpty())
        return text;
    QString proxy(text.size(), Qt::Uninitialized);
    const char16_t *in = reinterpret_cast<const char16_t *>(text.utf16());
    char16_t *out = reinterpret_cast<char16_t *>(proxy.data());
    const char16_t *bmp = _bmp.data();
    const qsizetype length = text.size();
    if (_supplementary.isEmpty()) {
        // Surrogate halves map to themselves, so pairs pass through whole.
        for (qsizetype i = 0; i < length; ++i)
            out[i] = bmp[in[i]];
        return proxy;
    }
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t unit = in[i];
        // A surrogate without its partner goes through the array instead, where it maps to itself
        // because singleCodePoint never yields a lone surrogate.
        if (QChar::isHighSurrogate(unit) && i + 1 < length && QChar::isLowSurrogate(in[i + 1])) {
            const char32_t codePoint = QChar::surrogateToUcs4(unit, in[i + 1]);
            const char32_t replaced = _supplementary.value(codePoint, codePoint);
            out[i] = QChar::highSurrogate(replaced);
            out[i + 1] = QChar::lowSurrogate(replaced);
            ++i;
            continue;
        }
        out[i] = bmp[unit];
    }
    return proxy;
}
