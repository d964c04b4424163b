#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

// How a prompt template's symbolic icon and colour names are drawn: the
// selection menu's prompts page and the prompt manager both use these.
namespace PromptTemplateStyle {

enum class Icon { lightbulb, translate, chat, bookmark, help, search, edit, sparkles, book, school };

// The icon names a template may carry, in the order the manager offers them.
const QStringList &iconNames();
// The colour names a template may carry, in the order the manager offers them.
const QStringList &colorNames();

// The icon for a name; any other name gets the chat icon.
Icon iconForName(const QString &name);
// The colour (32-bit ARGB) for a name; any other name is blue 0xFF2196F3.
quint32 colorForName(const QString &name);

void paint(QPainter &painter, const QRectF &box, Icon icon, const QColor &color);
QIcon icon(Icon icon, int size, const QColor &color);

} // namespace PromptTemplateStyle
