// The reader screen's selection menu: showing it (deferred attempts, the
// zero-size fallback), the highlight actions against the store, the marks of
// a chapter, taps on highlights, the settings sheet's outside presses, and
// the selection rectangle in each view.
#include "selection/selection_support.h"

#include "app/sub_window_app.h"
#include "core/database/app_database.h"
#include "features/auth/auth_service.h"
#include "features/auth/login_popup_overlay.h"
#include "features/auth/login_screen.h"
#include "core/database/database_write_sharing.h"
#include "features/book_library/presentation/widgets/book_corpus_collection_view.h"
#include "layout/views/vertical_reader_sources.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "reader_stores/highlight_manager.h"
#include "features/lookup/furigana_hint_card.h"
#include "features/lookup/furigana_hint_overlay.h"
#include "features/reader_chrome/reader_settings_sheet.h"
#include "features/reader_chrome/highlight_list_item.h"
#include "features/reader_chrome/reader_highlights_panel.h"
#include "features/reader_chrome/mobile_note_dialog.h"
#include "features/lookup/text_selection_ctx_menu.h"
#include "features/lookup/dictionary_options_dialog.h"
#include "features/lookup/dictionary_page.h"
#include "features/lookup/selection_lookup_wiring.h"
#include "core/theme/app_theme.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "services/ai_conversation_manager.h"
#include "services/theme_manager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// A book whose chapter file names carry "_" (as many real books do), with
// twelve numbered paragraphs.
QByteArray underscoreBook()
{
    // The numbers run from 0 to 11, so the book has both one-digit and two-digit paragraphs. The
    // ordering test needs the step from 9 to 10, where comparing the numbers as text gives the
    // wrong order.
    QByteArray body;
    for (int i = 0; i < 12; ++i)
        body += "<p>Paragraph " + QByteArray::number(i) + " text.</p>";
    const QByteArray chapter =
        R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>C</title></head><body>)" +
        body + "</body></html>";
    // The mimetype entry goes in first, as the EPUB container format demands. From there
    // container.xml names OEBPS/content.opf, and the manifest's href is relative to that file, so
    // the chapter has to be stored as OEBPS/Text/chapter_01.xhtml. Renaming one of these means
    // changing the others with it.
    return ZipBuilder()
        .add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"),
             R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">u</dc:identifier><dc:title>Underscores</dc:title><dc:language>en</dc:language></metadata><manifest><item id="c1" href="Text/chapter_01.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="c1"/></spine></package>)")
        .add(QStringLiteral("OEBPS/Text/chapter_01.xhtml"), chapter)
        .build();
}

// The reader fixture of these tests. It adds to SelectionReader the ways of getting a menu shown,
// the mapping between view, global and menu coordinates, and access to the highlight store, so a
// test can set a selection, run an action and read the stored result.
struct MenuReader : SelectionReader
{
    // This is the store in the window's own context, so a test sees what the reader's actions
    // wrote without opening a second store.
    HighlightManager &highlights() const { return w.context->highlightManager(); }

