// The PDF highlights panel over a real highlight store: page headings in
// reading order, the tiles, the menu, the shared delete and note dialogs,
// store failures and changes made elsewhere.
#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "reader_stores/highlight_manager.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "features/pdf_reader/pdf_highlights_panel.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "support/log_collector.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const QString kPdfPanelBook = QStringLiteral("pdf-book-1");
const QString kPdfContent = QStringLiteral("pdf");

// The order of the members matters: they are destroyed in reverse, so the panel goes before the
// store it refers to, and the store before the database it was given. Tests fill the store with
// add(), then call makePanel(), and compare what the panel shows with what the store holds.
struct PdfHighlightsPanelFixture : ::testing::Test
{
    TempDocuments docs;
    AppDatabase db{AppDatabase::openConnection()};
    HighlightManager store;
    // Filled by the callback given to the panel, one entry per tap, so a test can check both the
    // count and the highlight passed.
    QList<Highlight> taps;
    std::unique_ptr<PdfHighlightsPanel> panel;

    void SetUp() override
    {
        // init is a coroutine; waiting for it here means the store is ready before a test adds its
        // first highlight.
        QCoro::waitFor(store.init(&db, QStringLiteral("guest")));
    }
    void TearDown() override
    {
        // Dialogs and menus are windows of their own, and some tests leave one open. They are
        // closed while the panel still exists, so anything that closing sets off finds it alive,
        // and none is left for the next test's search through the top-level widgets.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w) || qobject_cast<QMenu *>(w))
                w->close();
        panel.reset();
    }
    void makePanel()
    {
        panel = std::make_unique<PdfHighlightsPanel>(
            kPdfPanelBook, [this](const Highlight &h) { taps << h; }, store);
        panel->resize(360, 640);
        panel->show();
    }
    // Start and end share one node, and the end is always offset + 3, whatever the length of the
    // text; the tests here depend on the start only. The result is dereferenced unchecked, so call
    // this only while the store accepts writes.
    QString add(const QString &startNode, int offset, const QString &text,
                const std::optional<QString> &note = std::nullopt, quint32 color = HighlightManager::kDefaultColor,
                const QString &book = kPdfPanelBook)
    {
        return *store.addHighlight(kPdfContent, startNode, offset, startNode, offset + 3, color, book, text,
                                   std::nullopt, note);
    }
    // Tiles are recognised by their "highlightId" property. Look a tile up again after each change
    // to the store, as the panel may have built new ones; nullptr means no tile shows that
    // highlight.
    QWidget *tileFor(const QString &id) const
    {
        for (QWidget *tile : panel->tiles())
            if (tile->property("highlightId").toString() == id)
                return tile;
        return nullptr;
    }
    QStringList tileIds() const
    {
        QStringList ids;
        for (QWidget *tile : panel->tiles())
            ids << tile->property("highlightId").toString();
        return ids;
    }
    // Reads the store and not the panel, so it tells what was really saved. The result is a copy
    // taken at the time of the call, and an unknown id gives a default Highlight, whose empty id
    // is what exists() tests for.
    Highlight highlight(const QString &id) const
    {
        for (const Highlight &h : store.getHighlights(kPdfContent, kPdfPanelBook))
            if (h.id == id)
                return h;
        return {};
    }
    bool exists(const QString &id) const { return !highlight(id).id.isEmpty(); }
    // Finds the button by object name, not by its label. click() runs the connected slots before
    // it returns, so callers can check the outcome on the next line.
    static void press(QDialog *dialog, const char *button)
    {
        dialog->findChild<QPushButton *>(QString::fromLatin1(button))->click();
    }
};

TEST_F(PdfHighlightsPanelFixture, EmptyBookSaysSo)
{
    // A highlight of another book is in the same store, so an empty panel here also proves that it
    // filters by book.
    add(QStringLiteral("page_2"), 0, QStringLiteral("other book"), std::nullopt, HighlightManager::kDefaultColor,
        QStringLiteral("another-book"));
    makePanel();
    EXPECT_EQ(panel->emptyMessage(), "No highlights yet");
    EXPECT_TRUE(panel->tiles().isEmpty());
    EXPECT_TRUE(panel->headings().isEmpty());
}

