// The Wiktionary gloss: reference lines open their word in place.
#include "core/theme/app_theme.h"
#include "features/lookup/wiktionary_gloss_view.h"
#include "support/widget_snapshot.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Collects the texts of the labels with this object name that are not hidden inside `root`. The
// view itself need not be on screen for that.
QStringList glossTexts(QWidget *root, const char *name)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>(name))
        if (label->isVisibleTo(root))
            texts << label->text();
    return texts;
}

// The index counts only the reference lines still visible as links. Once a line has been expanded,
// the next one moves up to its index. Past the end the result is null.
QLabel *refLine(WiktionaryGlossView &view, int index)
{
    QList<QLabel *> shown;
    for (QLabel *label : view.findChildren<QLabel *>("glossRefLine"))
        if (label->isVisibleTo(&view))
            shown << label;
    return index < shown.size() ? shown[index] : nullptr;
}

struct GlossFixture
{
    // The second definition has no headword, so expanding this word gives two glosses but only one
    // headword line.
    QHash<QString, QList<DictionaryDefinition>> entries{
        {QStringLiteral("漢字"),
         {{QStringLiteral("漢字"), QString(), QStringLiteral("① 中国で作られた文字。"), QStringLiteral("Wiktionary"), {}},
          {QString(), QString(), QStringLiteral("② 日本で使われる文字。"), QStringLiteral("Wiktionary"), {}}}},
    };
    QStringList asked;

    // Records each word before answering. A word that is not in `entries` gets an empty list. The
    // callback captures `this`, so the fixture must outlive the view.
    WiktionaryGlossView::Lookup lookup()
    {
        return [this](const QString &word) {
            asked << word;
            return entries.value(word);
        };
    }
};

TEST(WiktionaryGlossViewTest, OrdinaryLinesArePlainAndOnlyReferencesAreClickable)
{
    GlossFixture f;
    WiktionaryGlossView view(QStringLiteral("【名詞】\n1. もじ\n• 漢字を参照"), f.lookup());
    EXPECT_EQ(glossTexts(&view, "glossLine"), (QStringList{QStringLiteral("【名詞】"), QStringLiteral("1. もじ")}));
    QLabel *line = refLine(view, 0);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->cursor().shape(), Qt::PointingHandCursor);
    // The word, marked; the text around it escaped and kept.
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("• ")));
    // The styled span closes right after the word, so only the word looks like a link and the text
    // behind it stays ordinary.
    EXPECT_TRUE(line->text().contains(QStringLiteral(">漢字</span>を参照")));
    EXPECT_TRUE(line->text().contains("#daa520"));
    EXPECT_TRUE(line->text().contains("underline"));
    EXPECT_TRUE(f.asked.isEmpty()) << "nothing is looked up before a click";
}

TEST(WiktionaryGlossViewTest, AClickAppendsTheDefinitionsOnceAndTheLineTurnsPlain)
{
    GlossFixture f;
    QWidget window;
    AppTheme::apply(&window, AppTheme::light());
    auto *view = new WiktionaryGlossView(QStringLiteral("もじ。\n• 漢字を参照\n→ 無い語を参照"), f.lookup(),
                                         QStringLiteral("font-size: 12px;"), &window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(view);
    layout->addStretch(1);
    window.resize(360, 260);
    window.show();

    QTest::mouseClick(refLine(*view, 0), Qt::LeftButton);
    // The click may be answered in a later turn of the event loop, so the test waits until the
    // word is listed as expanded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->expandedReferences().contains(QStringLiteral("漢字")); }, 2000));
    QTest::qWait(10); // new lines show in the next turn
    // Headword in brackets only where the definition has one, then each gloss.
    EXPECT_EQ(glossTexts(view, "glossAppendedHeadword"), QStringList{QStringLiteral("【漢字】")});
    EXPECT_EQ(glossTexts(view, "glossAppendedDefinition"),
              (QStringList{QStringLiteral("① 中国で作られた文字。"), QStringLiteral("② 日本で使われる文字。")}));
    // The expanded line is plain text now; the other reference stays a link.
    EXPECT_TRUE(glossTexts(view, "glossLine").contains(QStringLiteral("• 漢字を参照")));
    ASSERT_TRUE(refLine(*view, 0));
    // Index 0 now means the second reference, since the first is no longer a link.
    EXPECT_TRUE(refLine(*view, 0)->text().contains(QStringLiteral("無い語")));
    EXPECT_FALSE(refLine(*view, 1));

    // A word without entries: the dash line, and no second look-up.
    QTest::mouseClick(refLine(*view, 0), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->expandedReferences().contains(QStringLiteral("無い語")); }, 2000));
    QTest::qWait(10);
    EXPECT_EQ(glossTexts(view, "glossNoEntry"), QStringList{QStringLiteral("—")});
    EXPECT_FALSE(refLine(*view, 0));
    // Asks for both words again without a click, as their lines are no longer clickable. The list
    // of asked words must stay at two, so a word that had no entries is remembered as well.
    view->_expandRef(QStringLiteral("漢字"));
    view->_expandRef(QStringLiteral("無い語"));
    EXPECT_EQ(f.asked, (QStringList{QStringLiteral("漢字"), QStringLiteral("無い語")}));
    QTest::qWait(20);
    saveWidgetSnapshot(&window, QStringLiteral("wiktionary_gloss_view"));
}

// The label shows rich text, so tags from the dictionary would be taken as formatting and vanish
// from the line if they were not escaped.
TEST(WiktionaryGlossViewTest, MarkupInTheLineIsShownAsText)
{
    GlossFixture f;
    WiktionaryGlossView view(QStringLiteral("<b>x</b> 漢字を参照"), f.lookup());
    QLabel *line = refLine(view, 0);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("&lt;b&gt;x&lt;/b&gt; ")));
}

} // namespace