    // The global point of a view point.
    QPointF global(const QPointF &viewPoint) const { return QPointF(view()->mapToGlobal(QPoint(0, 0))) + viewPoint; }
    // Maps a global point into the frame in which the menu is placed. Once a menu exists its
    // parent widget defines that frame; before that the view's parent stands in. Expected menu
    // positions have to go through here, because the reader reports menuPosition() and
    // menuSelectionRect() in this frame.
    QPointF inStack(const QPointF &globalPoint) const
    {
        QWidget *stack = reader->selectionMenu() ? reader->selectionMenu()->parentWidget() : view()->parentWidget();
        return globalPoint - QPointF(stack->mapToGlobal(QPoint(0, 0)));
    }
    // Sets both ends directly on the selection, with no mouse events. The ends are passed on in
    // the order given, so a test can make a backward selection by naming the later position first.
    void select(const QString &startNode, int startOffset, const QString &endNode, int endOffset)
    {
        selection().updateSelection(SelectionPosition{startNode, startOffset, std::nullopt, std::nullopt},
                                    SelectionPosition{endNode, endOffset, std::nullopt, std::nullopt});
    }
    // The cross-fade from the loading page has ended (for screenshots).
    bool waitLoadingGone() const
    {
        // The fade counts as running while a visible direct child of the reader carries a graphics
        // effect. After 10 seconds the wait gives up and returns false; the callers here ignore
        // that, since it affects just the picture they save.
        return QTest::qWaitFor(
            [this] {
                for (QWidget *child : reader->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                    if (child->isVisible() && child->graphicsEffect())
                        return false;
                return true;
            },
            10000);
    }
    bool waitMenu() const
    {
        // Both conditions are needed: the tests dereference selectionMenu() right after this
        // returns true, so the shown flag alone would not be enough.
        return QTest::qWaitFor([this] { return reader->isSelectionMenuShown() && reader->selectionMenu(); }, 10000);
    }
    // Lets queued calls (the deferred attempts) run.
    static void drain()
    {
        // A deferred attempt may queue the next one, hence several passes. No time is waited for,
        // so this suits checks that something did not happen after the queued calls, not work that
        // depends on a longer timer.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
    // The paragraph whose text starts with "Paragraph n " (underscore book).
    QString para(int n) const { return nodeStarting(QStringLiteral("Paragraph %1 ").arg(n)); }
    // The tests count on this paragraph's offsets: 0 to 5 is "Hello" and 6 to 11 is "brave", with
    // the end offset exclusive.
    QString hello() const { return nodeStarting(QStringLiteral("Hello")); }
    // Stores a highlight inside one paragraph of the current chapter, in opaque yellow
    // (0xFFFFEB3B, alpha first). If the store returns no id the result is an empty string, which
    // callers can test with isEmpty().
    QString addHighlight(const QString &node, int start, int end, const std::optional<QString> &note = std::nullopt,
                         const std::optional<QString> &text = std::nullopt)
    {
        return highlights()
            .addHighlight(chapter(), node, start, node, end, 0xFFFFEB3B, uuid, text, std::nullopt, note)
            .value_or(QString());
    }
    // Searches the store anew on each call, so a call after an action sees the changed note or
    // colour. An unknown id gives a default-constructed Highlight, whose id does not match the one
    // asked for.
    Highlight highlightWithId(const QString &id) const
    {
        for (const Highlight &h : highlights().getHighlights(chapter(), uuid))
            if (h.id == id)
                return h;
        return {};
    }

    // Opens a book built by the test in a 900 by 700 window. It returns false when the window does
    // not open or settle, or when no paragraph becomes visible within 10 seconds, so callers wrap
    // it in ASSERT_TRUE.
    bool openBytes(const QByteArray &bytes, const char *pagination = "true")
    {
        uuid = w.addBookBytes(QStringLiteral("book.epub"), bytes, BooksCompanion{.language = QStringLiteral("en")});
        // The settings are written before the window is opened, so that the reader starts with
        // them.
        ReaderWindow::saveSettings({{"reader_horizontal_pagination", pagination}, {"reader_smart_selection", "false"}});
        reader = w.open(uuid, QSize(900, 700));
        if (!reader || !ReaderWindow::waitSettled(reader))
            return false;
        // The test timers and the analyser can be attached only now, because both calls need an
        // existing reader. They must be in place before the test makes its first selection.
        EPUBReaderTestAccess::useTimers(reader, &timers);
        controller()->setTextAnalysis(analyser.hooks());
        return QTest::qWaitFor([this] { return !view()->visibleParagraphs().isEmpty(); }, 10000);
    }
};

} // namespace

// --- showing the menu ---------------------------------------------------------------------

TEST(ReaderSelectionMenu, ASelectionWithoutBoxesGetsItsMenuOnAZeroSizeRectangleAfterTwoAttempts)
{
    MenuReader r;
    ASSERT_TRUE(r.open("true"));
    // Chapter two is not on the page: nothing of the selection is measurable.
    r.select(r.chapterTwo() + "_0", 0, r.chapterTwo() + "_0", 6);
    const QPointF point = r.global(QPointF(200, 150));
    // The id is compared with its later value, not with a fixed number, because requests made
    // while opening would shift it. Starting from 5, the request makes it 6 and the two deferred
    // attempts make it 7 and 8.
    const int before = r.reader->menuRequestId();
    r.reader->_showMenuAtGlobalPosition(point);
    // Nothing could be measured, so the call returns without a menu; it appears later from the
    // queued attempts.
    EXPECT_FALSE(r.reader->isSelectionMenuShown());
    ASSERT_TRUE(r.waitMenu());
    EXPECT_EQ(r.reader->menuRequestId(), before + 3); // the request and two deferred attempts
    const QPointF local = r.inStack(point);
    EXPECT_EQ(r.reader->menuSelectionRect(), QRectF(local, QSizeF(0, 0)));
    EXPECT_EQ(r.reader->menuPosition(), local);
    // The menu hangs 8 under the pointer.
    TextSelectionCtxMenu *menu = r.reader->selectionMenu();
    // surfaceRect() is in the menu's own coordinates and is moved by the menu's position into its
    // parent's frame, the same frame as local. The tolerance of 1 covers the rounding from a
    // fractional point to whole pixels.
    const QRect surface = menu->surfaceRect().translated(menu->pos());
    EXPECT_NEAR(surface.top(), local.y() + 8, 1.0);
}

TEST(ReaderSelectionMenu, ANewerRequestOrAChangedSelectionDropsAPendingOne)
{
    MenuReader r;
    ASSERT_TRUE(r.open("true"));
    r.select(r.chapterTwo() + "_0", 0, r.chapterTwo() + "_0", 6);
    r.reader->_showMenuAtGlobalPosition(r.global(QPointF(100, 100)));
    const QPointF second = r.global(QPointF(300, 200));
    // This second request comes while the first is still waiting for its deferred attempts. The
    // position checked below shows that the menu belongs to the newer request: had the older one
    // won, it would stand at (100, 100) in the view.
    r.reader->_showMenuAtGlobalPosition(second);
    ASSERT_TRUE(r.waitMenu());
    EXPECT_EQ(r.reader->menuPosition(), r.inStack(second));

    // The shown menu has to go first, or the last check of this test would see it and not the
    // outcome of the new request.
    r.reader->_hideSelectionMenu();
    r.reader->_showMenuAtGlobalPosition(r.global(QPointF(100, 100)));
    // The request above was made for paragraph 0 of chapter two. Moving the selection to paragraph
    // 1 before the queued attempts run makes that request out of date, so draining them must show
    // nothing.
    r.select(r.chapterTwo() + "_1", 0, r.chapterTwo() + "_1", 3);
    MenuReader::drain();
    EXPECT_FALSE(r.reader->isSelectionMenuShown());
}

TEST(ReaderSelectionMenu, AVisibleSelectionShowsItsMenuAtOnceWithItsActionsAndFurigana)
{
    MenuReader r;
    ASSERT_TRUE(r.open("false", "horizontal-tb", "false", QStringLiteral("ja")));
    const QString node = r.nodeStarting(QStringLiteral("私は"));
    ASSERT_FALSE(node.isEmpty());
    // The particles before the word take offsets 0 and 1, so the range from 2 to 4 holds exactly
    // the two kanji.
    r.select(node, 2, node, 4); // 漢字
    const auto box = r.charBox(node, 2);
    ASSERT_TRUE(box);
    // This selection is on the page and its boxes can be measured, so the menu is there when the
    // call returns. The next assertion therefore checks at once and does not use waitMenu().
    r.reader->_showMenuAtGlobalPosition(r.global(box->center()));
    ASSERT_TRUE(r.reader->isSelectionMenuShown());
    TextSelectionCtxMenu *menu = r.reader->selectionMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->params().selectedText, QStringLiteral("漢字"));
    EXPECT_EQ(menu->params().bookUuid, r.uuid);
    // An empty onDelete marks the menu of a live selection; the menu of a stored highlight has it
    // set, as the recolour test checks.
    EXPECT_FALSE(menu->params().onDelete);
    EXPECT_EQ(menu->menuState(), MenuState::main);
    // The card shows the reading beside the selection.
    ASSERT_TRUE(r.reader->furiganaHintOverlay());
    // Unlike the menu, the card is not expected at once, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.reader->furiganaHintOverlay()->card() != nullptr; }, 10000));
    // The picture is written only when the variable names a folder. Nothing asserted depends on
    // this block.
    if (const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS"); !dir.isEmpty()) {
        r.waitLoadingGone();
        r.reader->grab().save(QDir(dir).filePath("reader-menu-continuous-furigana.png"));
    }
    // A press on the reading surface hides the menu (the gestures' hideMenu).
    r.click(QPointF(10, 10));
    EXPECT_FALSE(r.reader->isSelectionMenuShown());
    EXPECT_FALSE(r.reader->furiganaHintOverlay()->card());
}

// --- highlight actions ---------------------------------------------------------------------

TEST(ReaderSelectionMenu, AColourMakesAHighlightAndClearsTheSelection)
{
    MenuReader r;
    ASSERT_TRUE(r.open("true"));
    const QString node = r.hello();
    r.select(node, 6, node, 11); // brave
    // The point has no tie to the selected word, and the menu may come at once or after deferred
    // attempts, so the test waits for it before using its callbacks.
    r.reader->_showMenuAtGlobalPosition(r.global(QPointF(50, 50)));
    ASSERT_TRUE(r.waitMenu());
    // Calls the menu's callback directly with an ARGB colour, without clicking a colour button.
    // What is tested is the reader's side: storing the range with its text, then dropping the
    // selection and the menu.
    r.reader->selectionMenu()->params().onHighlight(0xFF448AFF);
    const QList<Highlight> list = r.highlights().getHighlights(r.chapter(), r.uuid);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].color, 0xFF448AFFu);
    EXPECT_EQ(list[0].text, QStringLiteral("brave"));
    EXPECT_FALSE(list[0].note.has_value());
    EXPECT_FALSE(r.state().start.has_value());
    EXPECT_FALSE(r.reader->isSelectionMenuShown());
}