// Highlights are added out of order on purpose for sorting. Pages must sort as numbers, since as
// text "p. 10" would come before "p. 5", and within page 5 offset 2 comes before 20. Two tiles on
// page 5 share one heading.
TEST_F(PdfHighlightsPanelFixture, PageHeadingsOncePerPageInReadingOrder)
{
    const QString p7 = add(QStringLiteral("page_7"), 0, QStringLiteral("seven"));
    const QString p5b = add(QStringLiteral("page_5"), 20, QStringLiteral("five later"));
    const QString p5a = add(QStringLiteral("page_5"), 2, QStringLiteral("five"));
    const QString p10 = add(QStringLiteral("page_10"), 0, QStringLiteral("ten"));
    const QString p9 = add(QStringLiteral("page_9"), 0, QStringLiteral("nine"));
    // Not a page node: heads "p. 0".
    const QString odd = add(QStringLiteral("chapter_x"), 0, QStringLiteral("odd"));
    makePanel();
    EXPECT_EQ(panel->emptyMessage(), "");
    EXPECT_EQ(panel->headings(), (QStringList{"p. 0", "p. 5", "p. 7", "p. 9", "p. 10"}));
    EXPECT_EQ(tileIds(), (QStringList{odd, p5a, p5b, p7, p9, p10}));
    EXPECT_EQ(PdfHighlightsPanel::pageOf(highlight(p10)), 10);
    EXPECT_EQ(PdfHighlightsPanel::pageOf(highlight(odd)), 0);
}

TEST_F(PdfHighlightsPanelFixture, TapCallsBackWithTheHighlight)
{
    const QString id = add(QStringLiteral("page_3"), 4, QStringLiteral("text"), QStringLiteral("a note"));
    makePanel();
    QWidget *tile = tileFor(id);
    ASSERT_NE(tile, nullptr);
    // The events go straight to the tile, and the callback is expected to have run by the time
    // mouseClick returns.
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(40, 10));
    ASSERT_EQ(taps.size(), 1);
    EXPECT_EQ(taps[0].id, id);
    EXPECT_EQ(taps[0].startNodeId, "page_3");
    EXPECT_EQ(taps[0].startOffset, 4);
}

TEST_F(PdfHighlightsPanelFixture, MenuOffersEditNoteAndDelete)
{
    const QString id = add(QStringLiteral("page_3"), 0, QStringLiteral("text"));
    makePanel();
    // The menu is returned while open instead of blocking until a choice is made, which lets the
    // test read its entries and trigger one itself.
    QMenu *menu = panel->_showMenu(highlight(id), QPoint(10, 10));
    QStringList entries;
    // Data and label are joined as "note=Edit Note", so one comparison covers the order, the
    // internal key and the visible text.
    for (QAction *action : menu->actions())
        entries << action->data().toString() + QLatin1Char('=') + action->text();
    EXPECT_EQ(entries, (QStringList{"note=Edit Note", "delete=Delete"}));
    menu->actions()[0]->trigger();
    QDialog *dialog = nullptr;
    // The action hands nothing back, so the dialog it opened is searched for by name among the
    // top-level widgets; hidden ones do not count.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("noteEditDialog") && w->isVisible())
            dialog = qobject_cast<QDialog *>(w);
    ASSERT_NE(dialog, nullptr);
    press(dialog, "alertCancel");
}

TEST_F(PdfHighlightsPanelFixture, DeleteOnlyWhenConfirmed)
{
    const QString id = add(QStringLiteral("page_3"), 0, QStringLiteral("text"));
    makePanel();
    // _delete only opens the dialog and returns it; the store is touched once the answer is in.
    // The same highlight goes through three refusals first, so any of them that deleted it would
    // be noticed before the accepted one.
    QDialog *dialog = panel->_delete(highlight(id));
    EXPECT_EQ(dialog->objectName(), "deleteHighlightDialog");
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("alertTitle"))->text(), "Delete Highlight?");
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("alertMessage"))->text(),
              "Are you sure you want to delete this highlight?");
    press(dialog, "alertCancel");
    EXPECT_TRUE(exists(id));
    // Dismissed (Escape or closing the window) counts as not confirmed.
    dialog = panel->_delete(highlight(id));
    dialog->reject();
    EXPECT_TRUE(exists(id));
    dialog = panel->_delete(highlight(id));
    // QDialog turns Escape into reject(), so this checks that the key reaches the dialog, beyond
    // the direct call above.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(exists(id));
    dialog = panel->_delete(highlight(id));
    press(dialog, "alertAccept");
    EXPECT_FALSE(exists(id));
    // No event loop turn lies between the click and this check, so the panel must have noticed the
    // deletion already.
    EXPECT_EQ(panel->emptyMessage(), "No highlights yet");
}

