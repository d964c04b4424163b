// The highlights panel over a small book and a real highlight store: the
// listing and the search with their orders, the context rule, the actions
// of the menu, the note editor, selection mode and the multi-delete.
#include "core/database/app_database.h"
#include "reader_stores/highlight_manager.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/highlight_list_item.h"
#include "features/reader_chrome/reader_highlights_panel.h"
#include "features/reader_chrome/mobile_note_dialog.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

const QString kBook = QStringLiteral("book-1");
// The paths serve as archive entry names, as chapter keys in the store and as the front part of
// node ids, so the three uses have to agree.
const QString kCh1 = QStringLiteral("OEBPS/c1.xhtml");
const QString kCh2 = QStringLiteral("OEBPS/c2.xhtml");
const QString kCh3 = QStringLiteral("OEBPS/c3.xhtml");

QByteArray xhtml(const QString &body)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                           "<head><title>t</title></head><body>") +
            body + QStringLiteral("</body></html>"))
        .toUtf8();
}

// Three chapters; paragraph 1 of each is its heading. The contents name the
// first two chapters only (the second through an anchor).
QByteArray book()
{
    // Numbering starts at the heading: "abc def" is in paragraph 2, the ruby and "keyword" in 3,
    // "needle" in 4. The long run on both sides of "needle" makes the excerpt cut at both ends.
    // Tests address paragraphs by these numbers, so an inserted element shifts their expectations.
    const QString c1 = QStringLiteral(
        "<h1>One</h1><p>The abc def paragraph of chapter one.</p>"
        "<p><ruby>漢<rt>かん</rt></ruby>字 around a keyword inside.</p>"
        "<p>Plain words before a long stretch of text so that the excerpt has to cut: "
        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx needle and then many more words after it to be cut "
        "at the end of the excerpt as well, more and more.</p>");
    // "abcdef" is written without a space so that a search for "abc" finds it and one for "abc "
    // does not.
    const QString c2 = QStringLiteral("<h1>Two</h1><p>Second chapter text with abcdef.</p><p>Another line.</p>");
    const QString c3 = QStringLiteral("<h1>Three</h1><p>Last chapter holds the final words.</p>");
    // The panel is not given this list: SetUp builds its own entries with the same titles and
    // targets. A change here has to be repeated there.
    const QString ncx = QStringLiteral(
        "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">"
        "<head/><docTitle><text>T</text></docTitle><navMap>"
        "<navPoint id=\"a\" playOrder=\"1\"><navLabel><text>First</text></navLabel><content src=\"c1.xhtml\"/></navPoint>"
        "<navPoint id=\"b\" playOrder=\"2\"><navLabel><text>Second</text></navLabel><content src=\"c2.xhtml#x\"/>"
        "</navPoint></navMap></ncx>");
    // The spine order c1, c2, c3 in the package file is what the tests derive their expected list
    // orders and the title "Chapter 3" from.
    return ZipBuilder()
        .add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"),
             R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">hl</dc:identifier><dc:title>Highlights</dc:title><dc:language>en</dc:language></metadata><manifest><item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/><item id="c2" href="c2.xhtml" media-type="application/xhtml+xml"/><item id="c3" href="c3.xhtml" media-type="application/xhtml+xml"/></manifest><spine toc="ncx"><itemref idref="c1"/><itemref idref="c2"/><itemref idref="c3"/></spine></package>)")
        .add(QStringLiteral("OEBPS/toc.ncx"), ncx.toUtf8())
        .add(kCh1, xhtml(c1))
        .add(kCh2, xhtml(c2))
        .add(kCh3, xhtml(c3))
        .build();
}

// node(kCh1, 3) gives "OEBPS/c1.xhtml_3", the form from which the panel reads the paragraph number
// back.
QString node(const QString &chapter, int paragraph)
{
    return chapter + QLatin1Char('_') + QString::number(paragraph);
}

struct Jump
{
    QString nodeId;
    int offset = -1;
};