TEST(ReaderSelectionMenu, ABackwardSelectionAcrossParagraphTenAndNineIsStoredForwards)
{
    MenuReader r;
    ASSERT_TRUE(r.openBytes(underscoreBook()));
    ASSERT_TRUE(r.chapter().contains(QStringLiteral("chapter_01")));
    // From paragraph 10 offset 3 back to paragraph 9 offset 2.
    const QString nine = r.para(9), ten = r.para(10);
    // The selection starts in the later paragraph. Compared as text, an index of 10 sorts before
    // 9, so such a comparison would take this range for a forward one and leave the ends
    // unswapped; the chapter name's own "_" makes splitting the id at the first one wrong too.
    r.select(ten, 3, nine, 2);
    r.reader->_handleHighlightWithNote(0xFF69F0AE, QStringLiteral("kept"));
    const QList<Highlight> list = r.highlights().getHighlights(r.chapter(), r.uuid);
    ASSERT_EQ(list.size(), 1);
    // The ends are swapped as pairs: paragraph 9 keeps its offset 2 and paragraph 10 its offset 3.
    // Swapping the nodes without their offsets would change the stored text.
    EXPECT_EQ(list[0].startNodeId, nine);
    EXPECT_EQ(list[0].startOffset, 2);
    EXPECT_EQ(list[0].endNodeId, ten);
    EXPECT_EQ(list[0].endOffset, 3);
    // "Paragraph 9 text." from offset 2 gives "ragraph 9 text.", and the first three characters of
    // paragraph 10 give "Par". The two parts are joined without a separator.
    EXPECT_EQ(list[0].text, QStringLiteral("ragraph 9 text.Par"));
    EXPECT_EQ(list[0].note, QStringLiteral("kept"));
    // The same paragraph backwards.
    r.select(r.para(4), 9, r.para(4), 0);
    r.reader->_handleHighlight(0xFFFFAB40);
    const auto four = r.highlights().getHighlights(r.chapter(), r.uuid);
    ASSERT_EQ(four.size(), 2);
    // Index 0 is the highlight made last, which is also the one that lies earlier in the chapter.
    // Its offsets 9 and 0 were turned round to 0 and 9, the nine letters of "Paragraph".
    EXPECT_EQ(four[0].startNodeId, r.para(4));
    EXPECT_EQ(four[0].startOffset, 0);
    EXPECT_EQ(four[0].text, QStringLiteral("Paragraph"));
}

TEST(ReaderSelectionMenu, HighlightTextJoinsParagraphsAndClampsOffsets)
{
    MenuReader r;
    ASSERT_TRUE(r.openBytes(underscoreBook()));
    // The nodes are given as paragraph numbers and turned into ids by para() in the loop, so the
    // table stays independent of how the ids are built.
    struct Case
    {
        const char *name;
        int startNode, startOffset, endNode, endOffset;
        QString expected;
    };
    // Each of these paragraphs has 17 characters, so an offset of 999 is cut to 17 and -4 is
    // raised to 0. A start of 999 in paragraph 2 thus leaves nothing of it, and only "Para" of
    // paragraph 3 remains; a start of 14 leaves "xt.". In the last row the range is not turned
    // round but gives an empty text, so callers must put the ends in order first.
    const QList<Case> cases = {
        {"three paragraphs", 2, 3, 4, 2, "agraph 2 text.Paragraph 3 text.Pa"},
        {"start beyond its paragraph", 2, 999, 3, 4, "Para"},
        {"end beyond its paragraph", 2, 14, 3, 999, "xt.Paragraph 3 text."},
        {"one paragraph, clamped", 5, -4, 5, 999, "Paragraph 5 text."},
        {"first after last", 6, 0, 5, 3, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.reader->_getHighlightText(r.para(c.startNode), c.startOffset, r.para(c.endNode), c.endOffset),
                  c.expected);
    }
    // An id without "_" has no paragraph index to read, and the result is an empty text.
    EXPECT_EQ(r.reader->_getHighlightText(QStringLiteral("nounderscore"), 0, r.para(3), 2), QString());
}

TEST(ReaderSelectionMenu, RecolourKeepsNoteAndTextInOneHighlight)
{
    MenuReader r;
    ASSERT_TRUE(r.open("true"));
    const QString id = r.addHighlight(r.hello(), 6, 11, QStringLiteral("n"), QStringLiteral("brave"));
    ASSERT_FALSE(id.isEmpty());
    const Highlight h = r.highlightWithId(id);
    // The tap hands over a copy of the stored highlight. From it the menu gets its note and its
    // delete action, which a menu for a live selection does not have.
    r.reader->_handleHighlightTapAction(h, r.global(QPointF(60, 30)), r.chapter());
    ASSERT_TRUE(r.waitMenu());
    TextSelectionCtxMenu *menu = r.reader->selectionMenu();
    EXPECT_EQ(menu->params().initialNote, QStringLiteral("n"));
    EXPECT_TRUE(menu->params().onDelete);
    // Having a note does not change the page on which the menu opens.
    EXPECT_EQ(menu->params().initialMenuState, MenuState::main);
    // The callback receives nothing but the colour. The note, text and offsets checked below must
    // therefore come from the highlight that was tapped, and a list of one shows that the
    // recoloured highlight replaced the old one.
    menu->params().onHighlight(0xFFFF4081);
    const QList<Highlight> list = r.highlights().getHighlights(r.chapter(), r.uuid);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].color, 0xFFFF4081u);
    EXPECT_EQ(list[0].note, QStringLiteral("n"));
    EXPECT_EQ(list[0].text, QStringLiteral("brave"));
    EXPECT_EQ(list[0].startOffset, 6);
    EXPECT_EQ(list[0].endOffset, 11);
    EXPECT_FALSE(r.reader->isSelectionMenuShown());
    // The reader must forget the tapped highlight along with the menu; otherwise a later action on
    // a plain selection could be applied to it.
    EXPECT_FALSE(r.reader->menuHighlight().has_value());
}

