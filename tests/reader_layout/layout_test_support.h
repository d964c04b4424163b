/*
 * Builds the inputs of a layout test in memory: a node tree from body markup, PNG bytes for an
 * archive, and a build context for a theme id. A test passes the context and an archive to the
 * widget builder, then builds boxes from the parsed tree.
 */
#pragma once

#include "core/theme/app_theme.h"
#include "epub/archive_resource_manager.h"
#include "epub/xhtml_parser.h"
#include "layout/builder/epub_widget_builder.h"

#include <QBuffer>
#include <QImage>

// Shared fixtures of the layout tests: chapters parsed from markup, small
// archives with pictures, and builders for each theme.
namespace layout_test {

inline EpubNode parseBody(const QString &body, const QString &css = QString())
{
    CssResolver resolver;
    // The stylesheet is read before the markup is parsed, because the parser works with this
    // resolver.
    resolver.parse(css);
    XhtmlParser parser(resolver);
    // The body is inserted unescaped, so it has to be well-formed XHTML.
    return parser.parse(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                       "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head>"
                                       "<body>") +
                        body + QStringLiteral("</body></html>"));
}

inline QByteArray pngBytes(int width, int height, QColor colour = Qt::black)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline EpubBuildContext contextFor(const QString &themeId, ReaderLayoutSettings settings = {})
{
    const AppThemeData theme = AppTheme::forThemeId(themeId);
    EpubBuildContext context;
    context.palette = ReaderThemePalette::resolve(theme.colorScheme, themeId);
    context.darkAppTheme = theme.brightness() == ThemeMode::dark;
    context.settings = settings;
    context.fallbackFamilies = QStringList{QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK JP")};
    // Fixed, so that sizes derived from the screen do not depend on the machine running the tests.
    context.screenSize = QSizeF(800, 1000);
    return context;
}

} // namespace layout_test
