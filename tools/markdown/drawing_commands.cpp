/*
 * Two commands turn text into JSON on standard output and a picture drawn with the program's own
 * themes. The formula command needs an output path and typesets before it draws, so a TeX error
 * leaves no picture. The highlighting command prints one JSON object per span first and draws only
 * when a path was given, walking the same span list a second time. Both read their words from the
 * front of the argument list and share the theme option and the usage text, whose status is 2;
 * other failures return 1.
 */
#include "markdown/drawing_commands.h"

#include "core/theme/app_theme.h"
#include "shared/code/code_highlighter.h"
#include "shared/code/syntax_theme.h"
#include "shared/math/math_typesetter.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <nlohmann/json.hpp>

#include <cmath>
#include <iostream>

namespace {

using Json = nlohmann::ordered_json;

int drawingUsage()
{
    std::cerr << "usage: quorvel-markdown math [--display] [--size PX] [--theme light|dark] --png OUT.png TEX\n"
                 "       quorvel-markdown highlight LANG [--theme light|dark] [--png OUT.png] [FILE|-]\n";
    return 2;
}

// Takes the word after --theme off the front of args. A missing value becomes an empty string,
// which matches neither name and is refused like a wrong one; *dark is written only on success.
bool readTheme(QStringList &args, bool *dark)
{
    const QString value = args.isEmpty() ? QString() : args.takeFirst();
    if (value != QLatin1String("light") && value != QLatin1String("dark"))
        return false;
    *dark = value == QLatin1String("dark");
    return true;
}

} // namespace

int runMathCommand(QStringList args)
{
    bool display = false;
    bool dark = false;
    int size = 20;
    QString png;
    QString tex;
    bool haveTex = false;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == QLatin1String("--display")) {
            display = true;
        } else if (arg == QLatin1String("--size")) {
            bool ok = false;
            // With no word left, ok stays false from its initial value, so a missing size is
            // refused by the same test as a malformed one. Accepted sizes run from 1 to 1000
            // pixels.
            size = args.isEmpty() ? 0 : args.takeFirst().toInt(&ok);
            if (!ok || size <= 0 || size > 1000)
                return drawingUsage();
        } else if (arg == QLatin1String("--theme")) {
            if (!readTheme(args, &dark))
                return drawingUsage();
        } else if (arg == QLatin1String("--png")) {
            if (args.isEmpty())
                return drawingUsage();
            png = args.takeFirst();
        } else if (!haveTex) {
            // The first word that is no known option is the formula, even if it starts with a
            // dash; a second such word is a usage error.
            tex = arg;
            haveTex = true;
        } else {
            return drawingUsage();
        }
    }
    if (png.isEmpty() || !haveTex)
        return drawingUsage();

    const AppThemeData theme = dark ? AppTheme::dark() : AppTheme::light();
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(size);
    const MathTypesetter::Result result = MathTypesetter::typeset(tex, display, font, theme.colorScheme.onSurface);
    Json out = Json::object();
    if (!result.ok()) {
        out["ok"] = false;
        out["error"] = result.error.toStdString();
        std::cout << out.dump() << std::endl;
        return 1;
    }
    // The formula may be dereferenced only after the ok() test above.
    const MathFormula &formula = *result.formula;
    // A margin of a quarter em, so ink that leaves the box is not cut.
    const int margin = std::max(2, size / 4);
    // The margin counts on both sides: at size 20 it is 5, so a formula 83.2 wide gives 84 + 10 =
    // 94 pixels. Below size 12 the margin stays at 2.
    const int width = int(std::ceil(formula.width())) + 2 * margin;
    const int height = int(std::ceil(formula.height() + formula.depth())) + 2 * margin;
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    image.fill(theme.colorScheme.surface);
    {
        // The inner block ends the painter before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        formula.paint(&painter, QPointF(margin, margin));
    }
    if (!image.save(png, "PNG")) {
        out["ok"] = false;
        out["error"] = QStringLiteral("Failed to write %1").arg(png).toStdString();
        std::cout << out.dump() << std::endl;
        return 1;
    }
    // Keeps two decimals, so 12.3456 is printed as 12.35. The sizes reported are the formula's
    // own, without the margin added to the picture.
    auto round2 = [](qreal v) { return std::round(v * 100) / 100; };
    out["ok"] = true;
    out["width"] = round2(formula.width());
    out["height"] = round2(formula.height() + formula.depth());
    out["baseline"] = round2(formula.baseline());
    std::cout << out.dump() << std::endl;
    return 0;
}

