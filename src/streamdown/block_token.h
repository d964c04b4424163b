#pragma once

// The block tokens of the markdown line tokenizer: one or more per input
// line, immutable values. Their debug forms are what the tests and
// `quorvel-markdown tokens` compare, so they are part of the contract.

#include "streamdown/table_alignment.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

struct HeadingToken {
    int level = 1;
    QString text;
    bool operator==(const HeadingToken &) const = default;
};

struct HorizontalRuleToken {
    bool operator==(const HorizontalRuleToken &) const = default;
};

struct BlockquoteMarkerToken {
    int depth = 1;
    bool operator==(const BlockquoteMarkerToken &) const = default;
};

struct ListMarkerToken {
    int indent = 0;
    bool ordered = false;
    std::optional<int> number;
    bool isTask = false;
    bool isChecked = false;
    bool operator==(const ListMarkerToken &) const = default;
};

struct FenceOpenToken {
    QChar fenceChar; // '`' or '~'
    int len = 3;
    std::optional<QString> lang;
    bool operator==(const FenceOpenToken &) const = default;
};

struct FenceCloseToken {
    bool operator==(const FenceCloseToken &) const = default;
};

struct CodeLineToken {
    QString text;
    bool operator==(const CodeLineToken &) const = default;
};

struct TableRowToken {
    QStringList cells;
    bool operator==(const TableRowToken &) const = default;
};

struct TableSeparatorToken {
    QList<TableAlignment> alignments;
    bool operator==(const TableSeparatorToken &) const = default;
};

struct TextLineToken {
    QString text;
    bool operator==(const TextLineToken &) const = default;
};

struct BlankLineToken {
    bool operator==(const BlankLineToken &) const = default;
};

using BlockToken = std::variant<HeadingToken, HorizontalRuleToken, BlockquoteMarkerToken, ListMarkerToken,
                                FenceOpenToken, FenceCloseToken, CodeLineToken, TableRowToken,
                                TableSeparatorToken, TextLineToken, BlankLineToken>;

// "HeadingToken(level: 1, text: Title)", "TableRowToken([a, b])", …
QString debugString(const BlockToken &token);

// Shared by the token and node debug forms: "[a, b]".
QString debugList(const QStringList &items);
