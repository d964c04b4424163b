// Inspects an EPUB the way the reader's engine sees it.
//   quorvel-epubtool tree BOOK CHAPTER_PATH   node tree of one chapter
#include "features/reader/data/services/resolvers/v2/archive_resource_manager.h"
#include "features/reader/data/services/resolvers/v2/chapter_stylesheets.h"
#include "features/reader/data/services/resolvers/v2/css_resolver.h"
#include "features/reader/data/services/resolvers/v2/xhtml_parser.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <exception>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int usage()
{
    err() << "usage: quorvel-epubtool tree BOOK CHAPTER_PATH\n";
    err().flush();
    return 2;
}

QString styleText(const EpubStyle &style)
{
    QStringList parts;
    auto add = [&](const char *name, const std::optional<QString> &value) {
        if (value)
            parts << QStringLiteral("%1:%2").arg(QLatin1String(name), *value);
    };
    add("font-size", style.fontSize);
    add("font-weight", style.fontWeight);
    add("line-height", style.lineHeight);
    add("text-align", style.textAlign);
    add("color", style.color);
    add("background-color", style.backgroundColor);
    add("margin", style.margin);
    add("padding", style.padding);
    add("border-left", style.borderLeft);
    add("font-style", style.fontStyle);
    add("text-decoration", style.textDecoration);
    add("writing-mode", style.writingMode);
    add("font-family", style.fontFamily);
    add("width", style.width);
    add("height", style.height);
    add("max-width", style.maxWidth);
    add("max-height", style.maxHeight);
    add("display", style.display);
    if (style.resolvedFontSize)
        parts << QStringLiteral("resolved:%1").arg(*style.resolvedFontSize);
    return QLatin1Char('{') + parts.join(QStringLiteral("; ")) + QLatin1Char('}');
}

void printTree(const EpubNode &node, const QString &chapterPath, int depth)
{
    QString line(depth * 2, QLatin1Char(' '));
    line += node.tag;
    if (node.logicalIndex)
        line += QLatin1Char(' ') + node.nodeId(chapterPath);
    if (!node.classes.isEmpty())
        line += QStringLiteral(" .") + node.classes.join(QLatin1Char('.'));
    if (node.id)
        line += QStringLiteral(" #") + *node.id;
    if (node.isText()) {
        line += QStringLiteral(" @") + (node.textStartOffset ? QString::number(*node.textStartOffset) : QStringLiteral("-"));
        QString text = node.text.value_or(QString());
        if (text.size() > 60)
            text = text.left(57) + QStringLiteral("...");
        text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        line += QStringLiteral(" \"") + text + QLatin1Char('"');
    } else if (node.style) {
        line += QLatin1Char(' ') + styleText(*node.style);
    }
    out() << line << '\n';
    for (const EpubNode &child : node.children)
        printTree(child, chapterPath, depth + 1);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    return file.readAll();
}

int runTree(const QString &bookPath, const QString &chapterPath)
{
    ArchiveResourceManager archive;
    archive.loadArchive(readFile(bookPath));
    const auto source = archive.getFileAsString(chapterPath);
    if (!source)
        throw std::runtime_error(QStringLiteral("Chapter not found: %1").arg(chapterPath).toStdString());
    CssResolver resolver;
    for (const QString &cssPath : ChapterStylesheets::linked(chapterPath, *source)) {
        if (const auto css = archive.getFileAsString(cssPath))
            resolver.parse(*css);
    }
    for (const QString &css : ChapterStylesheets::inlineTexts(*source))
        resolver.parse(css);
    XhtmlParser parser(resolver);
    printTree(parser.parse(*source), chapterPath, 0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    try {
        if (args.at(0) == QLatin1String("tree") && args.size() == 3)
            return runTree(args.at(1), args.at(2));
        return usage();
    } catch (const std::exception &error) {
        err() << "Failed to inspect book: " << QString::fromUtf8(error.what()) << '\n';
        err().flush();
        return 1;
    }
}