// The language is the first word and has to be there; options and one input path follow in any
// order. Without a path, or with "-", the code comes from standard input.
int runHighlightCommand(QStringList args)
{
    if (args.isEmpty())
        return drawingUsage();
    const QString language = args.takeFirst();
    bool dark = false;
    QString png;
    QString path;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == QLatin1String("--theme")) {
            if (!readTheme(args, &dark))
                return drawingUsage();
        } else if (arg == QLatin1String("--png")) {
            if (args.isEmpty())
                return drawingUsage();
            png = args.takeFirst();
        } else if (path.isEmpty() && (arg == QLatin1String("-") || !arg.startsWith(QLatin1String("--")))) {
            path = arg;
        } else {
            return drawingUsage();
        }
    }
    QFile file;
    if (path.isEmpty() || path == QLatin1String("-")) {
        if (!file.open(stdin, QIODevice::ReadOnly)) {
            std::cout << Json{{"error", "Failed to read standard input"}}.dump() << std::endl;
            return 1;
        }
    } else {
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::cout << Json{{"error", QStringLiteral("Failed to open %1: %2").arg(path, file.errorString()).toStdString()}}.dump()
                      << std::endl;
            return 1;
        }
    }
    const QString code = QString::fromUtf8(file.readAll());
    const SyntaxTheme theme = dark ? SyntaxTheme::atomOneDark() : SyntaxTheme::githubLight();
    const AppThemeData appTheme = dark ? AppTheme::dark() : AppTheme::light();
    const QColor defaultColor = theme.effectiveDefaultColor(appTheme.colorScheme.onSurface);
    CodeHighlighter highlighter;
    const QList<CodeSpan> spans = highlighter.highlight(language, code);
    for (const CodeSpan &span : spans) {
        const std::optional<SyntaxStyle> style = theme.styleFor(span.highlightClass);
        // A class the theme has no style for, or a style without a colour, falls back to the
        // theme's default, as the drawing below does too.
        const QColor color = style && style->color ? *style->color : defaultColor;
        Json line = Json::object();
        line["start"] = span.start;
        line["length"] = span.length;
        line["class"] = span.highlightClass.toStdString();
        line["color"] = color.name().toStdString();
        std::cout << line.dump() << '\n';
    }
    std::cout.flush();
    if (png.isEmpty())
        return 0;

    // The code as a code block would show it: monospace 13 px, 1.45 lines.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    const QFontMetricsF metrics(font);
    const qreal lineHeight = 13 * 1.45;
    const QStringList lines = code.split(QLatin1Char('\n'));
    qreal widest = 0;
    for (const QString &line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int padding = 12;
    // Three lines take 3 * 18.85 = 56.55, rounded up to 57, plus 24 of padding: 81 pixels high.
    QImage image(int(std::ceil(widest)) + 2 * padding, int(std::ceil(lines.size() * lineHeight)) + 2 * padding,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(theme.effectiveBackground(appTheme.colorScheme.surfaceContainerHighest));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // Runs once through the spans across all lines and never goes back, which relies on the
        // spans being in ascending order.
        qsizetype spanIndex = 0;
        int lineStart = 0;
        for (int l = 0; l < lines.size(); ++l) {
            const QString &line = lines[l];
            // Centres the font's ascent and descent in the line. With ascent 12 and descent 3 the
            // first baseline lies at 12 + (18.85 + 12 - 3) / 2 = 25.925.
            const qreal baseline = padding + l * lineHeight + (lineHeight + metrics.ascent() - metrics.descent()) / 2;
            int position = 0;
            while (position < line.size()) {
                // Span positions count from the start of the whole code, so the place in the line
                // is shifted by lineStart. Spans ending at or before it are passed; one that runs
                // over a line break stays current for the next line.
                while (spanIndex < spans.size() && spans[spanIndex].start + spans[spanIndex].length <= lineStart + position)
                    ++spanIndex;
                int end = int(line.size());
                QColor color = defaultColor;
                QFont pieceFont = font;
                if (spanIndex < spans.size() && spans[spanIndex].start <= lineStart + position) {
                    const CodeSpan &span = spans[spanIndex];
                    // A piece ends with its span or its line, whichever comes first. For a line of
                    // 5 characters at lineStart 10 and a span at 10 of length 3, end is min(5, 13
                    // - 10) = 3.
                    end = std::min(end, span.start + span.length - lineStart);
                    const std::optional<SyntaxStyle> style = theme.styleFor(span.highlightClass);
                    if (style) {
                        if (style->color)
                            color = *style->color;
                        pieceFont.setBold(style->bold);
                        pieceFont.setItalic(style->italic);
                    }
                } else if (spanIndex < spans.size()) {
                    // Text between spans runs in the default colour up to the next span. In both
                    // branches end lies beyond position, because finished spans were skipped
                    // above, so the loop always moves on.
                    end = std::min(end, spans[spanIndex].start - lineStart);
                }
                const QString piece = line.mid(position, end - position);
                painter.setFont(pieceFont);
                painter.setPen(color);
                // The offset is measured in the plain font even when the piece is bold or italic,
                // so pieces start where the plain text would put them.
                painter.drawText(QPointF(padding + metrics.horizontalAdvance(line.left(position)), baseline), piece);
                position = end;
            }
            // The added 1 stands for the newline that split() removed; without it every later line
            // would be coloured from shifted spans.
            lineStart += int(line.size()) + 1;
        }
    }
    // Told on standard error, since standard output already carries the span lines.
    if (!image.save(png, "PNG")) {
        std::cerr << "Failed to write " << png.toStdString() << '\n';
        return 1;
    }
    return 0;
}