struct PanelFixture : ::testing::Test
{
    // Members are built from top to bottom and destroyed from bottom to top. The panel is
    // therefore gone before the resolver and the store it was given, and the temporary documents
    // go last, after the database.
    TempDocuments docs;
    AppDatabase db{AppDatabase::openConnection()};
    HighlightManager store;
    EpubV2Resolver resolver;
    QList<Jump> jumps;
    std::unique_ptr<ReaderHighlightsPanel> panel;

    void SetUp() override
    {
        // waitFor runs the event loop until the task is done, so the store and the book are ready
        // before the panel is constructed on them.
        QCoro::waitFor(store.init(&db, QStringLiteral("guest")));
        QCoro::waitFor(resolver.load(book()));
        TocItem first;
        first.title = QStringLiteral("First");
        first.path = kCh1;
        TocItem second;
        second.title = QStringLiteral("Second");
        second.path = kCh2 + QStringLiteral("#x");
        const QList<TocItem> toc{first, second};
        // The callback stands in for the reader: it records where a tap would have jumped, and the
        // tests compare that with the highlight's start.
        panel = std::make_unique<ReaderHighlightsPanel>(
            &resolver, kBook, toc, [this](const QString &id, int offset) { jumps << Jump{id, offset}; }, store);
        // 600 is the smallest width at which notes are edited in the dialog; one pixel less
        // switches to the mobile editor. The note tests depend on this exact value.
        panel->resize(600, 700);
        // A child of a hidden window reports isVisible() as false, so the checks on the selection
        // header need a shown panel.
        panel->show();
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion can leave its dialog open. Closing the dialogs
        // before the panel goes keeps them from reaching into the next test.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->close();
        panel.reset();
    }

    QString add(const QString &chapter, int paragraph, int offset, const std::optional<QString> &text,
                const std::optional<QString> &note = std::nullopt, const QString &startNode = QString())
    {
        // The highlight starts and ends in one paragraph and spans three characters whatever its
        // text is. The text is stored as given and not read from the book, so a test may use words
        // that the paragraph lacks. A startNode replaces the id built from chapter and paragraph,
        // which allows malformed ids.
        const QString start = startNode.isEmpty() ? node(chapter, paragraph) : startNode;
        return *store.addHighlight(chapter, start, offset, start, offset + 3, HighlightManager::kDefaultColor, kBook,
                                   text, std::nullopt, note);
    }
    // setText replaces the query in one step and emits textChanged, but not textEdited, so the
    // panel has to react to the former.
    void type(const QString &text) { panel->searchField()->setText(text); }
    QStringList shownIds() const
    {
        QStringList ids;
        for (HighlightListItem *item : panel->items())
            ids << item->highlight().id;
        return ids;
    }
    // Looks the item up anew on each call. A change in the store rebuilds the list, so tests ask
    // again after a change instead of keeping a pointer from before it.
    HighlightListItem *itemFor(const QString &id) const
    {
        for (HighlightListItem *item : panel->items())
            if (item->highlight().id == id)
                return item;
        return nullptr;
    }
    static void longPress(QWidget *item)
    {
        QTest::mousePress(item, Qt::LeftButton, {}, QPoint(40, 20));
        // The 150 ms on top of the threshold leave room for a late timer. qWait keeps the event
        // loop running, without which the long press would not fire before the release.
        QTest::qWait(HighlightListItem::kLongPressMs + 150);
        QTest::mouseRelease(item, Qt::LeftButton, {}, QPoint(40, 20));
    }
    static QDialog *openDialog(const QString &name)
    {
        // The visibility check passes over a dialog that was closed but still exists, so a second
        // dialog of the same name can be found after the first was cancelled.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == name && w->isVisible())
                return qobject_cast<QDialog *>(w);
        return nullptr;
    }
    static void press(QDialog *dialog, const char *button)
    {
        dialog->findChild<QPushButton *>(QString::fromLatin1(button))->click();
    }
    // Asks the store and not the panel, so a deletion is confirmed in the data even if the list
    // were out of date.
    bool isLive(const QString &id, const QString &chapter) const
    {
        for (const Highlight &h : store.getHighlights(chapter, kBook))
            if (h.id == id)
                return true;
        return false;
    }
};

} // namespace