TEST_F(PdfHighlightsPanelFixture, NoteIsSavedTrimmedAndBlankRemovesIt)
{
    const QString id = add(QStringLiteral("page_3"), 0, QStringLiteral("text"), QStringLiteral("old"));
    makePanel();
    struct Case
    {
        const char *name;
        QString typed;
        const char *button; // nullptr: dismissed
        std::optional<QString> expected;
    };
    // The cases build on each other and must stay in this order: cancelling is expected to keep
    // the "new note" that the first case saved, and the last one starts from the note removed just
    // before. A note of spaces, tabs and line ends becomes std::nullopt, not an empty string.
    const QList<Case> cases{
        {"saved trimmed", "  new note \n", "alertAccept", QStringLiteral("new note")},
        {"cancel keeps it", "ignored", "alertCancel", QStringLiteral("new note")},
        {"dismissed keeps it", "ignored", nullptr, QStringLiteral("new note")},
        {"spaces only remove it", "   \n\t ", "alertAccept", std::nullopt},
        {"a note again", "back", "alertAccept", QStringLiteral("back")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDialog *dialog = panel->_editNote(highlight(id));
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("alertTitle"))->text(), "Edit Note");
        auto *field = dialog->findChild<QPlainTextEdit *>(QStringLiteral("noteEditField"));
        ASSERT_NE(field, nullptr);
        // The editor must open with the stored note, and with an empty field when there is none.
        EXPECT_EQ(field->toPlainText(), highlight(id).note.value_or(QString()));
        field->setPlainText(c.typed);
        if (c.button)
            press(dialog, c.button);
        else
            dialog->reject();
        EXPECT_EQ(highlight(id).note, c.expected);
    }
}

TEST_F(PdfHighlightsPanelFixture, TilesShowTheNoteRowOnlyWithANote)
{
    const QString plain = add(QStringLiteral("page_1"), 0, QStringLiteral("plain"));
    const QString noted = add(QStringLiteral("page_1"), 10, QStringLiteral("noted"), QStringLiteral("my note"));
    makePanel();
    // Without a note the row must not exist at all; a hidden or empty one would fail this.
    EXPECT_EQ(tileFor(plain)->findChild<QWidget *>(QStringLiteral("pdfHighlightNote")), nullptr);
    EXPECT_NE(tileFor(noted)->findChild<QWidget *>(QStringLiteral("pdfHighlightNote")), nullptr);
    EXPECT_NE(panel->menuButtonOf(tileFor(noted)), nullptr);
}

TEST_F(PdfHighlightsPanelFixture, FollowsChangesMadeElsewhereInTheStore)
{
    makePanel();
    EXPECT_EQ(panel->emptyMessage(), "No highlights yet");
    // The panel is already on screen and is never told to refresh: each change is made on the
    // store alone and must show in the panel by the time the call returns.
    const QString id = add(QStringLiteral("page_4"), 0, QStringLiteral("from the page view"));
    EXPECT_EQ(panel->headings(), (QStringList{"p. 4"}));
    EXPECT_EQ(tileIds(), (QStringList{id}));
    store.updateHighlightNote(id, kPdfContent, QStringLiteral("noted elsewhere"));
    // The tile is looked up anew, because the note row may belong to a new tile.
    EXPECT_NE(tileFor(id)->findChild<QWidget *>(QStringLiteral("pdfHighlightNote")), nullptr);
    store.removeHighlight(id, kPdfContent);
    EXPECT_EQ(panel->emptyMessage(), "No highlights yet");
}

