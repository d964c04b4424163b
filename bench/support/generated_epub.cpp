/*
 * Builds synthetic EPUB books in memory from a kind and a seed, and keeps one file per kind on
 * disk for reuse. The kind picks a Shape, a set of amounts and chances; one Random then feeds the
 * text, the tables and the pictures in turn, so adding, dropping or reordering a draw changes what
 * is drawn after it. generate writes images and chapters into the zip while it collects the
 * manifest, spine and contents entries, and writes the package document last, when these are
 * complete. path calls it only when no file of the wanted name exists yet.
 */
#include "support/generated_epub.h"

#include "epub/zip_writer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>

#include <random>

namespace {

// Bump when the books' content changes, so that old cached files are not reused.
constexpr int kGeneratorVersion = 1;

// The defaults describe an English EPUB 3 book and shapeOf changes only what differs for a kind,
// so a new default reaches the kinds that do not set that field.
struct Shape
{
    QString name;
    bool epub3 = true;
    bool japanese = false;
    int chapters = 150;
    int figures = 300;
    int jpegPercent = 30; // share of figures that are photographs
    int paragraphsMin = 8, paragraphsMax = 30;
    int tablesPer = 1; // per chapter, at most
    int listingsPer = 2;
    int listsPer = 1;
    int footnotesPer = 3;
    int maxSide = 2000;
    QString chapterSuffix = QStringLiteral("xhtml");
    // Per-paragraph chances of a table, a listing and a list while a
    // chapter has any of them left.
    int tablePercent = 15, listingPercent = 20, listPercent = 15;
    // Paragraphs per chapter when set (chapters of very different sizes).
    std::vector<int> chapterParagraphs;
    // DocBook-made markup: sections and examples in nested divs, terms in
    // spans and code, "screen" listings, a large stylesheet.
    bool docbook = false;
    // The package document with an "opf:" prefix on every element.
    bool prefixedPackage = false;
};

// The returned name becomes the book's title and, with the generator version, its file name, so
// two kinds must not share one.
Shape shapeOf(GeneratedEpub::Kind kind)
{
    Shape s;
    switch (kind) {
    case GeneratedEpub::Kind::technical:
        s.name = QStringLiteral("generated-technical");
        s.epub3 = false;
        s.jpegPercent = 15;
        s.chapterSuffix = QStringLiteral("html");
        break;
    case GeneratedEpub::Kind::pictures:
        s.name = QStringLiteral("generated-pictures");
        s.jpegPercent = 70;
        s.paragraphsMin = 4;
        s.paragraphsMax = 14;
        s.tablesPer = 0;
        s.listingsPer = 0;
        s.footnotesPer = 1;
        break;
    case GeneratedEpub::Kind::japanese:
        s.name = QStringLiteral("generated-japanese");
        s.japanese = true;
        s.jpegPercent = 0;
        s.listingsPer = 1;
        break;
    case GeneratedEpub::Kind::docbook:
        // 13 files, five of them 110-280 KB of markup, one of those mostly
        // listings; about 80 pictures in 3 MB.
        s.name = QStringLiteral("generated-docbook");
        s.epub3 = false;
        s.docbook = true;
        s.chapters = 13;
        s.figures = 81;
        s.jpegPercent = 10;
        s.maxSide = 1800;
        // One entry per chapter: generate indexes this list by chapter number, so it must have as
        // many entries as s.chapters, here 13.
        s.chapterParagraphs = {6, 24, 110, 18, 80, 15, 140, 20, 70, 12, 125, 18, 8};
        // Each chapter draws its own limit from 0 to this number. With 1000 the limit is mostly
        // above the number of paragraphs, so the percentages below decide: a chapter of 140
        // paragraphs at 50 percent gets about 70 listings.
        s.tablesPer = 1000;
        s.listingsPer = 1000;
        s.listsPer = 1000;
        s.footnotesPer = 25;
        s.tablePercent = 17;
        s.listingPercent = 50;
        s.listPercent = 5;
        s.chapterSuffix = QStringLiteral("html");
        break;
    case GeneratedEpub::Kind::japaneseDocument:
        // 159 chapters of horizontal Japanese, 335 PNG figures, a few very
        // long chapters among many short ones, an "opf:" package.
        s.name = QStringLiteral("generated-japanese-document");
        s.japanese = true;
        s.chapters = 159;
        s.figures = 335;
        s.jpegPercent = 0;
        s.maxSide = 1400;
        s.prefixedPackage = true;
        // The test for 97 must come first, since 97 % 23 is also 5 and would otherwise give 260.
        // Chapters 5, 28, 51, 74, 120 and 143 get 260, and the rest get 6 to 45: chapter 2 has 6 +
        // 74 % 40 = 40.
        for (int c = 0; c < s.chapters; ++c)
            s.chapterParagraphs.push_back(c == 97 ? 900 : c % 23 == 5 ? 260 : 6 + (c * 37) % 40);
        s.tablesPer = 12;
        s.listingsPer = 12;
        s.listsPer = 4;
        s.footnotesPer = 6;
        s.tablePercent = 8;
        s.listingPercent = 6;
        s.listPercent = 5;
        break;
    case GeneratedEpub::Kind::smallNovel:
        s.name = QStringLiteral("generated-small-novel");
        s.chapters = 14;
        s.figures = 28;
        s.jpegPercent = 100;
        s.paragraphsMin = 20;
        s.paragraphsMax = 40;
        s.tablesPer = 0;
        s.listingsPer = 0;
        s.listsPer = 0;
        s.footnotesPer = 0;
        s.maxSide = 900;
        break;
    }
    return s;
}

// Draws come straight from mt19937, whose sequence the C++ standard fixes, and are reduced by
// hand; the standard distributions may give other values with another library.
class Random
{
public:
    explicit Random(quint32 seed) : _engine(seed) {}
    // [lo, hi]
    int between(int lo, int hi) { return lo + int(_engine() % quint32(hi - lo + 1)); }
    // Takes one draw whatever p is. A p of 0 never holds and 100 always does, as the draw runs
    // from 0 to 99.
    bool percent(int p) { return between(0, 99) < p; }
    // Small values far more often than large ones, as word frequencies are.
    int skewed(int n)
    {
        // u lies in [0, 1), and its cube pulls it towards 0: for n = 3000 a u of 0.5 gives index
        // 375, and about 46 percent of the draws fall in the lowest tenth. n must be at least 1,
        // or the result is -1.
        const double u = double(_engine()) / 4294967296.0;
        return std::min(n - 1, int(u * u * u * n));
    }

private:
    std::mt19937 _engine;
};

const char *const kSyllables[] = {"ka", "ro", "mi", "ten", "sa", "lo", "ver", "in", "tra", "ple", "da", "con",
                                  "ex", "ne", "mo", "st", "qu", "al", "re", "pi", "on", "ti", "ga", "be"};
const char *const kKeywords[] = {"if", "for", "return", "while", "int", "auto", "const", "struct", "class",
                                 "void", "static", "else", "switch", "case", "break", "template"};
// japaneseWord draws from these strings with skewed, so the characters near the front come up far
// more often than those at the end.
const QString kKanji = QStringLiteral(
    "日本語文章設計仕様情報処理技術標準規格表示画面文字組版行間段落見出図表番号参照注記縦横書式構造要素属性値範囲定義説明"
    "例外条件結果方法手順実装確認試験利用者環境機能性能改善");
const QString kKana = QStringLiteral("あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん");
const QString kKatakana = QStringLiteral("アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモラリルレロン");

// A vocabulary of made-up words; texts draw from it with a skewed
// frequency, so that some words repeat very often, as in real books.
QStringList vocabulary(Random &random)
{
    QStringList words;
    // The count is also a lower bound for the callers: listing, table and the chapter titles index
    // the first 200, 300 and 400 words directly. Words can repeat in the list.
    for (int i = 0; i < 3000; ++i) {
        QString w;
        const int parts = 1 + random.skewed(4);
        for (int p = 0; p < parts; ++p)
            w += QLatin1String(kSyllables[random.between(0, std::size(kSyllables) - 1)]);
        words << w;
    }
    return words;
}

QString englishSentence(Random &random, const QStringList &words)
{
    QString out;
    const int n = random.between(6, 24);
    for (int i = 0; i < n; ++i) {
        QString w = words[random.skewed(words.size())];
        if (i == 0)
            w[0] = w[0].toUpper();
        out += w;
        if (i + 1 < n)
            out += random.percent(8) ? QStringLiteral(", ") : QStringLiteral(" ");
    }
    return out + QLatin1Char('.');
}

QString japaneseWord(Random &random)
{
    QString w;
    // Ten equal values split the words into 50 percent kanji, 40 percent hiragana and 10 percent
    // katakana; the characters of one word come from one script.
    const int kind = random.between(0, 9);
    const QString &from = kind < 5 ? kKanji : kind < 9 ? kKana : kKatakana;
    const int n = random.between(1, 4);
    for (int i = 0; i < n; ++i)
        w += from[random.skewed(from.size())];
    return w;
}

// Returns markup, since about 6 percent of the steps give a ruby element in place of a word.
// Callers insert it without escaping; text that gets escaped, such as a chapter title, uses
// japaneseWord.
QString japaneseSentence(Random &random)
{
    QString out;
    const int n = random.between(8, 30);
    for (int i = 0; i < n; ++i) {
        if (random.percent(6)) {
            QString base, reading;
            for (int k = random.between(1, 3); k > 0; --k)
                base += kKanji[random.between(0, kKanji.size() - 1)];
            for (int k = random.between(2, 5); k > 0; --k)
                reading += kKana[random.between(0, kKana.size() - 1)];
            out += QStringLiteral("<ruby>%1<rt>%2</rt></ruby>").arg(base, reading);
        } else {
            out += japaneseWord(random);
        }
        if (random.percent(7))
            out += QStringLiteral("、");
    }
    return out + QStringLiteral("。");
}

QString paragraphText(Random &random, const Shape &shape, const QStringList &words, int sentences)
{
    QString out;
    for (int i = 0; i < sentences; ++i) {
        if (i)
            out += shape.japanese ? QString() : QStringLiteral(" ");
        out += shape.japanese ? japaneseSentence(random) : englishSentence(random, words);
    }
    return out;
}

// A figure's size: most are modest, a few are large scans.
QSize figureSize(Random &random, int maxSide)
{
    const int width = 300 + random.skewed(maxSide - 300 + 1);
    const int ratioPercent = random.between(45, 110);
    // Bounds very flat and very tall results: 300 wide at 45 percent would be 135 high and becomes
    // 200; with a maxSide of 2000, 2000 wide at 110 percent would be 2200 and becomes 1500.
    // maxSide must be at least 267, or the lower limit exceeds the upper one.
    const int height = std::clamp(width * ratioPercent / 100, 200, maxSide * 3 / 4);
    return QSize(std::max(300, width), height);
}

// A diagram: flat fills, boxes and lines (compresses as PNG diagrams do).
QByteArray diagramPng(Random &random, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const int boxes = random.between(3, 12);
    for (int i = 0; i < boxes; ++i) {
        // The corner is drawn apart from the size, so a box may reach past the edge, where the
        // painter cuts it off. The subtractions need a picture wider than 40 and higher than 30;
        // figureSize gives at least 300 x 200.
        const QRect box(random.between(0, size.width() - 40), random.between(0, size.height() - 30),
                        random.between(40, std::max(41, size.width() / 3)),
                        random.between(30, std::max(31, size.height() / 3)));
        painter.setPen(QPen(Qt::black, 2));
        painter.setBrush(QColor::fromHsv(random.between(0, 359), 60, 240));
        painter.drawRect(box);
        painter.drawLine(box.center(), QPoint(random.between(0, size.width()), random.between(0, size.height())));
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return bytes;
}

// A photograph: smooth gradients and soft shapes with grain.
QByteArray photoJpeg(Random &random, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, size.width() * 0.3, size.height());
    sky.setColorAt(0, QColor::fromHsv(random.between(180, 240), random.between(40, 160), 230));
    sky.setColorAt(1, QColor::fromHsv(random.between(20, 120), random.between(60, 200), 120));
    // A new QImage holds undefined pixels; this fill covers the whole picture, so none of them
    // shows through the half-transparent ellipses.
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = random.between(4, 14); i > 0; --i) {
        painter.setBrush(QColor::fromHsv(random.between(0, 359), random.between(40, 220), random.between(60, 240),
                                         random.between(80, 200)));
        // The radius bounds need sides of at least 60, or the upper one drops below 20; the
        // smallest picture, 300 x 200, gives 100 and 66.
        painter.drawEllipse(QPoint(random.between(0, size.width()), random.between(0, size.height())),
                            random.between(20, size.width() / 3), random.between(20, size.height() / 3));
    }
    painter.end();
    // Puts grain on every second row and every third column, one pixel in six. The three channels
    // get the same step, so the brightness changes and the hue hardly does. The clamp keeps 250 +
    // 12 at 255, where qRgb alone would wrap it to 6.
    for (int y = 0; y < size.height(); y += 2) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); x += 3) {
            const int d = random.between(-12, 12);
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + d, 0, 255), std::clamp(qGreen(p) + d, 0, 255),
                           std::clamp(qBlue(p) + d, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(82);
    writer.write(image);
    return bytes;
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

QString listing(Random &random, const QStringList &words, const QString &cssClass = QStringLiteral("programlisting"))
{
    QString out = QStringLiteral("<pre class=\"%1\">").arg(cssClass);
    const int lines = random.between(10, 80);
    int depth = 0;
    for (int i = 0; i < lines; ++i) {
        QString line(depth * 4, QLatin1Char(' '));
        line += QLatin1String(kKeywords[random.skewed(std::size(kKeywords))]);
        line += QLatin1Char(' ') + words[random.skewed(200)] + QStringLiteral("(") + words[random.skewed(words.size())]
                + QStringLiteral(", ") + QString::number(random.between(0, 4096)) + QStringLiteral(") ");
        // About 20 percent of the lines open a block, and of the rest a quarter close one if any
        // is open, so both come about equally often (80 x 0.25 = 20 percent). At depth 5 no block
        // opens, which bounds the indent at 20 spaces.
        if (random.percent(20) && depth < 5) {
            line += QLatin1Char('{');
            ++depth;
        } else if (random.percent(25) && depth > 0) {
            // A closing line replaces the text built above and is indented one level less, to line
            // up with the line that opened the block.
            line = QString((depth - 1) * 4, QLatin1Char(' ')) + QLatin1Char('}');
            --depth;
        } else {
            line += QStringLiteral("-> a < b && c;");
        }
        // The line can hold less-than signs and ampersands, which would break the XHTML if written
        // as they are.
        out += escaped(line) + QLatin1Char('\n');
    }
    return out + QStringLiteral("</pre>");
}

QString table(Random &random, const Shape &shape, const QStringList &words)
{
    const int rows = random.between(5, 40);
    const int columns = random.between(2, 5);
    QString out = QStringLiteral("<table border=\"1\"><thead><tr>");
    for (int c = 0; c < columns; ++c)
        out += QStringLiteral("<th>%1</th>").arg(shape.japanese ? japaneseWord(random) : words[random.skewed(300)]);
    out += QStringLiteral("</tr></thead><tbody>");
    for (int r = 0; r < rows; ++r) {
        out += QStringLiteral("<tr>");
        for (int c = 0; c < columns; ++c) {
            QString cell;
            // The first column holds a code word in Japanese books too, so their tables mix both
            // scripts.
            if (c == 0)
                cell = QStringLiteral("<code>%1</code>").arg(words[random.skewed(words.size())]);
            else if (random.percent(30))
                cell = QString::number(random.between(0, 100000));
            else
                cell = shape.japanese ? japaneseWord(random) + japaneseWord(random)
                                      : words[random.skewed(words.size())] + QLatin1Char(' ')
                                            + words[random.skewed(words.size())];
            out += QStringLiteral("<td>%1</td>").arg(cell);
        }
        out += QStringLiteral("</tr>");
    }
    return out + QStringLiteral("</tbody></table>");
}

QString nestedList(Random &random, const Shape &shape, const QStringList &words, int depth = 0)
{
    const bool ordered = random.percent(40);
    QString out = ordered ? QStringLiteral("<ol>") : QStringLiteral("<ul>");
    for (int i = random.between(2, 7); i > 0; --i) {
        out += QStringLiteral("<li>") + paragraphText(random, shape, words, 1);
        // The nested list goes inside the open item, as XHTML requires. Depth counts from 0 and
        // the recursion stops at 2, so lists are at most three levels deep.
        if (depth < 2 && random.percent(30))
            out += nestedList(random, shape, words, depth + 1);
        out += QStringLiteral("</li>");
    }
    return out + (ordered ? QStringLiteral("</ol>") : QStringLiteral("</ul>"));
}

// DocBook marks terms up: emphasis, literals, commands, file names.
QString docbookSentence(Random &random, const QStringList &words)
{
    QString out;
    const int n = random.between(6, 24);
    for (int i = 0; i < n; ++i) {
        QString w = words[random.skewed(words.size())];
        if (i == 0)
            w[0] = w[0].toUpper();
        // Five of the 45 values add markup, so about one word in nine is wrapped.
        switch (random.between(0, 44)) {
        case 0:
            out += QStringLiteral("<span class=\"emphasis\"><em>%1</em></span>").arg(w);
            break;
        case 1:
            out += QStringLiteral("<code class=\"literal\">%1</code>").arg(w);
            break;
        case 2:
            out += QStringLiteral("<span class=\"command\"><strong>%1</strong></span>").arg(w);
            break;
        case 3:
            out += QStringLiteral("<code class=\"filename\">/etc/%1.conf</code>").arg(w);
            break;
        case 4:
            out += QStringLiteral("<span class=\"application\">%1</span>").arg(w);
            break;
        default:
            out += w;
        }
        if (i + 1 < n)
            out += random.percent(8) ? QStringLiteral(", ") : QStringLiteral(" ");
    }
    return out + QLatin1Char('.');
}

// About 11 KB of rules, as a DocBook stylesheet has: most name classes
// the book never uses.
QByteArray docbookStylesheet()
{
    QString css = QStringLiteral(
        "body { margin: 0 2%; font-family: serif; }\n h1 { font-size: 1.6em; page-break-before: always; }\n"
        "h2 { font-size: 1.3em; }\n pre.screen, pre.programlisting { font-family: monospace; font-size: 0.85em; "
        "white-space: pre; background: #f4f4f4; border: 1px solid #ccc; padding: 0.5em; }\n"
        "div.table table, div.informaltable table { border-collapse: collapse; }\n td, th { padding: 2px 6px; }\n"
        "div.figure { text-align: center; margin: 1em 0; }\n div.figure img { max-width: 100%; }\n"
        "span.emphasis em { font-style: italic; }\n code.literal, code.filename { font-family: monospace; }\n"
        "div.footnote { font-size: 0.85em; }\n sup { font-size: 0.75em; }\n");
    const char *const kinds[] = {"div", "span", "p", "code", "a", "dl", "dt", "dd", "table", "pre"};
    // Adds rules until the size is reached. The text is ASCII, so the characters counted here
    // equal the bytes returned.
    for (int i = 0; css.size() < 11 * 1024; ++i) {
        // For i = 1 this gives span.db-1 with the margin 1em 0 3em 13px and the color #3779b1. The
        // product is unsigned and wraps; its low 24 bits, padded to six digits, make a valid color
        // for each i.
        css += QStringLiteral("%1.db-%2 { margin: %3em 0 %4em %5px; color: #%6; }\n")
                   .arg(QLatin1String(kinds[i % std::size(kinds)]))
                   .arg(i)
                   .arg(i % 3)
                   .arg((i * 7) % 4)
                   .arg((i * 13) % 40)
                   .arg((i * 2654435761u) & 0xffffff, 6, 16, QLatin1Char('0'));
    }
    return css.toUtf8();
}

// The package with every OPF element written "opf:..." under a prefixed
// namespace declaration, as some converters write it.
QString prefixedPackage(QString opf)
{
    for (const char *name : {"package", "metadata", "manifest", "item", "spine", "itemref", "meta"}) {
        const QString n = QLatin1String(name);
        // The character after the name is part of the match, so item does not match inside
        // itemref, nor meta inside metadata. The two groups put that character and the slash of a
        // closing tag back. The dc: elements stay as they are.
        opf.replace(QRegularExpression(QStringLiteral("<(/?)%1([ >/])").arg(n)), QStringLiteral("<\\1opf:%1\\2").arg(n));
    }
    // Must follow the loop, which puts on package the prefix that is searched for here. It also
    // relies on generate writing xmlns as the first attribute of package; otherwise the opf prefix
    // would stay undeclared.
    return opf.replace(QStringLiteral("<opf:package xmlns=\"http://www.idpf.org/2007/opf\""),
                       QStringLiteral("<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\""));
}

struct Figure
{
    QString href;
    QString mediaType;
};

} // namespace

