#include "pdf/pdf_word_census.h"

#include "pdf/pdf_line_join.h"

#include <QRegularExpression>

namespace {

bool pdfCensusWordUnit(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || PdfLineJoin::isHyphen(c);
}

// A line ends with a hyphen right after a letter or digit: its last word
// is the head of a word that goes on on the next line.
bool pdfCensusEndsBroken(QStringView line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return end >= 2 && PdfLineJoin::isHyphen(line.at(end - 1)) && line.at(end - 2).isLetterOrNumber();
}

} // namespace

PdfWordCensus::Producer PdfWordCensus::producerOf(const QString &producerAndCreator)
{
    // TeX's engines and drivers, and the layout programs that hyphenate
    // justified text by default. Names as the programs write them: without
    // case, "ConTeXt" would be "Quartz PDFContext".
    static const QRegularExpression typesetter(
        QStringLiteral("pdfTeX|XeTeX|LuaTeX|LaTeX|dvipdfm|dvips|\\bTeX\\b|ConTeXt|InDesign|QuarkXPress|FrameMaker|"
                       "Antenna House|Prince\\b"));
    // Word processors break lines only at spaces and hyphens already there.
    static const QRegularExpression wordProcessor(
        QStringLiteral("Microsoft.{0,12}Word|\\bWord\\b|LibreOffice|OpenOffice|StarOffice|\\bWriter\\b|AbiWord|"
                       "Google Docs|WPS Office|\\bPages\\b"));
    if (producerAndCreator.contains(typesetter))
        return Producer::hyphenates;
    if (producerAndCreator.contains(wordProcessor))
        return Producer::keepsHyphens;
    return Producer::unknown;
}

void PdfWordCensus::addPage(int pageNumber, QStringView pageText)
{
    if (_pages.contains(pageNumber))
        return;
    _pages.insert(pageNumber);
    bool previousBroken = false;
    for (QStringView line : pageText.split(QLatin1Char('\n'))) {
        const bool broken = pdfCensusEndsBroken(line);
        bool first = true;
        qsizetype i = 0;
        while (i < line.size()) {
            if (!pdfCensusWordUnit(line.at(i))) {
                ++i;
                continue;
            }
            qsizetype end = i;
            while (end < line.size() && pdfCensusWordUnit(line.at(end)))
                ++end;
            QStringView token = line.mid(i, end - i);
            const bool last = end >= line.size() || line.mid(end).trimmed().isEmpty();
            i = end;
            const bool piece = (first && previousBroken) || (last && broken);
            first = false;
            if (piece)
                continue;
            while (!token.isEmpty() && PdfLineJoin::isHyphen(token.front()))
                token = token.mid(1);
            while (!token.isEmpty() && PdfLineJoin::isHyphen(token.back()))
                token.chop(1);
            if (!token.isEmpty())
                _count(token);
        }
        previousBroken = broken;
    }
}

quint64 PdfWordCensus::_key(QStringView word, quint64 running)
{
    // FNV-1a over the lower-case units.
    for (const QChar c : word) {
        if (PdfLineJoin::isHyphen(c))
            continue;
        running ^= c.toLower().unicode();
        running *= 1099511628211ull;
    }
    return running;
}

void PdfWordCensus::_count(QStringView token)
{
    bool hyphenated = false;
    for (const QChar c : token)
        hyphenated = hyphenated || (PdfLineJoin::isHyphen(c) && c.unicode() != 0x00AD);
    ++(hyphenated ? _hyphenated : _whole)[_key(token)];
}

bool PdfWordCensus::readsJoined(QStringView head, QStringView tail) const
{
    const quint64 word = _key(tail, _key(head));
    const int whole = _whole.value(word);
    const int hyphenated = _hyphenated.value(word);
    if (whole != hyphenated)
        return whole > hyphenated;
    return _producer != Producer::keepsHyphens;
}