TEST_F(PanelFixture, ListsEveryHighlightInSpineThenPositionOrder)
{
    EXPECT_EQ(panel->emptyMessage(), QStringLiteral("No highlights yet"));
    // Added out of reading order.
    const QString c3 = add(kCh3, 2, 0, QStringLiteral("Last"));
    const QString c1b = add(kCh1, 3, 4, QStringLiteral("keyword"));
    const QString c1a = add(kCh1, 2, 10, QStringLiteral("def"));
    const QString c1c = add(kCh1, 3, 0, QStringLiteral("字 a"));
    const QString c2 = add(kCh2, 2, 0, QStringLiteral("Second"), QStringLiteral("a note"));
    // The store's revision rebuilt the list.
    EXPECT_EQ(shownIds(), (QStringList{c1a, c1c, c1b, c2, c3}));
    EXPECT_TRUE(panel->emptyMessage().isEmpty());
    for (HighlightListItem *item : panel->items())
        EXPECT_FALSE(item->isHitLine());
    // A query of spaces is no search.
    type(QStringLiteral("   "));
    EXPECT_EQ(shownIds(), (QStringList{c1a, c1c, c1b, c2, c3}));
    EXPECT_FALSE(panel->items().first()->isHitLine());
}

TEST_F(PanelFixture, SearchMatchesNoteThenTextThenContextWithOneHitPerHighlight)
{
    struct Case
    {
        const char *name;
        QString query;
        QStringList types; // matchType per hit, in order
    };
    add(kCh1, 2, 4, QStringLiteral("abc def"), QStringLiteral("abc in the note too")); // note and text: one "note" hit
    add(kCh2, 2, 0, QStringLiteral("Second"));                                            // context "abcdef"
    add(kCh3, 2, 0, QStringLiteral("Last"), QStringLiteral("ABC upper"));
    const QList<Case> cases{
        {"note wins over text", QStringLiteral("abc"), {"note", "note", "context"}},
        // The trailing space is part of the query: "abcdef" has no "abc ".
        {"trailing space searched", QStringLiteral("abc "), {"note", "note"}},
        {"context only", QStringLiteral("chapter text"), {"context"}},
        {"nothing", QStringLiteral("zebra"), {}},
    };
    for (const Case &c : cases) {
        QStringList types;
        for (const HighlightSearchResult &hit : panel->search(c.query))
            types << hit.matchType;
        EXPECT_EQ(types, c.types) << c.name;
    }
    type(QStringLiteral("zebra"));
    EXPECT_EQ(panel->emptyMessage(), QStringLiteral("No results found"));
    type(QStringLiteral("abc "));
    // Both notes match with the space included. The hit line keeps the query untrimmed as well, so
    // what it marks is what was searched.
    ASSERT_EQ(panel->items().size(), 2);
    EXPECT_TRUE(panel->items().first()->isHitLine());
    EXPECT_EQ(panel->items().first()->hitLine()->label, QStringLiteral("Note"));
    EXPECT_EQ(panel->items().first()->hitLine()->query, QStringLiteral("abc "));
}

// A note saved from an AI answer is markdown; the list shows its text
// without the marks, in the card and in a search hit.
TEST_F(PanelFixture, ANoteFromAnAIAnswerShowsWithoutItsMarkdownMarks)
{
    const QString ai = add(kCh1, 2, 4, QStringLiteral("abc def"),
                           QStringLiteral("## Reading\n\nThis is **fake** and *observing*, see `code`.\n\n- one\n- two"));
    const QString plain = add(kCh2, 2, 0, QStringLiteral("Second"), QStringLiteral("2 * 3 is six"));
    ASSERT_NE(itemFor(ai), nullptr);
    // The heading, emphasis and code marks go, a blank line shrinks to one line break and a list
    // dash becomes a bullet.
    EXPECT_EQ(itemFor(ai)->shownNote(),
              QStringLiteral("Reading\nThis is fake and observing, see code.\n• one\n• two"));
    // A star with a space on both sides is no emphasis mark, so an ordinary note comes through
    // unchanged.
    EXPECT_EQ(itemFor(plain)->shownNote(), QStringLiteral("2 * 3 is six"));
    // In the stored note the phrase is broken up by stars, "**fake** and *observing*", so this hit
    // shows that the search runs over the stripped text.
    const QList<HighlightSearchResult> hits = panel->search(QStringLiteral("fake and observing"));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits.first().matchType, QStringLiteral("note"));
    EXPECT_EQ(hits.first().snippet, QStringLiteral("Reading\nThis is fake and observing, see code.\n• one\n• two"));
}

