// Sheets of formulas and code to look at: 20 formulas in light and dark
// at two sizes, and code in six languages in both themes, saved as PNGs
// in $QUORVEL_SNAPSHOT_DIR (or "test-snapshots").
#include "core/theme/app_theme.h"
#include "shared/code/code_highlighter.h"
#include "shared/code/syntax_theme.h"
#include "shared/math/math_typesetter.h"
#include "support/widget_snapshot.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

// A formula added or removed here changes the 20 in the height check of the sheet test.
const char *const kFormulas[] = {
    "\\frac{a+b}{c-d} = \\dfrac{1}{2} + \\tfrac{x}{y}",
    "\\sqrt{x^2+y^2} \\quad \\sqrt[3]{\\frac{a}{b}}",
    "\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}",
    "\\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}",
    "\\oint_C \\vec{F}\\cdot d\\vec{r} = \\iint_S (\\nabla\\times\\vec{F})\\cdot d\\vec{S}",
    "\\prod_{p\\ \\text{prime}} \\frac{1}{1-p^{-s}} = \\zeta(s)",
    "\\lim_{n\\to\\infty} \\left(1+\\frac{1}{n}\\right)^n = e",
    "\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}^{-1} = \\frac{1}{ad-bc}\\begin{bmatrix} d & -b \\\\ -c & a \\end{bmatrix}",
    "\\det \\begin{vmatrix} 1 & 2 \\\\ 3 & 4 \\end{vmatrix} = -2",
    "|x| = \\begin{cases} x & \\text{if } x \\ge 0 \\\\ -x & \\text{otherwise} \\end{cases}",
    "\\begin{aligned} (a+b)^2 &= a^2 + 2ab + b^2 \\\\ &\\ge 4ab \\end{aligned}",
    "\\alpha\\beta\\gamma\\delta\\epsilon\\theta\\lambda\\mu\\pi\\sigma\\phi\\omega \\; \\Gamma\\Delta\\Theta\\Lambda\\Sigma\\Phi\\Psi\\Omega",
    "\\hat{x} + \\bar{y} + \\tilde{z} + \\dot{a} + \\ddot{b} + \\overline{AB} + \\underline{cd}",
    "\\left\\{ x \\in \\mathbb{R} : \\left| x \\right| < 1 \\right\\} \\subseteq \\mathcal{B}",
    "\\left\\langle \\psi | \\phi \\right\\rangle + \\left\\lfloor \\frac{x}{2} \\right\\rfloor + \\left[ \\sum_k a_k \\right]",
    "\\binom{n}{k} = \\frac{n!}{k!\\,(n-k)!}",
    "f'(x) = \\lim_{h \\to 0} \\frac{f(x+h)-f(x)}{h}",
    "\\max_{x \\in X} \\min_{y} \\operatorname{dist}(x, y) \\le \\sup_k \\inf_j a_{jk}",
    "\\mathbf{A}\\mathbf{x} = \\mathbf{b}, \\quad \\mathrm{rank}(A) \\le n",
    "e^{i\\pi} + 1 = 0 \\Longrightarrow \\forall \\epsilon > 0\\ \\exists \\delta",
};

// Works in two passes, since the image needs its size before anything can be painted: the first
// typesets each formula and adds up the sizes, the second paints the kept results from top to
// bottom.
QImage formulaSheet(bool dark, int size)
{
    const AppThemeData theme = dark ? AppTheme::dark() : AppTheme::light();
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(size);
    QList<std::pair<MathFormula, QString>> rows;
    qreal width = 0;
    qreal height = 0;
    for (const char *tex : kFormulas) {
        const QString source = QString::fromUtf8(tex);
        const MathTypesetter::Result result = MathTypesetter::typeset(source, true, font, theme.colorScheme.onSurface);
        // A formula that fails keeps its row, with an empty formula and the error text, so the
        // sheet shows the message in its place instead of dropping it.
        rows.append({result.ok() ? *result.formula : MathFormula(), result.ok() ? QString() : result.error});
        // The width of an error text is not measured; 400 pixels are reserved for it.
        width = std::max(width, result.ok() ? result.formula->width() : 400.0);
        // These row heights must match the steps of y in the painting loop, or rows would run out
        // of the image. At size 16 the gap is 12.8, so an error row takes 28.8 pixels.
        height += (result.ok() ? result.formula->height() + result.formula->depth() : size) + size * 0.8;
    }
    // The margin is one font size at the left and right. Vertically, half a size stays free above
    // the first row, and the gap after the last row adds to the space at the bottom.
    QImage image(int(width) + 2 * size, int(height) + size, QImage::Format_ARGB32_Premultiplied);
    image.fill(theme.colorScheme.surface);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    qreal y = size / 2.0;
    // An empty error marks a row that was typeset, so the two kinds of row need no separate flag.
    for (const auto &[formula, error] : rows) {
        if (error.isEmpty()) {
            formula.paint(&painter, QPointF(size, y));
            y += formula.height() + formula.depth() + size * 0.8;
        } else {
            painter.setPen(theme.colorScheme.error);
            painter.setFont(font);
            // drawText expects a baseline, so the text goes one font size below the top of its
            // row.
            painter.drawText(QPointF(size, y + size), error);
            y += size + size * 0.8;
        }
    }
    return image;
}

// The snapshot helper takes a widget, so a label carries the image. It is resized to the image
// because no layout does that here; an empty result from the helper counts as a failure.
void saveImage(const QImage &image, const QString &name)
{
    QLabel label;
    label.setPixmap(QPixmap::fromImage(image));
    label.resize(image.size());
    EXPECT_FALSE(saveWidgetSnapshot(&label, name).isEmpty());
}