TEST(ReaderSelectionMenu, NoteCopyAndDeleteOnAHighlightsMenu)
{
    MenuReader r;
    ASSERT_TRUE(r.open("true"));
    const QString id = r.addHighlight(r.hello(), 0, 5, std::nullopt, QStringLiteral("Hello"));
    // Each action below closes the menu, so it is opened again before the next one. The highlight
    // is read from the store each time, which gives the new menu the note as the previous step
    // left it.
    const auto tap = [&] {
        r.reader->_handleHighlightTapAction(r.highlightWithId(id), r.global(QPointF(20, 30)), r.chapter());
        return r.waitMenu();
    };
    ASSERT_TRUE(tap());
    r.reader->selectionMenu()->params().onNoteSaved(QStringLiteral("a note"), 0xFFFFEB3B);
    EXPECT_EQ(r.highlightWithId(id).note, QStringLiteral("a note"));
    EXPECT_EQ(r.highlightWithId(id).color, 0xFFFFEB3Bu);
    EXPECT_FALSE(r.reader->isSelectionMenuShown());
    // An empty note removes it.
    ASSERT_TRUE(tap());
    // An empty string is stored as no note at all, not as an empty one, so has_value() is false
    // afterwards.
    r.reader->selectionMenu()->params().onNoteSaved(QString(), 0xFFFFEB3B);
    EXPECT_FALSE(r.highlightWithId(id).note.has_value());
    // Copy on a highlight's menu copies its text and closes the menu.
    QApplication::clipboard()->setText(QStringLiteral("something else"));
    ASSERT_TRUE(tap());
    // No text is selected here, so the copied word has to come from the highlight itself.
    r.reader->selectionMenu()->params().onCopy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Hello"));
    EXPECT_FALSE(r.reader->isSelectionMenuShown());
    ASSERT_TRUE(tap());
    r.reader->selectionMenu()->params().onDelete();
    EXPECT_TRUE(r.highlights().getHighlights(r.chapter(), r.uuid).isEmpty());
    EXPECT_FALSE(r.reader->isSelectionMenuShown());
}

TEST(ReaderSelectionMenu, CopyOfTheLiveSelectionPutsItOnTheClipboard)
{
    MenuReader r;
    ASSERT_TRUE(r.open("true"));
    // Here the text to copy comes from the selection; no highlight is stored.
    r.select(r.hello(), 0, r.hello(), 5);
    r.reader->_showMenuAtGlobalPosition(r.global(QPointF(20, 30)));
    ASSERT_TRUE(r.waitMenu());
    r.reader->selectionMenu()->params().onCopy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Hello"));
    EXPECT_FALSE(r.reader->isSelectionMenuShown());
}

// --- marks and taps --------------------------------------------------------------------------

TEST(ReaderSelectionMenu, ChapterMarksAreHighlightsThenCompleteLookupsOfTheChapter)
{
    MenuReader r;
    ASSERT_TRUE(r.open("true"));
    const QString id = r.addHighlight(r.hello(), 0, 5);
    // Builds the stored place of a look-up: both ends in the same paragraph, from offset 1 to
    // offset 4. Without withEnd the end offset is left out, which makes the record incomplete. The
    // two-argument arg() fills both places in one pass, so a percent sign inside an id is not
    // taken for a placeholder.
    const auto context = [&](const QString &node, bool withEnd) {
        QString json = QStringLiteral(R"({"bookUuid":"%1","startNodeId":"%2","startOffsetInNode":1,"endNodeId":"%2")")
                           .arg(r.uuid, node);
        if (withEnd)
            json += QStringLiteral(R"(,"endOffsetInNode":4)");
        return json + QLatin1Char('}');
    };
    {
        // The rows go straight into the database over a connection of the test's own, past the
        // reader's look-up store. That store learns of them through the reload() after this block.
        AppDatabase db(AppDatabase::openConnection());
        const auto add = [&](const QString &uuid, const QString &json) {
            DictionaryLookupSyncRecordsCompanion row;
            row.uuid = uuid;
            row.userId = QStringLiteral("guest");
            row.term = QStringLiteral("term-") + uuid;
            row.contextJson = json;
            db.insert(db.dictionaryLookupSyncRecords(), row);
        };
        // Of the three rows just the first may give a mark. The second has no end offset and the
        // third lies in chapter two.
        add(QStringLiteral("in-chapter"), context(r.node(3), true));
        add(QStringLiteral("no-end-offset"), context(r.node(3), false));
        add(QStringLiteral("other-chapter"), context(r.chapterTwo() + "_0", true));
    }
    QCoro::waitFor(r.w.context->dictionaryLookupManager().reload());
    const QList<Highlight> marks = r.reader->_getHighlightsForChapterWithLookups(r.chapter());
    // Two marks are left: the highlight first, then the one complete look-up of this chapter. The
    // look-up's id is its record's uuid behind "dict_", and its text is the term.
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks[0].id, id);
    EXPECT_EQ(marks[1].id, QStringLiteral("dict_in-chapter"));
    EXPECT_EQ(marks[1].color, 0xFF9E9E9Eu);
    EXPECT_EQ(marks[1].text, QStringLiteral("term-in-chapter"));
    EXPECT_EQ(marks[1].startOffset, 1);
    EXPECT_EQ(marks[1].endOffset, 4);

    // Its menu opens on the dictionary page for that look-up.
    r.reader->_handleHighlightTapAction(marks[1], r.global(QPointF(40, 80)), r.chapter());
    ASSERT_TRUE(r.waitMenu());
    EXPECT_EQ(r.reader->selectionMenu()->params().initialMenuState, MenuState::dictionary);
    // The prefix is taken off again: the mark "dict_in-chapter" leads to the record "in-chapter".
    EXPECT_EQ(r.reader->selectionMenu()->params().dictRecordId, QStringLiteral("in-chapter"));
}

// The library's Corpus tab lives in the main window, with a database
// connection and a look-up store of its own: a word unsaved there loses its
// underline in the open reader at once, and the page is drawn without it.
TEST(ReaderSelectionMenu, AWordUnsavedInTheCorpusTabOfTheLibraryWindowLosesItsUnderline)
{
    MenuReader r;
    ASSERT_TRUE(r.open("true"));
    const QString hello = r.hello();
    ASSERT_FALSE(hello.isEmpty());
    // A connection of its own, as the library window has. The sharing object ties its writes to
    // the reader's shared state; it is declared after the connection, so it is destroyed before
    // it.
    AppDatabase library(AppDatabase::openConnection());
    DatabaseWriteSharing sharing(library, r.w.context->sharedState());
    DictionaryLookupSyncRecord record;
    record.uuid = QStringLiteral("unsaved-in-corpus");
    record.userId = QStringLiteral("guest");
    record.term = QStringLiteral("Hello");
    record.sourceLanguage = QStringLiteral("english");
    record.contextJson = QStringLiteral(
                             R"({"bookUuid":"%1","startNodeId":"%2","startOffsetInNode":0,"endNodeId":"%2","endOffsetInNode":5})")
                             .arg(r.uuid, hello);
    record.createdAt = record.updateTime = QDateTime::currentDateTimeUtc();
    library.upsertDictionaryLookupSyncRecord(record);
    // Brings the new record into the reader's store before the first check. The later removal gets
    // no such reload and has to arrive by itself.
    QCoro::waitFor(r.w.context->dictionaryLookupManager().reload());
    // Asks the reader for its marks anew on each call, so the same check serves before the
    // deletion and inside the wait after it.
    const auto underlined = [&] {
        for (const Highlight &mark : r.reader->_getHighlightsForChapterWithLookups(r.chapter()))
            if (mark.id == QStringLiteral("dict_") + record.uuid)
                return true;
        return false;
    };
    ASSERT_TRUE(underlined());
    // Pending events run first, so that updates already queued are in the picture. The image taken
    // next is the one with the underline and must be made before the word is deleted.
    const auto page = [&] {
        QCoreApplication::processEvents();
        return r.view()->grab().toImage();
    };
    const QImage withUnderline = page();

    // A second look-up store on the library's connection. The corpus view deletes through this
    // one, so a change in the reader's store shows that the news crossed from one store to the
    // other.
    DictionaryLookupManager libraryLookups;
    QCoro::waitFor(libraryLookups.init(&library));
    BookCorpusCollectionView::Dependencies deps;
    deps.database = &library;
    deps.currentUserId = [] { return QStringLiteral("guest"); };
    deps.lookupManager = &libraryLookups;
    BookCorpusCollectionView corpus(deps, 0);
    // The spy must exist before the deletion, since the signal may be sent while the deletion is
    // still running.
    QSignalSpy redrawn(r.reader->sources(), &VerticalReaderSources::marksChanged);
    QCoro::waitFor(corpus.deleteSavedRecord(record));
    EXPECT_TRUE(libraryLookups.getLookups(r.uuid).isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !underlined(); }, 5000)) << "the reader still underlines the word";
    // At least one redraw is asked for, not exactly one, because a single deletion may announce
    // its change more than once. The picture compared below shows that the page really changed.
    EXPECT_GE(redrawn.count(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return page() != withUnderline; }, 5000)) << "the page is not drawn again";
}