TEST_F(PanelFixture, HitsAreOrderedByTypeThenChapterParagraphAndOffset)
{
    const QString textFirstChapterLate = add(kCh1, 3, 9, QStringLiteral("word x"));
    const QString textFirstChapterEarly = add(kCh1, 3, 2, QStringLiteral("word y"));
    const QString textFirstChapterPara2 = add(kCh1, 2, 20, QStringLiteral("word z"));
    const QString noteLastChapter = add(kCh3, 2, 0, QStringLiteral("Last"), QStringLiteral("a word in a note"));
    const QString textSecondChapter = add(kCh2, 2, 0, QStringLiteral("word w"));
    QStringList ids;
    // The note hit leads although its chapter is last. The text hits follow by chapter, then
    // paragraph, then offset: paragraph 2 at 20, paragraph 3 at 2 and at 9, then chapter 2. The
    // paragraph under the note hit also contains "words", but a highlight yields one hit, of its
    // best kind.
    for (const HighlightSearchResult &hit : panel->search(QStringLiteral("word")))
        ids << hit.highlight.id;
    EXPECT_EQ(ids, (QStringList{noteLastChapter, textFirstChapterPara2, textFirstChapterEarly, textFirstChapterLate,
                                textSecondChapter}));
    type(QStringLiteral("word"));
    // The typed search has to show what search() returns, in the same order.
    EXPECT_EQ(shownIds(), ids);
}

TEST_F(PanelFixture, ContextComesFromTheParagraphWithoutRubyReadingsAndIsExcerpted)
{
    // The ruby covers just the first character. Dropping its reading has to leave the base joined
    // to the character after it, or a search for 漢字 would miss.
    EXPECT_EQ(panel->_getParagraphText(node(kCh1, 3)), QStringLiteral("漢字 around a keyword inside."));
    struct Case
    {
        const char *name;
        QString nodeId;
    };
    // The cases fail one stage later each time: no separator, no number after it, no such chapter,
    // no such paragraph. The answer is an empty text in all four.
    const QList<Case> empties{
        {"no underscore", QStringLiteral("plainid")},
        {"not a number", kCh1 + QStringLiteral("_x")},
        {"unknown chapter", QStringLiteral("OEBPS/missing.xhtml_2")},
        {"no such paragraph", node(kCh1, 99)},
    };
    for (const Case &c : empties)
        EXPECT_EQ(panel->_getParagraphText(c.nodeId), QString()) << c.name;
    // Zero can stand for "no paragraph" because the numbering of real ones starts at 1.
    EXPECT_EQ(ReaderHighlightsPanel::paragraphIndexOf(QStringLiteral("plainid")), 0);
    EXPECT_EQ(ReaderHighlightsPanel::paragraphIndexOf(node(kCh2, 12)), 12);

    // A highlight whose start id has no "_" matches only by note or text.
    add(kCh1, 0, 0, QStringLiteral("odd"), std::nullopt, QStringLiteral("plainid"));
    const QString far = add(kCh1, 4, 0, QStringLiteral("Plain"));
    const QList<HighlightSearchResult> odd = panel->search(QStringLiteral("odd"));
    ASSERT_EQ(odd.size(), 1);
    EXPECT_EQ(odd.first().paragraphIndex, 0);
    // "keyword" is in paragraph 3 of this chapter, but no highlight starts there. Context is taken
    // from a highlight's own paragraph and not from the whole chapter.
    EXPECT_TRUE(panel->search(QStringLiteral("keyword")).isEmpty());
    // The upper-case query matches the lower-case word, and the snippet keeps the spelling of the
    // book.
    const QList<HighlightSearchResult> needle = panel->search(QStringLiteral("NEEDLE"));
    ASSERT_EQ(needle.size(), 1);
    EXPECT_EQ(needle.first().highlight.id, far);
    EXPECT_EQ(needle.first().matchType, QStringLiteral("context"));
    EXPECT_EQ(needle.first().paragraphIndex, 4);
    EXPECT_EQ(needle.first().chapterTitle, QStringLiteral("First"));
    EXPECT_TRUE(needle.first().snippet.startsWith(QStringLiteral("...")));
    EXPECT_TRUE(needle.first().snippet.endsWith(QStringLiteral("...")));
    EXPECT_TRUE(needle.first().snippet.contains(QStringLiteral("needle")));
}

