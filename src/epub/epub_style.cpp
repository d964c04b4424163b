/*
 * Holds the operations on a node's set of CSS properties: storing a value by name, laying one
 * style over another and picking out what a child inherits. An unset optional means the property
 * was not given, and merge(), isEmpty() and the comparison all rest on that difference between
 * unset and set. A property added to the struct needs a line in setProperty() and merge(), and one
 * in inheritedOnly() if it inherits.
 */
#include "epub/epub_style.h"

#include <QStringList>

void EpubStyle::setProperty(const QString &name, const QString &value)
{
    // A later call for the same property replaces the earlier value. "background" and
    // "background-color" share one field, so whichever comes last wins.
    if (name == QLatin1String("font-family"))
        fontFamily = _cleanFontFamily(value);
    else if (name == QLatin1String("font-size"))
        fontSize = value;
    else if (name == QLatin1String("font-weight"))
        fontWeight = value;
    else if (name == QLatin1String("line-height"))
        lineHeight = value;
    else if (name == QLatin1String("text-align"))
        textAlign = value;
    else if (name == QLatin1String("color"))
        color = value;
    else if (name == QLatin1String("background-color") || name == QLatin1String("background"))
        backgroundColor = value;
    else if (name == QLatin1String("margin"))
        margin = value;
    else if (name == QLatin1String("padding"))
        padding = value;
    else if (name == QLatin1String("border-left"))
        borderLeft = value;
    else if (name == QLatin1String("font-style"))
        fontStyle = value;
    else if (name == QLatin1String("text-decoration"))
        textDecoration = value;
    else if (name == QLatin1String("writing-mode"))
        writingMode = value;
    else if (name == QLatin1String("width"))
        width = value;
    else if (name == QLatin1String("height"))
        height = value;
    else if (name == QLatin1String("max-width"))
        maxWidth = value;
    else if (name == QLatin1String("max-height"))
        maxHeight = value;
    else if (name == QLatin1String("display"))
        display = value;
}

namespace {
template <typename T>
inline void mergeField(std::optional<T> &into, const std::optional<T> &over)
{
    // Asks whether a value is set, not what it holds, so an empty string that is set still
    // replaces the old value.
    if (over)
        into = over;
}
} // namespace

EpubStyle EpubStyle::merge(const EpubStyle &other) const
{
    // Starts from a copy of this style, so neither operand changes; swapping the two gives another
    // result wherever both set a property.
    EpubStyle out = *this;
    mergeField(out.fontSize, other.fontSize);
    mergeField(out.fontWeight, other.fontWeight);
    mergeField(out.lineHeight, other.lineHeight);
    mergeField(out.textAlign, other.textAlign);
    mergeField(out.color, other.color);
    mergeField(out.backgroundColor, other.backgroundColor);
    mergeField(out.margin, other.margin);
    mergeField(out.padding, other.padding);
    mergeField(out.borderLeft, other.borderLeft);
    mergeField(out.fontStyle, other.fontStyle);
    mergeField(out.textDecoration, other.textDecoration);
    mergeField(out.writingMode, other.writingMode);
    mergeField(out.resolvedFontSize, other.resolvedFontSize);
    mergeField(out.fontFamily, other.fontFamily);
    mergeField(out.width, other.width);
    mergeField(out.height, other.height);
    mergeField(out.maxWidth, other.maxWidth);
    mergeField(out.maxHeight, other.maxHeight);
    mergeField(out.display, other.display);
    return out;
}

bool EpubStyle::isEmpty() const
{
    return *this == EpubStyle();
}

EpubStyle EpubStyle::inheritedOnly() const
{
    // Font size is left out, both as text and as resolvedFontSize, so a caller has to carry the
    // parent's size on by itself.
    EpubStyle out;
    out.fontWeight = fontWeight;
    out.lineHeight = lineHeight;
    out.textAlign = textAlign;
    out.color = color;
    out.fontStyle = fontStyle;
    out.fontFamily = fontFamily;
    return out;
}

QString EpubStyle::_cleanFontFamily(const QString &value)
{
    // For "' Yu Mincho ', serif" the first section is "' Yu Mincho '"; the quotes come off one at
    // each end, and the last trim removes the spaces that stood inside them.
    QString first = value.section(QLatin1Char(','), 0, 0).trimmed();
    if (first.startsWith(QLatin1Char('"')) || first.startsWith(QLatin1Char('\'')))
        first.remove(0, 1);
    if (first.endsWith(QLatin1Char('"')) || first.endsWith(QLatin1Char('\'')))
        first.chop(1);
    return first.trimmed();
}
