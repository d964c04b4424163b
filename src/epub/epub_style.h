#pragma once

#include <QString>

#include <optional>

// The engine's style model: the cascaded CSS of one node. Every property is
// the CSS value text as written in the book (for example "1.5em" or "bold"),
// or unset; only resolvedFontSize is a number (logical pixels), computed per
// node from its parent's during tree building.
//
// The set of properties is deliberately small: it is what the widget builder
// and the vertical layout engine know how to honour.
struct EpubStyle
{
    std::optional<QString> fontSize;
    std::optional<QString> fontWeight;      // inherited
    std::optional<QString> lineHeight;      // inherited
    std::optional<QString> textAlign;       // inherited
    std::optional<QString> color;           // inherited
    std::optional<QString> backgroundColor; // background-color and background
    std::optional<QString> margin;
    std::optional<QString> padding;
    std::optional<QString> borderLeft;
    std::optional<QString> fontStyle; // inherited
    std::optional<QString> textDecoration;
    std::optional<QString> writingMode;
    std::optional<double> resolvedFontSize;
    std::optional<QString> fontFamily; // inherited; first family only, unquoted
    std::optional<QString> width;
    std::optional<QString> height;
    std::optional<QString> maxWidth;
    std::optional<QString> maxHeight;
    std::optional<QString> display;

    bool operator==(const EpubStyle &) const = default;

    // Stores `value` unchanged under the property named `name` (a lower-cased,
    // trimmed CSS property name); unknown names are ignored.
    void setProperty(const QString &name, const QString &value);
    // A new style: each property of `other` when set, else this one's.
    EpubStyle merge(const EpubStyle &other) const;
    // True when all nineteen properties are unset.
    bool isEmpty() const;
    // Only the inherited properties (font weight, line height, text
    // alignment, colour, font style, font family).
    EpubStyle inheritedOnly() const;

    // "'Yu Mincho', serif" -> "Yu Mincho".
    static QString _cleanFontFamily(const QString &value);
};