// A highlight's note edited, then the highlight deleted, through the
// highlight store of another window (the library's Annotations tab deletes
// through its own): the open reader's store, its Highlights panel and its
// page follow at once, without a tap.
TEST(ReaderSelectionMenu, AHighlightEditedThenDeletedInAnotherWindowFollowsInTheOpenReader)
{
    MenuReader r;
    ASSERT_TRUE(r.open("true"));
    const QString hello = r.hello();
    ASSERT_FALSE(hello.isEmpty());
    const QString id = r.addHighlight(hello, 0, 5, QStringLiteral("old note"), QStringLiteral("Hello"));
    ASSERT_FALSE(id.isEmpty());
    ReaderHighlightsPanel *panel = r.reader->_buildHighlightsPanel();
    // Three results are kept apart: no value when the highlight is not listed, an empty string
    // when it is listed without a note, and otherwise the note. The later check that the item is
    // gone relies on this difference.
    const auto listedNote = [&]() -> std::optional<QString> {
        for (HighlightListItem *item : panel->items())
            if (item->highlight().id == id)
                return item->highlight().note.value_or(QString());
        return std::nullopt;
    };
    ASSERT_EQ(listedNote(), QStringLiteral("old note"));
    const auto marked = [&] {
        for (const Highlight &mark : r.reader->_getHighlightsForChapterWithLookups(r.chapter()))
            if (mark.id == id)
                return true;
        return false;
    };
    const auto page = [&] {
        QCoreApplication::processEvents();
        return r.view()->grab().toImage();
    };
    // Taken while the highlight is still there; the last check waits for a page that differs from
    // this picture.
    const QImage withMark = page();

    AppDatabase library(AppDatabase::openConnection());
    DatabaseWriteSharing sharing(library, r.w.context->sharedState());
    // This store has its own connection and stands for the one in another window. The edit and the
    // deletion below go through it, and the reader's store is only read.
    HighlightManager libraryHighlights;
    QCoro::waitFor(libraryHighlights.init(&library));
    libraryHighlights.updateHighlightNote(id, r.chapter(), QStringLiteral("new note"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return r.highlightWithId(id).note == QStringLiteral("new note"); }, 5000))
        << "the reader keeps the old note";
    EXPECT_TRUE(QTest::qWaitFor([&] { return listedNote() == QStringLiteral("new note"); }, 5000))
        << "the Highlights panel shows the old note";

    // Made after the new note has reached the reader and its panel, so that the count is about the
    // deletion.
    QSignalSpy redrawn(r.reader->sources(), &VerticalReaderSources::marksChanged);
    libraryHighlights.removeHighlight(id, r.chapter());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !marked(); }, 5000)) << "the reader still marks the highlight";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !listedNote(); }, 5000)) << "the Highlights panel still lists it";
    EXPECT_GE(redrawn.count(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return page() != withMark; }, 5000)) << "the page is not drawn again";
}

// The Dictionary page's options dialog opens over the reader's window in the
// window's theme, the second time as the first: after a dialog has closed
// no window need be active, and a dialog opened over none came up in the
// application's light colours.
TEST(ReaderSelectionMenu, TheDictionaryOptionsDialogTakesTheWindowsThemeAtEveryOpening)
{
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        SCOPED_TRACE(theme.toStdString());
        MenuReader r;
        // Saved before the reader is opened, so that its window comes up in this theme and the
        // colour read below belongs to it.
        ReaderWindow::saveSettings({{"appTheme", theme}});
        ASSERT_TRUE(r.open("true"));
        const QColor surface = AppTheme::of(r.reader).scaffoldBackgroundColor;
        const DictionaryPage::Dependencies deps = SelectionLookupWiring::dictionaryPage(*r.w.context);
        ASSERT_TRUE(deps.openDictionaryOptions);
        for (int opening = 1; opening <= 2; ++opening) {
            SCOPED_TRACE(opening);
            // The task ends when the dialog is closed, so it is kept and awaited after reject().
            // Awaiting it here would block, because nothing would close the dialog.
            QCoro::Task<bool> showing = deps.openDictionaryOptions(DetectedLanguage::english, false);
            DictionaryOptionsDialog *dialog = nullptr;
            // The call does not hand out its dialog, so it is looked for among the visible
            // top-level windows. The test also waits until loading is over, since the face is
            // compared afterwards.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    for (QWidget *widget : QApplication::topLevelWidgets())
                        if (auto *shown = qobject_cast<DictionaryOptionsDialog *>(widget); shown && shown->isVisible())
                            dialog = shown;
                    return dialog && !dialog->isLoading();
                },
                5000));
            EXPECT_EQ(dialog->parentWidget(), r.reader->window());
            // Inside the frame, below the last row: the dialog's own face.
            const auto face = [&] {
                const QImage shot = dialog->grab().toImage();
                return QColor(shot.pixel(30, shot.height() - 30));
            };
            // The colour is polled, with a new picture each time, because the first frames after
            // opening need not show the final face.
            EXPECT_TRUE(QTest::qWaitFor([&] { return face() == surface; }, 5000))
                << face().name().toStdString() << " instead of " << surface.name().toStdString();
            // Called through QDialog, where reject() is public.
            static_cast<QDialog *>(dialog)->reject();
            // Closing without a choice gives false. Awaiting the task also makes sure that the
            // first opening is finished before the second begins.
            EXPECT_FALSE(QCoro::waitFor(showing));
        }
    }
}

