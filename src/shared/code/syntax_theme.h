#pragma once

#include <QColor>
#include <QHash>
#include <QString>

#include <optional>

class QWidget;

// How one highlight class is drawn: a colour, weight and slant, and for
// "root" the code's background.
struct SyntaxStyle
{
    std::optional<QColor> color;
    std::optional<QColor> background;
    bool bold = false;
    bool italic = false;

    bool operator==(const SyntaxStyle &) const = default;
};

// A code colour theme: highlight class names ("keyword", "title.function",
// …) to styles; "root" gives the default colour and background. The two
// themes are the published GitHub light and Atom One Dark ones, as data.
class SyntaxTheme
{
public:
    SyntaxTheme() = default;
    explicit SyntaxTheme(QHash<QString, SyntaxStyle> styles);

    static SyntaxTheme githubLight();
    static SyntaxTheme atomOneDark();
    // Atom One Dark on a dark window, GitHub light otherwise.
    static SyntaxTheme autoFor(const QWidget *widget);

    const QHash<QString, SyntaxStyle> &styles() const { return _styles; }
    // The style of a class; a dotted class ("title.function") falls back to
    // its first part ("title") when the theme has no entry for the whole.
    std::optional<SyntaxStyle> styleFor(const QString &highlightClass) const;

    QColor effectiveDefaultColor(const QColor &fallback) const;
    QColor effectiveBackground(const QColor &fallback) const;

    bool operator==(const SyntaxTheme &) const = default;

private:
    QHash<QString, SyntaxStyle> _styles;
};
