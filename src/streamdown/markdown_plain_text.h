#pragma once

#include <QString>

// The text a reader sees in a markdown text, without its marks: emphasis,
// strong and strike delimiters, heading hashes, quote markers, code fences
// and link addresses go; list items keep a bullet ("• ") or their number
// ("1. "), table cells are joined by " | ", and blocks are one line apart;
// a delimiter without a partner (the "*" of "2 * 3") stays as text.
// For places that show a short preview of an AI answer as plain text (a
// note in a list), where the markdown view would be too much.
class MarkdownPlainText
{
public:
    static QString of(const QString &markdown);
};
