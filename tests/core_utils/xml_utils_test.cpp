/*
 * Runs a table of texts through escapeXmlText, which both replaces markup characters and removes
 * characters XML 1.0 does not allow, then checks the removal alone through withoutNonXmlChars.
 */
#include "core/utils/xml_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(XmlUtilsTest, EscapesAndDropsWhatXmlForbids)
{
    struct Case
    {
        const char *name;
        QString text;
        QString escaped;
    };
    // Built from numbers, because a universal character escape may not name a lone surrogate.
    const QChar unpairedHigh(char16_t(0xD800));
    const QChar unpairedLow(char16_t(0xDC00));
    // QStringLiteral keeps its full length, so the text after an embedded U+0000 is tested too.
    const Case cases[] = {
        {"the four escapes", R"(Tom & "Jerry" <b>)", "Tom &amp; &quot;Jerry&quot; &lt;b&gt;"},
        {"an escaped entity is escaped again", "&amp;", "&amp;amp;"},
        {"tab, line feed and carriage return stay", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"other C0 controls go", QStringLiteral("a\u0000b\u0001c\u0008d\u000Be\u000Cf\u001Fg"), "abcdefg"},
        {"U+FFFE and U+FFFF go", QStringLiteral("a\uFFFEb\uFFFFc"), "abc"},
        {"unpaired surrogates go", QString("a") + unpairedHigh + "b" + unpairedLow + "c" + unpairedHigh, "abc"},
        {"pairs, no-break space, apostrophe and C1 controls stay", QStringLiteral("\U0001F600\u00A0'\u0085"),
         QStringLiteral("\U0001F600\u00A0'\u0085")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XmlUtils::escapeXmlText(c.text).toStdString(), c.escaped.toStdString()) << c.name;
    // Only the control character goes; the markup characters stay unescaped.
    EXPECT_EQ(XmlUtils::withoutNonXmlChars(QStringLiteral("<a\u0002&>")), QStringLiteral("<a&>"));
}

} // namespace