TEST_F(PanelFixture, ChapterTitlesComeFromTheContentsThenTheSpinePosition)
{
    EXPECT_EQ(panel->_getChapterTitle(kCh1), QStringLiteral("First"));
    EXPECT_EQ(panel->_getChapterTitle(kCh2), QStringLiteral("Second")); // the entry's fragment is cut
    // No contents entry points here, so the title is built from the spine: index 2, counted from
    // 1, gives 3. A path in neither place gets the bare word "Chapter".
    EXPECT_EQ(panel->_getChapterTitle(kCh3), QStringLiteral("Chapter 3"));
    EXPECT_EQ(panel->_getChapterTitle(QStringLiteral("OEBPS/other.xhtml")), QStringLiteral("Chapter"));
    // A user's entry added to the contents names its chapter from then on.
    add(kCh3, 2, 0, QStringLiteral("Last"));
    TocItem mine;
    mine.title = QStringLiteral("My entry");
    mine.path = kCh3;
    mine.isUserCreated = true;
    // The call hands over a complete list, so the two entries from SetUp are no longer in it.
    panel->setTocItems({mine});
    EXPECT_EQ(panel->_getChapterTitle(kCh3), QStringLiteral("My entry"));
    // The search picks up the new title for a highlight that was added before the contents
    // changed.
    EXPECT_EQ(panel->search(QStringLiteral("last")).first().chapterTitle, QStringLiteral("My entry"));
}

