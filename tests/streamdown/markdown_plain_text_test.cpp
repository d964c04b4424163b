// The plain text of a markdown note, as the note lists show it.
#include "streamdown/markdown_plain_text.h"

#include <gtest/gtest.h>

namespace {

// Output must match exactly, line feeds included. Blank lines between blocks shrink to one line
// feed, ordered items keep their numbers, bullets become "•", and a rule leaves nothing behind. In
// the table row the separator line vanishes and cells are joined with " | ".
TEST(MarkdownPlainText, DropsTheMarksAndKeepsTheText)
{
    struct Row
    {
        // Used only in the failure message, so it may contain spaces.
        const char *name;
        QString markdown;
        QString plain;
    };
    // Several rows guard text that merely resembles markup: a star with spaces around it and the
    // underscore in file_name must survive.
    const QList<Row> rows = {
        {"strong and emphasis", QStringLiteral("This is **fake** and *observing* _too_."),
         QStringLiteral("This is fake and observing too.")},
        {"a lone star is text", QStringLiteral("2 * 3 is six"), QStringLiteral("2 * 3 is six")},
        {"a lone star after a pair", QStringLiteral("**a** b * c"), QStringLiteral("a b * c")},
        {"snake_case stays", QStringLiteral("see file_name here"), QStringLiteral("see file_name here")},
        {"strike", QStringLiteral("~~old~~ new"), QStringLiteral("old new")},
        {"code span and block", QStringLiteral("Use `x`:\n\n```cpp\nint x;\n```"), QStringLiteral("Use x:\nint x;")},
        {"heading and lists", QStringLiteral("# Title\n\n1. first\n2. second\n\n- dot"),
         QStringLiteral("Title\n1. first\n2. second\n• dot")},
        {"link and image", QStringLiteral("[the **docs**](http://127.0.0.1/d) ![alt](x.png)"),
         QStringLiteral("the docs alt")},
        {"quote and rule", QStringLiteral("> quoted *text*\n\n---\n\nafter"), QStringLiteral("quoted text\nafter")},
        {"table", QStringLiteral("| a | **b** |\n|---|---|\n| 1 | 2 |"), QStringLiteral("a | b\n1 | 2")},
        {"plain text unchanged", QStringLiteral("Just a note."), QStringLiteral("Just a note.")},
        {"nothing", QString(), QString()},
    };
    // EXPECT lets the remaining rows run after a mismatch.
    for (const Row &row : rows)
        EXPECT_EQ(MarkdownPlainText::of(row.markdown), row.plain) << row.name;
}

} // namespace