// Each source ends with a newline, which the line count in codeSheet relies on. The samples
// include spans over several lines and characters beyond ASCII.
const std::pair<const char *, const char *> kCode[] = {
    {"python", "import math\n\ndef area(r: float) -> float:\n    \"\"\"Area of a circle.\"\"\"\n    return math.pi * r ** 2  # πr²\n"},
    {"cpp", "#include <vector>\n/* sum of\n   a vector */\nint sum(const std::vector<int> &v) {\n    int s = 0;\n    for (int x : v) s += x; // add\n    return s;\n}\n"},
    {"json", "{\n  \"name\": \"Quorvel\",\n  \"pages\": 320,\n  \"read\": true,\n  \"tags\": [\"novel\", null]\n}\n"},
    {"bash", "#!/bin/sh\nfor f in *.epub; do\n  echo \"Importing $f\"  # one by one\n  sleep 1\ndone\n"},
    {"typescript", "interface Book { title: string; pages: number }\nconst b: Book = { title: \"Kokoro\", pages: 248 };\nexport function pages(x: Book): number { return x.pages; }\n"},
    {"rust", "fn main() {\n    let words = vec![\"a\", \"b\"];\n    // count them\n    println!(\"{}\", words.len());\n}\n"},
};

QImage codeSheet(bool dark)
{
    const SyntaxTheme theme = dark ? SyntaxTheme::atomOneDark() : SyntaxTheme::githubLight();
    const AppThemeData app = dark ? AppTheme::dark() : AppTheme::light();
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    const QFontMetricsF metrics(font);
    // At 13 pixels this is 18.85 per line; y stays fractional, so rounding does not add up over
    // the sheet.
    const qreal lineHeight = 13 * 1.45;
    int lines = 0;
    // Two more than the newlines: one line for the language name, and one for the empty piece that
    // split gives after the last newline. The Python sample has 5 newlines and takes 7 lines.
    for (const auto &[language, code] : kCode)
        lines += int(QString::fromUtf8(code).count(QLatin1Char('\n'))) + 2;
    // The 24 pixels are the margins of 12 above and below. The width is fixed, so a much longer
    // sample line would be cut off at the right.
    QImage image(640, int(lines * lineHeight) + 24, QImage::Format_ARGB32_Premultiplied);
    // The app's surface colour is only the fallback for a theme without a background of its own.
    image.fill(theme.effectiveBackground(app.colorScheme.surfaceContainerHighest));
    QPainter painter(&image);
    CodeHighlighter highlighter;
    qreal y = 12;
    for (const auto &[language, source] : kCode) {
        const QString code = QString::fromUtf8(source);
        painter.setFont(font);
        painter.setPen(app.colorScheme.onSurfaceVariant);
        painter.drawText(QPointF(12, y + metrics.ascent()), QString::fromLatin1(language));
        y += lineHeight;
        const QList<CodeSpan> spans = highlighter.highlight(QString::fromLatin1(language), code);
        const QColor base = theme.effectiveDefaultColor(app.colorScheme.onSurface);
        // Spans count from the start of the whole code, so each line needs its own offset to
        // compare with them.
        int lineStart = 0;
        for (const QString &line : code.split(QLatin1Char('\n'))) {
            for (int i = 0; i < line.size(); ++i) {
                QColor color = base;
                QFont f = font;
                // The range is half open: a span with start 4 and length 2 covers 4 and 5. The
                // loop does not stop at a match, so where spans overlap the last one with a style
                // decides.
                for (const CodeSpan &span : spans) {
                    if (span.start <= lineStart + i && lineStart + i < span.start + span.length) {
                        // A class the theme does not know leaves the base colour and the plain
                        // font. A style may also lack a colour and set only italic or bold.
                        if (const auto style = theme.styleFor(span.highlightClass)) {
                            color = style->color.value_or(base);
                            f.setItalic(style->italic);
                            f.setBold(style->bold);
                        }
                    }
                }
                painter.setFont(f);
                painter.setPen(color);
                // The position is measured with the plain font, so bold or italic characters
                // before this one do not shift it.
                painter.drawText(QPointF(24 + metrics.horizontalAdvance(line.left(i)), y + metrics.ascent()), line.mid(i, 1));
            }
            // The extra 1 stands for the newline that split removed: after the JSON line "{" at 0
            // the next line starts at 2.
            lineStart += int(line.size()) + 1;
            y += lineHeight;
        }
    }
    return image;
}

} // namespace

TEST(MarkdownDrawingSheetTest, FormulasInBothThemesAtTwoSizes)
{
    for (const bool dark : {false, true}) {
        for (const int size : {16, 28}) {
            const QImage image = formulaSheet(dark, size);
            // Even a row with an error takes 1.8 sizes, so this catches a collapsed sheet; a
            // formula that failed shows as text in the picture.
            EXPECT_GT(image.height(), 20 * size);
            saveImage(image, QStringLiteral("math-sheet-%1-%2").arg(dark ? QStringLiteral("dark") : QStringLiteral("light")).arg(size));
        }
    }
}

TEST(MarkdownDrawingSheetTest, CodeInSixLanguagesInBothThemes)
{
    // The two themes give code-sheet-light and code-sheet-dark, so neither picture overwrites the
    // other.
    for (const bool dark : {false, true})
        saveImage(codeSheet(dark), QStringLiteral("code-sheet-%1").arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
}
