#pragma once

// The inline tokens of a paragraph, heading or table cell: a flat list in
// which delimiters stand on their own; the renderer toggles styles as it
// meets them, so they are never paired here.

#include <QList>
#include <QString>

#include <optional>
#include <variant>

struct InlineTextToken {
    QString text;
    bool operator==(const InlineTextToken &) const = default;
};

struct StrongDelimToken {
    bool operator==(const StrongDelimToken &) const = default;
};

struct EmphasisDelimToken {
    QChar delimiter; // '*' or '_'
    bool operator==(const EmphasisDelimToken &) const = default;
};

struct StrikeDelimToken {
    bool operator==(const StrikeDelimToken &) const = default;
};

struct CodeSpanToken {
    QString text;
    bool operator==(const CodeSpanToken &) const = default;
};

struct LinkToken {
    QString text; // raw text between the brackets
    QString url;
    std::optional<QString> title;
    bool isImage = false;
    bool operator==(const LinkToken &) const = default;
};

struct AutolinkToken {
    QString url;
    bool operator==(const AutolinkToken &) const = default;
};

struct MathToken {
    QString tex;
    bool isBlock = false;
    bool operator==(const MathToken &) const = default;
};

struct HardBreakToken {
    bool operator==(const HardBreakToken &) const = default;
};

using InlineToken = std::variant<InlineTextToken, StrongDelimToken, EmphasisDelimToken, StrikeDelimToken,
                                 CodeSpanToken, LinkToken, AutolinkToken, MathToken, HardBreakToken>;

// "InlineTextToken(a)", "LinkToken(text: a, url: b, title: null, isImage: false)", …
QString debugString(const InlineToken &token);