// The list is written out by hand, so a new kind has to be added here as well as in shapeOf.
std::vector<GeneratedEpub::Book> GeneratedEpub::all()
{
    std::vector<Book> books;
    for (Kind kind : {Kind::technical, Kind::pictures, Kind::japanese, Kind::smallNovel, Kind::docbook,
                      Kind::japaneseDocument})
        books.push_back({kind, shapeOf(kind).name});
    return books;
}

QByteArray GeneratedEpub::generate(Kind kind, quint32 seed)
{
    const Shape shape = shapeOf(kind);
    // The kind is added after the multiplication, so two kinds with the same seed start from
    // different numbers. Overflow wraps, as the arithmetic is unsigned.
    Random random(seed * 7919u + quint32(kind));
    const QStringList words = vocabulary(random);
    const QString lang = shape.japanese ? QStringLiteral("ja") : QStringLiteral("en");

    ZipWriter writer;
    // A fixed time keeps the bytes the same from run to run.
    static constexpr std::time_t kWhen = 1'767'225'600;
    const auto add = [&writer](const QString &name, const QByteArray &bytes,
                               ZipWriter::Compression compression = ZipWriter::Compression::deflate) {
        writer.addFile(name, bytes, compression, 0644, kWhen);
    };
    // The EPUB container format wants this entry first and uncompressed, so it must stay ahead of
    // the other add calls.
    add(QStringLiteral("mimetype"), "application/epub+zip", ZipWriter::Compression::store);
    add(QStringLiteral("META-INF/container.xml"),
                "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
                "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
                "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
    if (shape.docbook)
        add(QStringLiteral("OEBPS/style.css"), docbookStylesheet());
    else
    add(QStringLiteral("OEBPS/style.css"),
                "body { margin: 0 2%; }\n h1 { font-size: 1.6em; page-break-before: always; }\n"
                "h2 { font-size: 1.3em; }\n pre { font-family: monospace; font-size: 0.85em; white-space: pre; }\n"
                "table { border-collapse: collapse; }\n td, th { padding: 2px 6px; }\n"
                ".figure { text-align: center; margin: 1em 0; }\n .figure img { max-width: 100%; }\n"
                ".footnote { font-size: 0.85em; }\n");

    // Figures spread over the chapters as evenly as whole numbers allow.
    std::vector<int> figuresIn(shape.chapters, shape.figures / shape.chapters);
    // Hands out what the whole division leaves: 335 figures over 159 chapters are 2 each and 17
    // left over, which go to chapters 0, 7, 14 and so on up to 112. The step of 7 hits different
    // chapters as long as the chapter count is not a multiple of 7; with 28 figures in 14 chapters
    // nothing is left over.
    for (int i = 0; i < shape.figures % shape.chapters; ++i)
        ++figuresIn[(i * 7) % shape.chapters];

    QString manifest, spine, ncxPoints, navItems;
    int figure = 0;
    for (int c = 0; c < shape.chapters; ++c) {
        QString body;
        const QString title = shape.japanese ? QStringLiteral("第%1章 %2").arg(c + 1).arg(japaneseWord(random))
                                             : QStringLiteral("Chapter %1. %2").arg(c + 1).arg(words[random.skewed(400)]);
        body += QStringLiteral("<h1 id=\"ch%1\">%2</h1>").arg(c).arg(title);
        const int paragraphs = shape.chapterParagraphs.empty()
                                   ? random.between(shape.paragraphsMin, shape.paragraphsMax)
                                   : shape.chapterParagraphs[c];
        // The first four are limits that chance may not use up; figures is a number that the
        // paragraph loop works to place in full.
        int tables = random.between(0, shape.tablesPer), listings = random.between(0, shape.listingsPer),
            lists = random.between(0, shape.listsPer), notes = random.between(0, shape.footnotesPer),
            figures = figuresIn[c];
        int note = 0;
        QString footnotes;
        for (int p = 0; p < paragraphs; ++p) {
            // Headings come before paragraphs 6, 12, 18 and so on. In DocBook books each one opens
            // a section div, and from p = 12 on it first closes the one before. A chapter of 20
            // paragraphs opens three, and the last stays open until after the loop.
            if (p > 0 && p % 6 == 0) {
                const QString heading = QStringLiteral("<h2 id=\"s%1_%2\">%3</h2>")
                                            .arg(c)
                                            .arg(p)
                                            .arg(paragraphText(random, shape, words, 1));
                body += shape.docbook ? (p > 6 ? QStringLiteral("</div>") : QString())
                                            + QStringLiteral("<div class=\"section\"><div class=\"titlepage\"><div><div>")
                                            + heading + QStringLiteral("</div></div></div>")
                                      : heading;
            }
            QString text;
            if (shape.docbook) {
                for (int k = random.between(2, 8); k > 0; --k)
                    text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + docbookSentence(random, words);
            } else {
                text = paragraphText(random, shape, words, random.between(2, 8));
            }
            // The marker links to the note and the note back to the marker. Their ids, r and n
            // with the chapter and note number, are unique in the whole book.
            if (note < notes && random.percent(40)) {
                ++note;
                text += QStringLiteral("<sup><a id=\"r%1_%2\" href=\"#n%1_%2\">%2</a></sup>").arg(c).arg(note);
                footnotes += QStringLiteral("<p class=\"footnote\" id=\"n%1_%2\"><a href=\"#r%1_%2\">%2</a> %3</p>")
                                 .arg(c)
                                 .arg(note)
                                 .arg(paragraphText(random, shape, words, random.between(1, 3)));
            }
            body += QStringLiteral("<p>") + text + QStringLiteral("</p>");
            const int left = paragraphs - p;
            // The chance is figures / left, which spreads the figures and places them in full if
            // there are enough paragraphs: with 10 paragraphs and 2 figures the first has 2 in 10,
            // and with both still to place at left = 2 the test always holds. A paragraph takes at
            // most one, so the first DocBook chapter, with 7 figures and 6 paragraphs, places 6.
            if (figures > 0 && random.between(1, left) <= figures) {
                const QSize size = figureSize(random, shape.maxSide);
                const bool photo = random.percent(shape.jpegPercent);
                // figure counts from 0 through the whole book, not per chapter, so the file names
                // do not collide; fig000 is captioned Figure 1.
                const QString name = QStringLiteral("images/fig%1.%2").arg(figure, 3, 10, QLatin1Char('0'))
                                         .arg(photo ? QStringLiteral("jpg") : QStringLiteral("png"));
                add(QStringLiteral("OEBPS/") + name,
                            photo ? photoJpeg(random, size) : diagramPng(random, size));
                manifest += QStringLiteral("<item id=\"fig%1\" href=\"%2\" media-type=\"%3\"/>\n")
                                .arg(figure)
                                .arg(name, photo ? QStringLiteral("image/jpeg") : QStringLiteral("image/png"));
                body += QStringLiteral("<div class=\"figure\"><img src=\"%1\" alt=\"Figure %2\"/><p>Figure %2. %3</p></div>")
                            .arg(name)
                            .arg(figure + 1)
                            .arg(paragraphText(random, shape, words, 1));
                ++figure;
                --figures;
            }
            if (tables > 0 && random.percent(shape.tablePercent)) {
                body += shape.docbook ? QStringLiteral("<div class=\"informaltable\">") + table(random, shape, words)
                                            + QStringLiteral("</div>")
                                      : table(random, shape, words);
                --tables;
            }
            if (listings > 0 && random.percent(shape.listingPercent)) {
                body += shape.docbook ? QStringLiteral("<div class=\"informalexample\">")
                                            + listing(random, words, QStringLiteral("screen")) + QStringLiteral("</div>")
                                      : listing(random, words);
                --listings;
            }
            if (lists > 0 && random.percent(shape.listPercent)) {
                body += shape.docbook ? QStringLiteral("<div class=\"itemizedlist\">")
                                            + nestedList(random, shape, words) + QStringLiteral("</div>")
                                      : nestedList(random, shape, words);
                --lists;
            }
        }
        // Closes the last section. Only chapters with more than 6 paragraphs reach p = 6 and open
        // one; with exactly 6 an extra closing tag would break the XHTML.
        if (shape.docbook && paragraphs > 6)
            body += QStringLiteral("</div>");
        if (!footnotes.isEmpty())
            body += QStringLiteral("<div class=\"footnotes\">") + footnotes + QStringLiteral("</div>");

        const QString file = QStringLiteral("ch%1.%2").arg(c, 3, 10, QLatin1Char('0')).arg(shape.chapterSuffix);
        const QString head = shape.epub3 ? QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n"
                                                          "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                                                          "xmlns:epub=\"http://www.idpf.org/2007/ops\" lang=\"%1\" xml:lang=\"%1\">")
                                               .arg(lang)
                                         : QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html PUBLIC "
                                                          "\"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
                                                          "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"%1\">")
                                               .arg(lang);
        // Only the literal with the title goes through arg. The body is joined on afterwards, so
        // its text is not searched for place markers.
        add(QStringLiteral("OEBPS/") + file,
                    (head + QStringLiteral("<head><title>%1</title><link rel=\"stylesheet\" type=\"text/css\" "
                                           "href=\"style.css\"/></head><body>")
                                .arg(escaped(title))
                     + body + QStringLiteral("</body></html>"))
                        .toUtf8());
        manifest += QStringLiteral("<item id=\"ch%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>\n").arg(c).arg(file);
        spine += QStringLiteral("<itemref idref=\"ch%1\"/>").arg(c);
        ncxPoints += QStringLiteral("<navPoint id=\"np%1\" playOrder=\"%2\"><navLabel><text>%3</text></navLabel>"
                                    "<content src=\"%4\"/></navPoint>\n")
                         .arg(c)
                         .arg(c + 1)
                         .arg(escaped(title), file);
        navItems += QStringLiteral("<li><a href=\"%1\">%2</a></li>\n").arg(file, escaped(title));
    }

    // The last twelve hex digits are the seed moved up by one digit plus the kind: seed 1 and a
    // kind of value 3 end in 13. This tells books apart for kinds below 16. The NCX and the
    // package both carry the identifier and must agree on it.
    const QString identifier = QStringLiteral("urn:uuid:00000000-0000-4000-8000-%1")
                                   .arg(quint64(seed) * 16 + quint64(kind), 12, 16, QLatin1Char('0'));
    add(QStringLiteral("OEBPS/toc.ncx"),
                QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
                               "version=\"2005-1\"><head><meta name=\"dtb:uid\" content=\"%1\"/></head><docTitle><text>%2"
                               "</text></docTitle><navMap>\n%3</navMap></ncx>")
                    .arg(identifier, shape.name, ncxPoints)
                    .toUtf8());
    manifest += QStringLiteral("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
                               "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>\n");
    if (shape.epub3) {
        add(QStringLiteral("OEBPS/nav.xhtml"),
                    QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html "
                                   "xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
                                   "<head><title>Contents</title></head><body><nav epub:type=\"toc\"><ol>\n%1</ol></nav>"
                                   "</body></html>")
                        .arg(navItems)
                        .toUtf8());
        manifest += QStringLiteral("<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
                                   "properties=\"nav\"/>\n");
    }
    // The values go in with a single arg call, so text already inserted is not searched again. The
    // modification time is a constant, like the zip times, and does not make the bytes differ
    // between runs.
    const QString opf =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
                       "version=\"%1\" unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                       "<dc:identifier id=\"id\">%2</dc:identifier><dc:title>%3</dc:title><dc:language>%4</dc:language>"
                       "<dc:creator>Bench Generator</dc:creator>%5</metadata>\n<manifest>\n%6</manifest>\n"
                       "<spine toc=\"ncx\">%7</spine></package>")
            .arg(shape.epub3 ? QStringLiteral("3.0") : QStringLiteral("2.0"), identifier, shape.name, lang,
                 shape.epub3 ? QStringLiteral("<meta property=\"dcterms:modified\">2026-01-01T00:00:00Z</meta>")
                             : QString(),
                 manifest, spine);
    add(QStringLiteral("OEBPS/content.opf"), (shape.prefixedPackage ? prefixedPackage(opf) : opf).toUtf8());
    return writer.finish();
}

// The folder is the argument, else the environment variable, else one under the temporary
// directory. The result is an empty string when the folder cannot be made or the book cannot be
// written.
QString GeneratedEpub::path(Kind kind, const QString &dir)
{
    QString folder = dir;
    if (folder.isEmpty())
        folder = qEnvironmentVariable("QUORVEL_BENCH_BOOKS_DIR");
    if (folder.isEmpty())
        folder = QDir::temp().filePath(QStringLiteral("quorvel-bench-books"));
    if (!QDir().mkpath(folder))
        return QString();
    const QString file =
        QDir(folder).filePath(QStringLiteral("%1-v%2.epub").arg(shapeOf(kind).name).arg(kGeneratorVersion));
    // An existing file is taken by its name alone, without a look at its content.
    if (QFileInfo::exists(file))
        return file;
    // QSaveFile writes to a temporary file and puts it under the final name only in commit. A run
    // broken off midway leaves no half-written book for the next call to find.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(generate(kind)) < 0 || !out.commit())
        return QString();
    return file;
}
