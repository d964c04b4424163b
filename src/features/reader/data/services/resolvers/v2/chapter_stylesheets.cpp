#include "features/reader/data/services/resolvers/v2/chapter_stylesheets.h"

#include "features/reader/data/services/resolvers/v2/epub_paths.h"

#include <QRegularExpression>

#include <gumbo.h>

#include <functional>
#include <memory>

namespace {

struct GumboOutputDeleter
{
    void operator()(GumboOutput *output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

std::unique_ptr<GumboOutput, GumboOutputDeleter> parseHtml(const QString &source)
{
    const QByteArray utf8 = source.toUtf8();
    return std::unique_ptr<GumboOutput, GumboOutputDeleter>(
        gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size())));
}

// Depth-first over elements in document order, without recursion limits of
// the call stack mattering for sane documents.
void forEachElement(const GumboNode *node, const std::function<void(const GumboNode *)> &visit)
{
    if (!node || (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE))
        return;
    visit(node);
    const GumboVector &children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
        forEachElement(static_cast<const GumboNode *>(children.data[i]), visit);
}

QString attribute(const GumboNode *node, const char *name)
{
    const GumboAttribute *attr = gumbo_get_attribute(&node->v.element.attributes, name);
    return attr ? QString::fromUtf8(attr->value) : QString();
}

QString textContent(const GumboNode *node)
{
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA)
        return QString::fromUtf8(node->v.text.text);
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
        return QString();
    QString out;
    const GumboVector &children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
        out += textContent(static_cast<const GumboNode *>(children.data[i]));
    return out;
}

} // namespace

namespace ChapterStylesheets {

QStringList linked(const QString &chapterPath, const QString &source)
{
    QStringList paths;
    const auto output = parseHtml(source);
    if (!output)
        return paths;
    const QString folder = EpubPaths::dirName(chapterPath);
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    forEachElement(output->root, [&](const GumboNode *node) {
        if (node->v.element.tag != GUMBO_TAG_LINK)
            return;
        QString href = attribute(node, "href").trimmed();
        if (href.isEmpty())
            return;
        const QStringList rel = attribute(node, "rel").toLower().split(spaces, Qt::SkipEmptyParts);
        const bool isStylesheet = rel.contains(QLatin1String("stylesheet"))
            || attribute(node, "type").toLower() == QLatin1String("text/css");
        if (!isStylesheet)
            return;
        href = href.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
        if (href.isEmpty())
            return;
        paths.append(EpubPaths::join(folder, href));
    });
    return paths;
}

QStringList inlineTexts(const QString &source)
{
    QStringList texts;
    const auto output = parseHtml(source);
    if (!output)
        return texts;
    forEachElement(output->root, [&](const GumboNode *node) {
        if (node->v.element.tag != GUMBO_TAG_STYLE)
            return;
        const QString text = textContent(node);
        if (!text.trimmed().isEmpty())
            texts.append(text);
    });
    return texts;
}

QString cacheKey(const QStringList &linkedPaths, const QStringList &inlineTexts)
{
    return (linkedPaths + inlineTexts).join(QChar(0));
}

} // namespace ChapterStylesheets