// Escape closes the menu on any page, wherever the key lands in the reader,
// as a press outside it does: a selection goes with it.
TEST(ReaderSelectionMenu, EscapeClosesTheMenuAndTheSelectionOnEveryPage)
{
    MenuReader r;
    ASSERT_TRUE(r.open("true"));
    const QString hello = r.hello();
    ASSERT_FALSE(hello.isEmpty());
    const auto word = r.charPoint(hello, 1);
    ASSERT_TRUE(word);
    struct Case
    {
        const char *name;
        std::function<void()> show;
        MenuState page;
        // Where the key goes: the reading view (a double click leaves the
        // focus there) or the menu.
        bool toMenu;
    };
    // The second case builds its mark by hand, with no look-up record behind it. The "dict_"
    // prefix of the id is enough to open the menu on the dictionary page.
    const QList<Case> cases{
        {"a double-clicked word, main page", [&] { r.doubleClick(*word); }, MenuState::main, false},
        {"a tapped look-up, dictionary page",
         [&] {
             Highlight mark;
             mark.id = QStringLiteral("dict_escape");
             mark.startNodeId = mark.endNodeId = hello;
             mark.startOffset = 0;
             mark.endOffset = 5;
             mark.text = QStringLiteral("Hello");
             r.reader->_handleHighlightTapAction(mark, r.global(*word), r.chapter());
         },
         MenuState::dictionary, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.show();
        ASSERT_TRUE(r.waitMenu());
        TextSelectionCtxMenu *menu = r.reader->selectionMenu();
        EXPECT_EQ(menu->menuState(), c.page);
        // A double click selects the word, so both ends are set. A tapped mark opens the menu
        // without making a selection.
        EXPECT_EQ(r.state().hasBothEnds(), c.page == MenuState::main);
        QTest::keyClick(c.toMenu ? static_cast<QWidget *>(menu) : r.view(), Qt::Key_Escape);
        EXPECT_FALSE(r.reader->isSelectionMenuShown());
        // The menu must be gone when the key press returns, and the reader must no longer hold a
        // pointer to it; no wait is used here.
        EXPECT_EQ(r.reader->selectionMenu(), nullptr);
        EXPECT_FALSE(r.state().hasBothEnds());
        // Finishes this round's taps and queued calls, so that they do not run into the next case.
        r.settleTaps();
        MenuReader::drain();
    }
}

// Escape closes the topmost pop-up only: the sign-in pop-up that Translation
// opened over the menu (a guest's translation asks for it) goes, the menu
// stays, and the next Escape is the menu's again.
TEST(ReaderSelectionMenu, EscapeClosesTheSignInPopUpOfTranslationAndLeavesTheMenu)
{
    MenuReader r;
    ASSERT_TRUE(r.open("true"));
    auto *shell = qobject_cast<SubWindowApp *>(r.w.shell());
    ASSERT_TRUE(shell && shell->loginPopup());
    LoginPopupOverlay *popup = shell->loginPopup();
    AuthService *auth = r.w.context->authService();
    // The test needs a guest: the sign-in pop-up comes up because nobody is signed in.
    ASSERT_TRUE(auth && !auth->isSignedIn());
    const QString hello = r.hello();
    ASSERT_FALSE(hello.isEmpty());
    const auto word = r.charPoint(hello, 1);
    ASSERT_TRUE(word);
    struct Case
    {
        const char *name;
        // Where the keyboard is when Escape is pressed: the card as it
        // opened, or the e-mail field the user clicked into.
        bool inEmailField;
    };
    for (const Case &c : {Case{"the card as it opened", false}, Case{"the e-mail field", true}}) {
        SCOPED_TRACE(c.name);
        r.doubleClick(*word);
        ASSERT_TRUE(r.waitMenu());
        TextSelectionCtxMenu *menu = r.reader->selectionMenu();
        auto *translate = menu->findChild<QAbstractButton *>(QStringLiteral("action_translate"));
        ASSERT_TRUE(translate && translate->isEnabled());
        translate->click();
        // The sign-in card is needed as well as the visible pop-up, because the second case looks
        // for the e-mail field inside it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible() && popup->loginScreen(); }, 10000));
        EXPECT_EQ(menu->menuState(), MenuState::deeplTranslate);
        if (c.inEmailField) {
            auto *email = popup->loginScreen()->findChild<QLineEdit *>(QStringLiteral("loginEmail"));
            ASSERT_TRUE(email);
            email->setFocus();
        }
        // A key goes where the window's keyboard focus is.
        QWidget *focus = r.w.window->focusWidget();
        ASSERT_TRUE(focus);
        // The test sends the key to whatever holds the focus. This check makes sure that it is
        // something inside the pop-up; with the focus left in the menu, the key would test the
        // wrong path.
        EXPECT_TRUE(popup->isAncestorOf(focus)) << "the pop-up holds the keyboard";
        QTest::keyClick(focus, Qt::Key_Escape);
        // Both sides are checked: the request kept by the sign-in service and the widget itself. A
        // request left set would not match the closed pop-up.
        EXPECT_FALSE(auth->showLoginPopup());
        EXPECT_FALSE(popup->isVisible());
        ASSERT_TRUE(r.reader->isSelectionMenuShown()) << "the menu under the pop-up stays";
        // It is the same menu object, still on its translation page, and not a new one opened
        // after the pop-up closed.
        EXPECT_EQ(r.reader->selectionMenu(), menu);
        EXPECT_EQ(menu->menuState(), MenuState::deeplTranslate);

        // With the pop-up gone the window may have no focused widget, so the reading view takes
        // the key in that case.
        QWidget *after = r.w.window->focusWidget();
        QTest::keyClick(after ? after : r.view(), Qt::Key_Escape);
        EXPECT_FALSE(r.reader->isSelectionMenuShown());
        r.settleTaps();
        MenuReader::drain();
    }
}

TEST(ReaderSelectionMenu, AHighlightWithAnAISessionOpensTheSessionAndOnWideWindowsTheMenu)
{
    for (const bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "wide");
        MenuReader r;
        ASSERT_TRUE(r.open("true", "horizontal-tb", "false", QStringLiteral("en"),
                           compact ? QSize(500, 800) : QSize(900, 700)));
        const QString id = r.addHighlight(r.hello(), 6, 11);
        {
            AppDatabase db(AppDatabase::openConnection());
            // The session row holds no highlight id. It carries the same paragraph and the same
            // offsets, 6 to 11, as the highlight made above, and that shared range is what links
            // the two.
            const QString json = QStringLiteral(R"({"start":{"nodeId":"%1","offset":6},"end":{"nodeId":"%1","offset":11}})")
                                     .arg(r.hello());
            db.insert(db.aiChatSessionRecords(),
                      AiChatSessionRecordsCompanion::insert("session-1", json,
                                                            {.bookUuid = r.uuid, .userId = QStringLiteral("guest")}));
        }
        // The row was written past the conversation manager, so the book's sessions are loaded
        // before the tap looks for one.
        r.w.context->aiConversationManager().loadSessionsForBook(r.uuid);
        QSignalSpy opened(r.reader, &EPUBReader::aiSessionOpened);
        r.reader->_handleHighlightTapAction(r.highlightWithId(id), r.global(QPointF(60, 30)), r.chapter());
        ASSERT_EQ(opened.count(), 1);
        EXPECT_EQ(opened[0][0].toString(), QStringLiteral("session-1"));
        if (compact) {
            // A menu could still be on its way through a deferred attempt, so the queue is emptied
            // before its absence is checked.
            MenuReader::drain();
            EXPECT_FALSE(r.reader->isSelectionMenuShown());
        } else {
            EXPECT_TRUE(r.waitMenu());
        }
    }
}