TEST_F(PanelFixture, TapJumpsToTheHighlightsStart)
{
    add(kCh2, 3, 7, QStringLiteral("Another"));
    ASSERT_EQ(panel->items().size(), 1);
    QTest::mouseClick(panel->items().first(), Qt::LeftButton, {}, QPoint(40, 20));
    ASSERT_EQ(jumps.size(), 1);
    EXPECT_EQ(jumps.first().nodeId, node(kCh2, 3));
    // The start offset is reported, not the end, which add() puts three characters further at 10.
    EXPECT_EQ(jumps.first().offset, 7);
    // A hit line jumps the same way.
    type(QStringLiteral("another"));
    ASSERT_EQ(panel->items().size(), 1);
    QTest::mouseClick(panel->items().first(), Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_EQ(jumps.size(), 2);
}

TEST_F(PanelFixture, MenuCopiesDeletesAfterConfirmationAndLoadsIntoContext)
{
    const QString textless = add(kCh1, 2, 0, std::nullopt);
    const QString withText = add(kCh2, 2, 0, QStringLiteral("Second chapter"));
    HighlightListItem *card = itemFor(textless);
    ASSERT_NE(card, nullptr);
    // A highlight without text falls back to a fixed word on its card.
    EXPECT_EQ(card->cardText(), QStringLiteral("Highlight"));

    // The clipboard is filled first so that the empty text found later proves that Copy replaced
    // it. Without this, a Copy that did nothing could pass.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // The menu comes back while it is still open, without blocking, so the test can trigger its
    // actions by name and has to close it itself.
    QMenu *menu = panel->_showContextMenu(QPoint(10, 10), card->highlight(), kCh1);
    QStringList entries;
    for (QAction *action : menu->actions())
        entries << action->data().toString() + QLatin1Char('=') + action->text();
    // The action's data carries a key and its text the label; comparing the pairs pins both and
    // the order of the entries.
    EXPECT_EQ(entries, (QStringList{"copy=Copy", "edit=Edit", "delete=Delete", "load_into_context=Load into Context"}));
    menu->findChild<QAction *>(QStringLiteral("copy"))->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QString());
    ASSERT_NE(CopyableSnackBar::current(panel.get()), nullptr);
    EXPECT_EQ(CopyableSnackBar::current(panel.get())->message(), QStringLiteral("Copied to clipboard"));
    EXPECT_EQ(CopyableSnackBar::current(panel.get())->displayDurationMs(), 4000);
    menu->close();

    menu = panel->_showContextMenu(QPoint(10, 10), itemFor(withText)->highlight(), kCh2);
    menu->findChild<QAction *>(QStringLiteral("load_into_context"))->trigger();
    EXPECT_EQ(CopyableSnackBar::current(panel.get())->message(), QStringLiteral("Loaded into context: Second chapter"));
    menu->close();

    // Delete asks first; Cancel keeps the highlight, Delete removes it.
    menu = panel->_showContextMenu(QPoint(10, 10), itemFor(withText)->highlight(), kCh2);
    menu->findChild<QAction *>(QStringLiteral("delete"))->trigger();
    menu->close();
    // The action returns no dialog to the test, so it is looked up by name. Further down
    // _deleteHighlight is called directly and hands its dialog back.
    QDialog *dialog = openDialog(QStringLiteral("deleteHighlightDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("alertTitle"))->text(), QStringLiteral("Delete Highlight?"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("alertMessage"))->text(),
              QStringLiteral("Are you sure you want to delete this highlight?"));
    press(dialog, "alertCancel");
    // Checked between the two answers, so the later removal can be put down to the accept button
    // alone.
    EXPECT_TRUE(isLive(withText, kCh2));
    dialog = panel->_deleteHighlight(itemFor(withText)->highlight(), kCh2);
    press(dialog, "alertAccept");
    EXPECT_FALSE(isLive(withText, kCh2));
    EXPECT_EQ(shownIds(), QStringList{textless});
}

TEST_F(PanelFixture, NoteEditorSavesTheTextAsTypedAndAnEmptyNoteAsNone)
{
    const QString id = add(kCh1, 2, 0, QStringLiteral("abc"), QStringLiteral("old note"));
    // A window exactly 600 wide edits in the dialog.
    ASSERT_EQ(panel->window()->width(), 600);
    // The return type is a plain widget because the window's width decides which of two editors
    // opens; the cast fails if it was the mobile one.
    QWidget *editor = panel->_editHighlightNote(itemFor(id)->highlight(), kCh1);
    auto *dialog = qobject_cast<QDialog *>(editor);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("noteEditDialog"));
    auto *field = dialog->findChild<QPlainTextEdit *>(QStringLiteral("noteEditField"));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("old note"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Enter note content..."));
    // The spaces at both ends have to survive here, while the mobile editor trims them.
    field->setPlainText(QStringLiteral(" spaced "));
    press(dialog, "alertAccept");
    EXPECT_EQ(store.getHighlights(kCh1, kBook).first().note, std::optional<QString>(QStringLiteral(" spaced ")));
    // The edited note shows at once.
    EXPECT_EQ(itemFor(id)->highlight().note, std::optional<QString>(QStringLiteral(" spaced ")));

    dialog = qobject_cast<QDialog *>(panel->_editHighlightNote(itemFor(id)->highlight(), kCh1));
    dialog->findChild<QPlainTextEdit *>(QStringLiteral("noteEditField"))->clear();
    press(dialog, "alertAccept");
    // An emptied note is stored as no value and not as an empty string, which keeps "has a note" a
    // simple test.
    EXPECT_EQ(store.getHighlights(kCh1, kBook).first().note, std::nullopt);

    // The note is empty at this point, so a cancel that saved after all would show up as
    // "unsaved".
    dialog = qobject_cast<QDialog *>(panel->_editHighlightNote(itemFor(id)->highlight(), kCh1));
    dialog->findChild<QPlainTextEdit *>(QStringLiteral("noteEditField"))->setPlainText(QStringLiteral("unsaved"));
    press(dialog, "alertCancel");
    EXPECT_EQ(store.getHighlights(kCh1, kBook).first().note, std::nullopt);
}

TEST_F(PanelFixture, LongPressEntersSelectionModeAndUncheckingTheLastLeavesIt)
{
    const QString a = add(kCh1, 2, 0, QStringLiteral("abc"));
    const QString b = add(kCh2, 2, 0, QStringLiteral("Second"));
    longPress(itemFor(a));
    ASSERT_TRUE(panel->selectionMode());
    EXPECT_TRUE(jumps.isEmpty()); // the release after a long press is no tap
    EXPECT_TRUE(panel->selectionHeader()->isVisible());
    EXPECT_TRUE(itemFor(a)->showsCheckbox());
    EXPECT_TRUE(itemFor(a)->isChecked());
    EXPECT_TRUE(itemFor(b)->showsCheckbox());
    EXPECT_FALSE(itemFor(b)->isChecked());
    EXPECT_EQ(panel->findChild<QLabel *>(QStringLiteral("selectedCountLabel"))->text(), QStringLiteral("Selected: 1"));

    // In selection mode a tap toggles, a long press and a right click do nothing.
    QTest::mouseClick(itemFor(b), Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_TRUE(itemFor(b)->isChecked());
    // The item is already checked, so a long press that toggled it would bring the count down to
    // one.
    longPress(itemFor(b));
    EXPECT_EQ(panel->selectedHighlights().size(), 2);
    QTest::mousePress(itemFor(a), Qt::RightButton, {}, QPoint(40, 20));
    // The search by type without a name catches a menu of whatever name under the panel. It has to
    // come before a test step that opens one.
    EXPECT_EQ(panel->findChild<QMenu *>(), nullptr);
    EXPECT_TRUE(jumps.isEmpty());

    // The selection survives a search that filters an entry out.
    type(QStringLiteral("second"));
    // The count is read while the first highlight is filtered out of the list, so the selection is
    // kept apart from the items shown.
    EXPECT_EQ(panel->selectedHighlights().size(), 2);
    type(QString());

    // The first click leaves one entry checked and the mode on; the second unchecks the last one
    // and thereby ends the mode.
    QTest::mouseClick(itemFor(a), Qt::LeftButton, {}, QPoint(40, 20));
    QTest::mouseClick(itemFor(b), Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_FALSE(panel->selectionMode());
    EXPECT_FALSE(panel->selectionHeader()->isVisible());
    EXPECT_FALSE(itemFor(a)->showsCheckbox());

    // The header's close button ends the mode and empties the selection.
    longPress(itemFor(b));
    ASSERT_TRUE(panel->selectionMode());
    panel->findChild<QAbstractButton *>(QStringLiteral("selectionCancelButton"))->click();
    EXPECT_FALSE(panel->selectionMode());
    EXPECT_TRUE(panel->selectedHighlights().isEmpty());
}

TEST_F(PanelFixture, RightClickOutsideSelectionModeOpensTheMenu)
{
    add(kCh1, 2, 0, QStringLiteral("abc"));
    // The press alone opens the menu, with no release needed. It becomes a child of the panel,
    // which is how the test finds it.
    QTest::mousePress(panel->items().first(), Qt::RightButton, {}, QPoint(40, 20));
    QMenu *menu = panel->findChild<QMenu *>(QStringLiteral("highlightContextMenu"));
    ASSERT_NE(menu, nullptr);
    menu->close();
}

TEST_F(PanelFixture, DeletingSelectedHighlightsAsksOnceAndRemovesInSelectionOrder)
{
    const QString a = add(kCh1, 2, 0, QStringLiteral("abc"));
    const QString b = add(kCh2, 2, 0, QStringLiteral("Second"));
    const QString c = add(kCh3, 2, 0, QStringLiteral("Last"));
    const QString keep = add(kCh3, 2, 10, QStringLiteral("holds"));
    // The selection is made in the order c, a, b, unlike the list order a, b, c, so the removal
    // order below can tell the two apart.
    longPress(itemFor(c));
    QTest::mouseClick(itemFor(a), Qt::LeftButton, {}, QPoint(40, 20));
    QTest::mouseClick(itemFor(b), Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_TRUE(panel->deleteSelectedButton()->isEnabled());

    // Cancel keeps everything and stays in selection mode.
    panel->deleteSelectedButton()->click();
    QDialog *dialog = openDialog(QStringLiteral("deleteSelectedDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("alertTitle"))->text(),
              QStringLiteral("Are you sure you want to delete the selected highlights?"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("alertMessage"))->text(),
              QStringLiteral("Are you sure you want to delete these 3 highlights?"));
    press(dialog, "alertCancel");
    EXPECT_TRUE(panel->selectionMode());
    // Cancelling drops neither the highlights nor the selection, which lets the second attempt
    // below start from the same three.
    EXPECT_EQ(panel->items().size(), 4);

    // Delete removes the three, one after another in selection order.
    QStringList removed;
    // Runs after each change of the store and notes which ids have gone since the last one. It
    // looks at a, b, c in that order, so if all three vanished in a single change the list would
    // read a, b, c; the expected c, a, b shows one change per deletion. The lambda refers to
    // locals of this test, so the store must not signal after the body ends.
    QObject::connect(&store, &HighlightManager::revisionChanged, [&] {
        for (const QString &id : {a, b, c})
            if (!removed.contains(id) && !isLive(id, id == a ? kCh1 : id == b ? kCh2 : kCh3))
                removed << id;
    });
    panel->deleteSelectedButton()->click();
    dialog = openDialog(QStringLiteral("deleteSelectedDialog"));
    ASSERT_NE(dialog, nullptr);
    press(dialog, "alertAccept");
    // Read straight after the click, so the deletions have to be finished by the time the accept
    // button returns.
    EXPECT_EQ(removed, (QStringList{c, a, b}));
    EXPECT_FALSE(panel->selectionMode());
    EXPECT_TRUE(panel->selectedHighlights().isEmpty());
    // This highlight shares its paragraph with one of the deleted three, so the removal went by id
    // and not by place.
    EXPECT_EQ(shownIds(), QStringList{keep});
}

TEST_F(PanelFixture, NarrowWindowsEditNotesInTheMobileEditor)
{
    const QString id = add(kCh1, 2, 0, QStringLiteral("abc"), QStringLiteral("old note"));
    // One pixel below the dialog's minimum width of 600.
    panel->resize(599, 700);
    auto *mobile = qobject_cast<MobileNoteDialog *>(panel->_editHighlightNote(itemFor(id)->highlight(), kCh1));
    ASSERT_NE(mobile, nullptr);
    EXPECT_EQ(mobile->noteField()->toPlainText(), QStringLiteral("old note"));
    mobile->noteField()->setPlainText(QStringLiteral("  new note  "));
    mobile->saveButton()->click();
    // This editor trims the note before saving, so the two spaces on each side are lost, unlike in
    // the dialog.
    EXPECT_EQ(store.getHighlights(kCh1, kBook).first().note, std::optional<QString>(QStringLiteral("new note")));

    // Only spaces: stored as no note.
    mobile = qobject_cast<MobileNoteDialog *>(panel->_editHighlightNote(itemFor(id)->highlight(), kCh1));
    ASSERT_NE(mobile, nullptr);
    // Trimming leaves nothing of the three spaces, and the result is then treated like an emptied
    // note.
    mobile->noteField()->setPlainText(QStringLiteral("   "));
    mobile->saveButton()->click();
    EXPECT_EQ(store.getHighlights(kCh1, kBook).first().note, std::nullopt);

    // Cancel saves nothing.
    mobile = qobject_cast<MobileNoteDialog *>(panel->_editHighlightNote(itemFor(id)->highlight(), kCh1));
    mobile->noteField()->setPlainText(QStringLiteral("unsaved"));
    mobile->cancelButton()->click();
    EXPECT_EQ(store.getHighlights(kCh1, kBook).first().note, std::nullopt);
}