TEST_F(PdfHighlightsPanelFixture, AFailingStoreWriteIsLoggedAndShown)
{
    const QString id = add(QStringLiteral("page_3"), 0, QStringLiteral("text"), QStringLiteral("kept"));
    makePanel();
    LogCollector logs;
    // Makes the database throw for INSERT and UPDATE statements that name this table. Reads still
    // work, so highlight() and exists() can be used while the hook is in place.
    db.connection().setStatementHook([](const QString &sql) {
        const bool write = sql.startsWith(QStringLiteral("UPDATE")) || sql.startsWith(QStringLiteral("INSERT"));
        if (write && sql.contains(QStringLiteral("highlight_sync_records")))
            throw std::runtime_error("disk full");
    });
    QDialog *dialog = panel->_delete(highlight(id));
    press(dialog, "alertAccept");
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to delete highlight: disk full")));
    // ASSERT, as the snack bar is dereferenced just below.
    ASSERT_NE(CopyableSnackBar::current(panel.get()), nullptr);
    // Plain words; the technical text stays behind Details.
    EXPECT_FALSE(CopyableSnackBar::current(panel.get())->message().contains(QStringLiteral("disk full")));
    // A QPointer turns null if the dialog is deleted on closing, so the later checks can ask for
    // it without touching a dead object.
    QPointer<QDialog> editor = panel->_editNote(highlight(id));
    auto *field = editor->findChild<QPlainTextEdit *>(QStringLiteral("noteEditField"));
    field->setPlainText(QStringLiteral("lost?"));
    press(editor, "alertAccept");
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to update note: disk full")));
    EXPECT_TRUE(exists(id));
    // The failed deletion and the failed note must both leave the stored highlight as it was.
    EXPECT_EQ(highlight(id).note, QStringLiteral("kept"));
    // Not lost: the dialog stays with the text and the reason.
    ASSERT_TRUE(editor && editor->isVisible());
    EXPECT_EQ(field->toPlainText(), QStringLiteral("lost?"));
    EXPECT_TRUE(editor->findChild<QLabel *>(QStringLiteral("alertFailure"))->isVisible());
    // Saved once the store takes it.
    db.connection().setStatementHook({});
    // The same dialog is used again without typing anything, so the text that reaches the store is
    // the one kept from the failed try.
    press(editor, "alertAccept");
    // Either outcome counts as closed: the dialog is already deleted, or it still exists but is
    // hidden.
    EXPECT_TRUE(!editor || !editor->isVisible());
    EXPECT_EQ(highlight(id).note, QStringLiteral("lost?"));
}

TEST_F(PdfHighlightsPanelFixture, HeadingsFollowTheWindowsTheme)
{
    add(QStringLiteral("page_2"), 0, QStringLiteral("text"));
    QWidget host;
    host.resize(360, 400);
    // The host owns this panel and is a local of the test, so both are gone before the fixture's
    // store. The fixture's own panel stays unset, and the callback is empty because nothing is
    // tapped.
    auto *inHost = new PdfHighlightsPanel(kPdfPanelBook, {}, store, &host);
    inHost->setGeometry(host.rect());
    host.show();
    // Gives the colour of the first heading that is shown, or an invalid QColor if there is none.
    // Call it again after each theme change, as the labels may have been replaced.
    const auto headingColor = [&] {
        // New rows show in a later turn; those of an earlier build wait
        // hidden for their deletion.
        QCoreApplication::processEvents();
        for (QLabel *heading : inHost->findChildren<QLabel *>(QStringLiteral("pdfHighlightPageHeading")))
            if (heading->isVisibleTo(inHost))
                return heading->palette().color(QPalette::WindowText);
        return QColor();
    };
    // The theme is set on the host only; the panel has to take it over from the window around it.
    AppTheme::apply(&host, AppTheme::forThemeId(QStringLiteral("light")));
    const QColor light = headingColor();
    EXPECT_EQ(light, ReaderChromeStyle::of(inHost).scheme.primary);
    AppTheme::apply(&host, AppTheme::forThemeId(QStringLiteral("dark")));
    QCoreApplication::processEvents();
    EXPECT_EQ(headingColor(), ReaderChromeStyle::of(inHost).scheme.primary);
    // Without this, the test would also pass if the heading kept one colour and both themes shared
    // it.
    EXPECT_NE(headingColor(), light);
    EXPECT_FALSE(saveWidgetSnapshot(&host, QStringLiteral("pdf_highlights_panel_dark")).isEmpty());
}

// Nothing is compared with a stored picture here; the test fails only if saving gives an empty
// result. The data covers a plain tile, one with text and note too long for the panel, and one
// with a short note on a later page.
TEST_F(PdfHighlightsPanelFixture, Snapshot)
{
    add(QStringLiteral("page_2"), 0, QStringLiteral("The opening sentence of the second page, highlighted in yellow."));
    add(QStringLiteral("page_2"), 80,
        QStringLiteral("A much longer passage that goes on and on across several lines so that the tile has to cut "
                       "it after the third line with an ellipsis, which is what the panel promises to do for long "
                       "highlights of a dense page."),
        QStringLiteral("Check this against the appendix, and the note is long enough to need two lines here."),
        0xFF81C784u);
    add(QStringLiteral("page_11"), 5, QStringLiteral("Page eleven"), QStringLiteral("short note"), 0xFF64B5F6u);
    makePanel();
    EXPECT_FALSE(saveWidgetSnapshot(panel.get(), QStringLiteral("pdf_highlights_panel")).isEmpty());
}

} // namespace