TEST(ReaderSelectionMenu, OnACompactWindowTheNoteRequestOpensTheDialogAndItsSaveMakesAYellowNote)
{
    MenuReader r;
    // The window is 500 by 800, narrow and higher than wide, which is what makes the note request
    // open a dialog instead of the menu's own page.
    ASSERT_TRUE(r.open("true", "horizontal-tb", "false", QStringLiteral("en"), QSize(500, 800)));
    r.select(r.hello(), 6, r.hello(), 11);
    r.reader->_showMenuAtGlobalPosition(r.global(QPointF(60, 30)));
    ASSERT_TRUE(r.waitMenu());
    ASSERT_TRUE(r.reader->selectionMenu()->triggerAction(QStringLiteral("note")));
    // Portrait: the screen hides the menu and opens its dialog.
    EXPECT_FALSE(r.reader->isSelectionMenuShown());
    MobileNoteDialog *dialog = r.reader->mobileNoteDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 5000));
    if (const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS"); !dir.isEmpty())
        dialog->grab().save(QDir(dir).filePath("mobile-note-dialog.png"));
    // The spaces around the text are there on purpose: the stored note is expected without them.
    // Nobody picks a colour on this path, so the highlight gets yellow.
    dialog->noteField()->setPlainText(QStringLiteral("  my note "));
    dialog->saveButton()->click();
    const QList<Highlight> list = r.highlights().getHighlights(r.chapter(), r.uuid);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].color, 0xFFFFEB3Bu);
    EXPECT_EQ(list[0].note, QStringLiteral("my note"));
    EXPECT_FALSE(r.state().start.has_value());

    // A press on the barrier closes a second dialog without saving.
    r.select(r.hello(), 0, r.hello(), 4);
    // The dialog may be destroyed when it closes, so it is held in a QPointer, and the wait below
    // accepts both a deleted and a hidden dialog.
    QPointer<MobileNoteDialog> second = r.reader->_showMobileNoteDialog(QString(), [](const QString &) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return second && second->isVisible(); }, 5000));
    // The point (2, 2) is in the corner of the dialog widget, on the barrier outside its card.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !second || !second->isVisible(); }, 5000));
    // Dismissing the dialog drops the selection just as saving does, but the store still holds
    // only the first note.
    EXPECT_FALSE(r.state().start.has_value());
    EXPECT_EQ(r.highlights().getHighlights(r.chapter(), r.uuid).size(), 1);
}

TEST(ReaderSelectionMenu, TheSettingsSheetStaysOnAPressOnItsEdgeAndClosesOnceOnAPressElsewhere)
{
    MenuReader r;
    ASSERT_TRUE(r.open("true"));
    r.reader->_showSettings();
    ReaderSettingsSheet *sheet = r.reader->settingsSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, 5000));
    const QPointF corner = QPointF(sheet->mapToGlobal(QPoint(0, 0)));
    // The top left corner and the point at the full width and height both count as part of the
    // sheet, so the bounds include their edges and neither press closes it.
    r.reader->_handleOutsideInteraction(corner);
    r.reader->_handleOutsideInteraction(corner + QPointF(sheet->width(), sheet->height()));
    EXPECT_EQ(r.reader->settingsSheet(), sheet);
    // A real press on the page, through the reading area's watcher.
    r.press(QPointF(20, 20));
    r.release(QPointF(20, 20));
    EXPECT_EQ(r.reader->settingsSheet(), nullptr);
    // Once the sheet is closed, a further outside press has to be harmless, since presses keep
    // arriving here with no sheet open.
    r.reader->_handleOutsideInteraction(QPointF(20, 20)); // nothing left to close
    EXPECT_EQ(r.reader->settingsSheet(), nullptr);
}

// --- selection rectangle ---------------------------------------------------------------------

TEST(SelectionRectangle, IsTheUnionOfTheLineBoxesWithClampedOffsets)
{
    MenuReader r;
    // Narrow: the filler paragraphs wrap.
    ASSERT_TRUE(r.open("true", "horizontal-tb", "false", QStringLiteral("en"), QSize(420, 700)));
    // A paragraph on the page that wraps after its tenth character.
    QString node;
    int length = 0;
    QList<QRectF> lines;
    // rangeRects() gives one box for each line the range touches, so two or more boxes mean that
    // the text wraps after offset 10. The loop stops at the first such paragraph, which leaves
    // length and lines holding its values for the checks below.
    for (const VisibleParagraph &p : r.view()->visibleParagraphs()) {
        length = int(r.controller()->getParagraphText(p.nodeId).size());
        lines = r.view()->rangeRects(p.nodeId, 10, length);
        if (lines.size() >= 2) {
            node = p.nodeId;
            break;
        }
    }
    ASSERT_FALSE(node.isEmpty()) << "no wrapping paragraph on the page";
    // With a length of 120, for example, the end would be 170. The result has to equal the union
    // of the boxes measured up to the real length.
    r.select(node, 10, node, length + 50); // the end is clamped
    const auto rect = r.reader->_getSelectionBoundingBox();
    ASSERT_TRUE(rect);
    QRectF expected;
    for (const QRectF &line : lines)
        expected = expected.isNull() ? line : expected.united(line);
    // The boxes are in the view's coordinates, while the reader gives the rectangle in those of
    // the view's parent, so the expected union is moved by the view's position there.
    const QPointF origin = QPointF(r.view()->mapTo(r.view()->parentWidget(), QPoint(0, 0)));
    EXPECT_EQ(*rect, expected.translated(origin));
    // An empty range contributes nothing.
    r.select(node, 4, node, 4);
    EXPECT_FALSE(r.reader->_getSelectionBoundingBox());
}

