// Words that run across a line end, with poppler's own text tool as the
// judge of where the lines of a paragraph end: every wrapped line of the
// Japanese report whose end falls between two ideographs or kana gives a
// phrase (its last two characters and the next line's first two), and
// search and reflow must both read that phrase whole on its page.
#include "pdf/pdf_engine.h"
#include "pdf/pdf_line_join.h"
#include "pdf/pdf_reflow_extractor.h"
#include "features/pdf_reader/pdf_text_searcher.h"
#include "support/fixture_books.h"

#include <QHash>
#include <QProcess>
#include <QRectF>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <iostream>

namespace {

struct LineEndPhrase
{
    int page = 0;
    QString phrase;
};

struct BoxedLine
{
    double left = 0, top = 0, right = 0, bottom = 0;
    QString text;
};

// The first `count` code points of `text` from the front (or the back).
QString codePoints(const QString &text, int count, bool fromBack)
{
    const QList<uint> points = text.toUcs4();
    const qsizetype n = std::min<qsizetype>(count, points.size());
    const QList<uint> kept = fromBack ? points.mid(points.size() - n) : points.mid(0, n);
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData()), kept.size());
}

// From `pdftotext -bbox-layout`: in a block of running text (at least half
// the page wide), a line that reaches the block's right edge and the page's
// (the rightmost place where two lines of the page end, as justified lines
// do), the next line of the block after it, and two ideographs or kana on
// each side of the end. A list's entries (names, one a line) end short of
// the page's edge, however near their block's.
QList<LineEndPhrase> wrappedPhrases(const QByteArray &xhtml)
{
    QList<LineEndPhrase> phrases;
    QXmlStreamReader xml(xhtml);
    int page = 0;
    double pageWidth = 0;
    QRectF block;
    QList<BoxedLine> lines;
    QList<std::pair<QRectF, QList<BoxedLine>>> blocks;
    BoxedLine line;
    const auto number = [&xml](const char *name) { return xml.attributes().value(QLatin1String(name)).toDouble(); };
    const auto pickPhrases = [&] {
        QList<double> rights;
        for (const auto &[rect, some] : std::as_const(blocks))
            for (const BoxedLine &boxed : some)
                rights.append(boxed.right);
        std::sort(rights.begin(), rights.end(), std::greater<>());
        // A page none of whose lines end together holds no running text.
        double edge = std::numeric_limits<double>::infinity();
        for (qsizetype i = 1; i < rights.size() && std::isinf(edge); ++i)
            if (rights[i - 1] - rights[i] <= 1.0)
                edge = rights[i - 1];
        for (const auto &[rect, some] : std::as_const(blocks)) {
            if (rect.width() < pageWidth / 2)
                continue;
            for (qsizetype i = 0; i + 1 < some.size(); ++i) {
                const BoxedLine &a = some[i];
                const BoxedLine &b = some[i + 1];
                const double height = a.bottom - a.top;
                if (a.text.isEmpty() || b.text.isEmpty() || a.right < rect.right() - height || a.right < edge - height)
                    continue;
                const QString phrase = codePoints(a.text, 2, true) + codePoints(b.text, 2, false);
                const QList<uint> points = phrase.toUcs4();
                if (points.size() == 4 && std::all_of(points.cbegin(), points.cend(), [](uint c) {
                        return PdfLineJoin::isUnspacedScript(c);
                    }))
                    phrases.append({page, phrase});
            }
        }
        blocks.clear();
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("page")) {
                ++page;
                pageWidth = number("width");
            } else if (xml.name() == QLatin1String("block")) {
                block = QRectF(QPointF(number("xMin"), number("yMin")), QPointF(number("xMax"), number("yMax")));
                lines.clear();
            } else if (xml.name() == QLatin1String("line")) {
                line = BoxedLine{number("xMin"), number("yMin"), number("xMax"), number("yMax"), QString()};
            } else if (xml.name() == QLatin1String("word")) {
                line.text += (line.text.isEmpty() ? QString() : QStringLiteral(" ")) + xml.readElementText();
            }
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("line"))
                lines.append(line);
            else if (xml.name() == QLatin1String("block"))
                blocks.append({block, lines});
            else if (xml.name() == QLatin1String("page"))
                pickPhrases();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return phrases;
}

} // namespace

TEST(PdfLineEndPhrases, JapaneseWordsRunningAcrossALineEndAreFoundAndReadWhole)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QString path = fixturesRoot() + QStringLiteral("/books/pdf-structure/vivliostyle-vf2022report-ja.pdf");
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-q"), QStringLiteral("-bbox-layout"), path,
                                                  QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(60000)) << "pdftotext (poppler-utils) is needed for this check";
    ASSERT_EQ(pdftotext.exitCode(), 0);
    const QList<LineEndPhrase> phrases = wrappedPhrases(pdftotext.readAllStandardOutput());
    // The report wraps dozens of Japanese lines inside words ("決算報" / "告" on p. 2).
    ASSERT_GE(phrases.size(), 30);

    PdfEngine engine;
    ASSERT_TRUE(engine.open(path));
    QHash<int, PdfTextSearcher::PageReadings> readings;
    QHash<int, QString> reflowText;
    int searched = 0;
    int reflowed = 0;
    for (const LineEndPhrase &phrase : phrases) {
        if (!readings.contains(phrase.page)) {
            const std::optional<PdfPageText> page = engine.loadPageText(phrase.page - 1);
            ASSERT_TRUE(page.has_value()) << "page " << phrase.page;
            readings.insert(phrase.page, PdfTextSearcher::readingsOf(*page));
            QStringList blocks;
            for (const PdfReflowBlock &block : PdfReflowExtractor().extractFromPageText(*page))
                blocks.append(block.text);
            reflowText.insert(phrase.page, blocks.join(QLatin1Char('\n')));
        }
        const bool found = !PdfTextSearcher::findMatches(readings[phrase.page], phrase.phrase).isEmpty();
        const bool whole = reflowText[phrase.page].contains(phrase.phrase);
        searched += found ? 1 : 0;
        reflowed += whole ? 1 : 0;
        EXPECT_TRUE(found) << "search, p. " << phrase.page << ": " << phrase.phrase.toStdString();
        EXPECT_TRUE(whole) << "reflow, p. " << phrase.page << ": " << phrase.phrase.toStdString();
    }
    std::cout << "line-end phrases found by search " << searched << "/" << phrases.size() << ", read whole by reflow "
              << reflowed << "/" << phrases.size() << std::endl;
}