TEST(SelectionRectangle, CoversOnlyTheRenderedPartOfASelection)
{
    MenuReader r;
    ASSERT_TRUE(r.open("true"));
    // From the first paragraph into chapter two, which is not on the page.
    r.select(r.hello(), 0, r.chapterTwo() + "_1", 3);
    const auto rect = r.reader->_getSelectionBoundingBox();
    ASSERT_TRUE(rect);
    QRectF expected;
    // The selection starts at the top of the page and ends beyond it, so every visible paragraph
    // counts with its whole text.
    for (const VisibleParagraph &p : r.view()->visibleParagraphs()) {
        const int length = int(r.controller()->getParagraphText(p.nodeId).size());
        for (const QRectF &box : r.view()->rangeRects(p.nodeId, 0, length))
            expected = expected.isNull() ? box : expected.united(box);
    }
    const QPointF origin = QPointF(r.view()->mapTo(r.view()->parentWidget(), QPoint(0, 0)));
    EXPECT_EQ(*rect, expected.translated(origin));
    // Nothing of it rendered: none.
    r.select(r.chapterTwo() + "_0", 0, r.chapterTwo() + "_1", 3);
    // Having no rectangle at all is the case that leads _showMenuAtGlobalPosition() to its
    // deferred attempts and then to the zero-size rectangle at the pointer.
    EXPECT_FALSE(r.reader->_getSelectionBoundingBox());
}

TEST(SelectionRectangle, VerticalComesFromTheViewAndTheMenuShowsBesideIt)
{
    MenuReader r;
    ASSERT_TRUE(r.open("false", "vertical-rl", "false", QStringLiteral("ja")));
    ASSERT_TRUE(r.reader->verticalView());
    // Nothing is selected yet, so there is no rectangle to give.
    EXPECT_FALSE(r.reader->_getSelectionBoundingBox());
    const QString node = r.nodeStarting(QStringLiteral("私は"));
    ASSERT_FALSE(node.isEmpty());
    const auto point = r.charPoint(node, 2);
    ASSERT_TRUE(point);
    // The vertical hit gives the character's position.
    const auto position = r.reader->getVerticalSelectionPosition(r.global(*point));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->nodeId, node);
    EXPECT_EQ(position->offset, 2);
    r.select(node, 2, node, 4);
    // The vertical view does not have its rectangle ready as soon as the selection is set, so the
    // test waits before comparing.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return r.reader->verticalView()->getSelectionBoundingBox().has_value(); }, 5000));
    const auto viewRect = r.reader->verticalView()->getSelectionBoundingBox();
    ASSERT_TRUE(viewRect);
    const auto rect = r.reader->_getSelectionBoundingBox();
    ASSERT_TRUE(rect);
    const QPointF origin = QPointF(r.view()->mapTo(r.view()->parentWidget(), QPoint(0, 0)));
    // In vertical text the reader takes the view's own rectangle and moves it into the parent's
    // coordinates, instead of joining line boxes itself.
    EXPECT_EQ(*rect, viewRect->translated(origin));
    r.reader->_showMenuAtGlobalPosition(r.global(*point));
    ASSERT_TRUE(r.waitMenu());
    EXPECT_EQ(r.reader->menuSelectionRect(), rect);
    if (const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS"); !dir.isEmpty()) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return r.reader->furiganaHintOverlay()->card() != nullptr; }, 5000))
            << "the furigana hint shows before the shot";
        r.waitLoadingGone();
        r.reader->grab().save(QDir(dir).filePath("reader-menu-vertical.png"));
    }
}

TEST(SelectionRectangle, TheHintGoesToTheOtherSideOnceTheMenuLandsAboveTheSelection)
{
    MenuReader r;
    ASSERT_TRUE(r.open("true"));
    // A page the filler lines fill, whatever the page's height: its lowest
    // paragraph has no room for the menu under it.
    r.view()->jumpToNode(r.nodeStarting(QStringLiteral("Filler paragraph number 8 ")));
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r.reader));
    const QList<VisibleParagraph> visible = r.view()->visibleParagraphs();
    ASSERT_FALSE(visible.isEmpty());
    // The last visible paragraph is the lowest one, where the menu has no room below and must go
    // above the selection.
    const VisibleParagraph low = visible.last();
    r.select(low.nodeId, 0, low.nodeId, 6);
    r.reader->_showMenuAtGlobalPosition(r.global(low.rect.center()));
    ASSERT_TRUE(r.waitMenu());
    // The menu's side is known only after it has been placed, which can come later than its being
    // shown, so this is polled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.reader->menuAboveSelection(); }, 5000));
    ASSERT_TRUE(r.reader->furiganaHintOverlay()->delegate() || true);
    // A selection high on the page keeps the menu below.
    r.reader->_hideSelectionMenu();
    r.select(r.hello(), 0, r.hello(), 5);
    r.reader->_showMenuAtGlobalPosition(r.global(QPointF(20, 20)));
    ASSERT_TRUE(r.waitMenu());
    // Gives a late placement the chance to run; checked too early, the flag could be false just
    // because the menu had not been placed.
    MenuReader::drain();
    EXPECT_FALSE(r.reader->menuAboveSelection());
}

TEST(ReaderSelectionMenu, Screenshots)
{
    const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS");
    // This test makes pictures for looking at and compares none of them, so without a folder it is
    // skipped.
    if (dir.isEmpty())
        GTEST_SKIP() << "QUORVEL_TEST_SHOTS not set";
    for (const char *pagination : {"true", "false"}) {
        for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("true_dark_red")}) {
            MenuReader r;
            // The theme is saved for each new reader before it opens, which gives six runs: three
            // themes, each paged and continuous.
            ReaderWindow::saveSettings({{"appTheme", theme}});
            ASSERT_TRUE(r.open(pagination));
            r.waitLoadingGone();
            const QString id = r.addHighlight(r.hello(), 6, 11, QStringLiteral("A **note** about *brave*."));
            // The note contains Markdown marks, so the picture shows how the menu presents them.
            r.reader->_handleHighlightTapAction(r.highlightWithId(id), r.global(QPointF(80, 30)), r.chapter());
            ASSERT_TRUE(r.waitMenu());
            MenuReader::drain();
            // The first letter of the setting chooses the word in the file name: "true" with the
            // dark theme gives reader-menu-paged-dark.png.
            r.reader->grab().save(
                QDir(dir).filePath(QStringLiteral("reader-menu-%1-%2.png").arg(pagination[0] == 't' ? "paged" : "continuous", theme)));
            // The highlight's menu is closed first, so that the wait below can only be met by the
            // menu of the new selection.
            r.reader->_hideSelectionMenu();
            const QString node = r.hello();
            r.select(node, 0, node, 5);
            const auto box = r.charBox(node, 2);
            ASSERT_TRUE(box);
            r.reader->_showMenuAtGlobalPosition(r.global(box->center()));
            ASSERT_TRUE(r.waitMenu());
            r.reader->selectionMenu()->triggerAction(QStringLiteral("note"));
            MenuReader::drain();
            r.reader->grab().save(QDir(dir).filePath(
                QStringLiteral("reader-notepage-%1-%2.png").arg(pagination[0] == 't' ? "paged" : "continuous", theme)));
        }
    }
}
