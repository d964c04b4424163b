// The EPUB reader's writes on a disk that fails them: a highlight, a
// recolour, a note (on the menu's note page, in the compact note dialog,
// edited in the menu, deleted in the highlights panel), a highlight removed
// (from its menu and from the panel) and the reading place, each on a full
// disk, a documents folder that cannot be written and a zeroed page of the
// library file; and a book opened for the
// first time on a disk that takes nothing. After each: the reader is alive
// and has said why where the user is, what was typed is still there,
// nothing is drawn that is not stored, and the rows written before are
// intact; once the disk can be written again, the same press stores it.
// quorvel-reader reads EPUB and PDF books there too, and says on stderr
// what it could not store.
#include "write_failures/failing_library.h"

#include "selection/selection_support.h"

#include "core/database/app_database.h"
#include "core/database/sqlite_connection.h"
#include "features/lookup/text_selection_ctx_menu.h"
#include "features/reader_chrome/mobile_note_dialog.h"
#include "features/reader_chrome/reader_desktop_navigation_panel.h"
#include "features/reader_chrome/reader_highlights_panel.h"
#include "features/reader_chrome/reader_navigation_tabs.h"
#include "l10n/app_localizations.h"
#include "reader_stores/highlight_manager.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"
#include "support/test_pdfs.h"
#include "support/wait_until.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace epub_writes {


const AppLocalizations &english()
{
    return AppLocalizations::english();
}

// A reader window over the small selection book in the failing library's
// home. The book row and the reader's switches are written while the disk
// is fine.
struct FailingReader
{
    FailingLibrary library;
    FakeClock clock;
    FakeTimerSource timers{clock};
    std::unique_ptr<QWidget> window;
    QPointer<WindowContext> context;
    QString uuid;
    EPUBReader *reader = nullptr;

    FailingReader()
    {
        uuid = addBook();
        AppDatabase db(QueryExecutor::forFile(library.databasePath()));
        db.saveSetting(QStringLiteral("reader_horizontal_pagination"), QStringLiteral("true"));
        db.saveSetting(QStringLiteral("reader_smart_selection"), QStringLiteral("false"));
    }

    // The book file under the library's books folder and its row.
    QString addBook()
    {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString folder = library.documentsFolder() + QStringLiteral("/books/") + id;
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/selection.epub"));
        if (file.open(QIODevice::WriteOnly))
            file.write(selectionBook());
        file.close();
        AppDatabase db(QueryExecutor::forFile(library.databasePath()));
        db.addBook(BooksCompanion::insert(id, QStringLiteral("Selection"), file.fileName(), QStringLiteral("epub"),
                                          BooksCompanion{.language = QStringLiteral("en")}));
        return id;
    }

    ~FailingReader()
    {
        window.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Starts the window; answers the screen once it shows the book (or its
    // error page).
    EPUBReader *open(QSize size = QSize(1300, 800)) { return open(uuid, size); }
    EPUBReader *open(const QString &book, QSize size = QSize(1300, 800))
    {
        ReaderWindowArguments arguments;
        arguments.bookUuid = book;
        arguments.filePath = library.documentsFolder() + QStringLiteral("/books/") + book + QStringLiteral("/selection.epub");
        arguments.format = QStringLiteral("epub");
        arguments.title = QStringLiteral("Selection");
        window = std::make_unique<QWidget>();
        window->resize(size);
        context = new WindowContext({QStringLiteral("standalone_reader"), arguments.toJson()}, nullptr, window.get(),
                                    WindowChannels{}, window.get());
        window->show();
        context->main();
        waitFor([this] {
            auto *shell = context ? qobject_cast<AppShell *>(context->root()) : nullptr;
            reader = shell ? qobject_cast<EPUBReader *>(shell->currentPage()) : nullptr;
            return reader != nullptr || (context && !context->startupError().isEmpty());
        });
        if (!reader)
            return nullptr;
        QPointer<EPUBReader> r(reader);
        waitFor([&] { return !r || r->errorMessage() || (!r->isLoading() && r->initialPositionApplied()); });
        if (!r)
            return nullptr;
        EPUBReaderTestAccess::useTimers(reader, &timers);
        // The page's paragraphs are laid out.
        if (!r->errorMessage())
            waitFor([&] { return !r || (r->readingView() && !r->readingView()->visibleParagraphs().isEmpty()); });
        return r;
    }

    std::string startupError() const { return context ? context->startupError().toStdString() : std::string(); }
    HighlightManager &highlights() const { return context->highlightManager(); }
    QString chapter() const { return reader->resolver()->spine().value(0); }
    QString node(int paragraph) const { return chapter() + QLatin1Char('_') + QString::number(paragraph); }
    // The paragraph "Hello brave   new world".
    int hello() const
    {
        for (int i = 0; i < 20; ++i)
            if (reader->selectionController()->getParagraphText(node(i)).startsWith(QStringLiteral("Hello")))
                return i;
        return 0;
    }
    QList<Highlight> drawn() const { return highlights().getHighlights(chapter(), uuid); }

    // A highlight over "Hello" with a note, written while the disk is fine.
    QString addNoted()
    {
        return highlights()
            .addHighlight(chapter(), node(hello()), 0, node(hello()), 5, 0xFFFFEB3Bu, uuid, QStringLiteral("Hello"), std::nullopt,
                          QStringLiteral("old note"))
            .value_or(QString());
    }
    std::optional<Highlight> highlight(const QString &id) const
    {
        for (const Highlight &h : drawn())
            if (h.id == id)
                return h;
        return std::nullopt;
    }

    void select(int paragraph, int from, int to)
    {
        context->selectionNotifier().updateSelection(SelectionPosition{node(paragraph), from, std::nullopt, std::nullopt},
                                                     SelectionPosition{node(paragraph), to, std::nullopt, std::nullopt});
    }
    // The menu beside the selection (or the highlight), as a release shows it.
    TextSelectionCtxMenu *showMenu(const std::optional<Highlight> &highlight = std::nullopt)
    {
        EPUBReader::MenuRequest request;
        if (highlight) {
            request.highlight = highlight;
            request.chapterPath = chapter();
        }
        QWidget *view = reader->readingView();
        reader->_showMenuAtGlobalPosition(QPointF(view->mapToGlobal(QPoint(120, 80))), request);
        waitFor([this] { return reader->selectionMenu() != nullptr; });
        return reader->selectionMenu();
    }
    void dismissSnackBar() const
    {
        if (CopyableSnackBar *bar = CopyableSnackBar::current(reader))
            bar->dismiss();
        waitFor([this] { return CopyableSnackBar::current(reader) == nullptr; });
    }
    QString snackBar() const
    {
        CopyableSnackBar *bar = CopyableSnackBar::current(reader);
        return bar ? bar->message() : QString();
    }

    // The reading place moves to the paragraph and the debounced save fires.
    // The view is taken there first: a page report stores the place the
    // view shows, not the page's first paragraph.
    void turnTo(int paragraph, int page)
    {
        reader->readingView()->jumpToNode(node(paragraph));
        waitFor([this] { return !reader->isJumping(); });
        reader->_handleHorizontalPageChanged(chapter(), page, 4, node(paragraph));
        clock.advanceMs(3000);
    }

    // What makes the disk fail: a full disk is filled under the running
    // window, after the write-ahead log was emptied into the file so that a
    // write needs new room; a folder that cannot be written and a damaged
    // page are as FailingLibrary makes them.
    void fail(DiskFailure failure, const QString &table)
    {
        if (failure == DiskFailure::full) {
            SqliteConnection connection(library.databasePath(), SqliteConnection::OpenMode::readWrite);
            connection.executeScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        }
        library.fail(failure, table);
    }
};

// The sentence of why a write failed, as the reader says it.
QString reasonOf(DiskFailure failure, const FailingLibrary &library)
{
    switch (failure) {
    case DiskFailure::full:
        return english().writeFailureDiskFull();
    case DiskFailure::notWritable:
        return english().writeFailureNotWritable(library.documentsFolder());
    case DiskFailure::damagedPage:
        return english().writeFailureDamaged(library.databasePath());
    }
    return {};
}

// --- the writes ------------------------------------------------------------------------------

// One write a user makes: started, then looked at after a failure and
// after the retry once the disk is fine.
struct Write
{
    const char *name;
    // The table whose page is zeroed for the damaged-page case.
    const char *table;
    // Set-up on a healthy disk (rows written before): answers a highlight id
    // the write works on, if any.
    std::function<QString(FailingReader &)> prepare;
    // The user's press; answers the widget that holds the typed text, if any.
    std::function<void(FailingReader &, const QString &id)> press;
    // What the user reads ("what", the reason follows) and where.
    std::function<QString()> what;
    enum class Where { snackBar, menuEditor, dialog, compactDialog } where;
    // After a failure: nothing of it is drawn or stored, the user's text
    // and selection are kept.
    std::function<void(FailingReader &, const QString &id)> unchanged;
    // The retry's press (the same button again) and what it stored.
    std::function<void(FailingReader &, const QString &id)> retry;
    std::function<void(FailingReader &, const QString &id)> stored;
    // The window's size: taller than wide is the compact layout.
    QSize size = QSize(1300, 800);
};

QPushButton *button(QWidget *in, const char *name)
{
    return in ? in->findChild<QPushButton *>(QLatin1String(name)) : nullptr;
}

void clickColour(FailingReader &t)
{
    ASSERT_NE(t.reader->selectionMenu(), nullptr);
    auto *dot = t.reader->selectionMenu()->findChild<QAbstractButton *>(QStringLiteral("color_2"));
    ASSERT_NE(dot, nullptr);
    dot->click();
}

// The note dialog of the highlights panel beside the page.
QDialog *noteDialog(FailingReader &t)
{
    for (QDialog *dialog : t.window->findChildren<QDialog *>(QStringLiteral("noteEditDialog")))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

MobileNoteDialog *compactDialog(FailingReader &t)
{
    MobileNoteDialog *dialog = t.reader->mobileNoteDialog();
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

ReaderHighlightsPanel *highlightsPanel(FailingReader &t)
{
    t.reader->_openLeftPanel();
    if (!t.reader->leftPanel())
        return nullptr;
    t.reader->leftPanel()->tabs()->setCurrentIndex(1);
    return qobject_cast<ReaderHighlightsPanel *>(t.reader->leftPanel()->tabs()->highlightsPanel());
}

const QString kTyped = QStringLiteral("A thought worth keeping");

std::vector<Write> writes()
{
    const auto none = [](FailingReader &) { return QString(); };
    const auto noted = [](FailingReader &t) { return t.addNoted(); };
    const auto selectionKept = [](FailingReader &t, const QString &) {
        EXPECT_TRUE(t.context->selectionNotifier().state().hasBothEnds());
        EXPECT_NE(t.reader->selectionMenu(), nullptr);
    };
    const auto noteKept = [](FailingReader &t, const QString &id) {
        std::optional<Highlight> h = t.highlight(id);
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->note, std::optional<QString>(QStringLiteral("old note")));
    };
    const auto menuNoteText = [](FailingReader &t) {
        TextSelectionCtxMenu *menu = t.reader->selectionMenu();
        return menu ? menu->noteText() : QString();
    };
    std::vector<Write> list;
    list.push_back(Write{
        "Highlight", "highlight_sync_records", none,
        [](FailingReader &t, const QString &) {
            t.select(t.hello(), 6, 11); // "brave"
            t.showMenu();
            clickColour(t);
        },
        [] { return english().saveFailedHighlight(); }, Write::Where::snackBar,
        [selectionKept](FailingReader &t, const QString &id) {
            selectionKept(t, id);
            EXPECT_TRUE(t.drawn().isEmpty());
        },
        [](FailingReader &t, const QString &) { clickColour(t); },
        [](FailingReader &t, const QString &) {
            ASSERT_EQ(t.drawn().size(), 1);
            EXPECT_EQ(t.drawn().front().text, QStringLiteral("brave"));
            EXPECT_EQ(t.reader->selectionMenu(), nullptr);
        }});
    list.push_back(Write{
        "Recolour", "highlight_sync_records", noted,
        [](FailingReader &t, const QString &id) {
            t.showMenu(t.highlight(id));
            clickColour(t);
        },
        [] { return english().saveFailedHighlight(); }, Write::Where::snackBar,
        [](FailingReader &t, const QString &id) {
            ASSERT_TRUE(t.highlight(id).has_value());
            EXPECT_EQ(t.highlight(id)->color, 0xFFFFEB3Bu);
            EXPECT_NE(t.reader->selectionMenu(), nullptr);
        },
        [](FailingReader &t, const QString &) { clickColour(t); },
        [](FailingReader &t, const QString &) {
            ASSERT_EQ(t.drawn().size(), 1);
            EXPECT_NE(t.drawn().front().color, 0xFFFFEB3Bu);
            EXPECT_EQ(t.drawn().front().note, std::optional<QString>(QStringLiteral("old note")));
        }});
    list.push_back(Write{
        "Note", "highlight_sync_records", none,
        [](FailingReader &t, const QString &) {
            t.select(t.hello(), 6, 11);
            TextSelectionCtxMenu *menu = t.showMenu();
            ASSERT_TRUE(menu->triggerAction(QStringLiteral("note")));
            ASSERT_NE(menu->noteField(), nullptr);
            QTest::keyClicks(menu->noteField(), kTyped);
            button(menu, "saveButton")->click();
        },
        [] { return english().saveFailedNote(); }, Write::Where::menuEditor,
        [selectionKept, menuNoteText](FailingReader &t, const QString &id) {
            selectionKept(t, id);
            ASSERT_NE(t.reader->selectionMenu(), nullptr);
            EXPECT_EQ(t.reader->selectionMenu()->menuState(), MenuState::note);
            EXPECT_EQ(menuNoteText(t), kTyped);
            EXPECT_TRUE(t.drawn().isEmpty());
        },
        [](FailingReader &t, const QString &) { button(t.reader->selectionMenu(), "saveButton")->click(); },
        [](FailingReader &t, const QString &) {
            ASSERT_EQ(t.drawn().size(), 1);
            EXPECT_EQ(t.drawn().front().note, std::optional<QString>(kTyped));
            EXPECT_EQ(t.reader->selectionMenu(), nullptr);
        }});
    list.push_back(Write{
        "NoteInCompactDialog", "highlight_sync_records", none,
        [](FailingReader &t, const QString &) {
            t.select(t.hello(), 6, 11);
            ASSERT_TRUE(t.showMenu()->triggerAction(QStringLiteral("note")));
            MobileNoteDialog *dialog = compactDialog(t);
            ASSERT_NE(dialog, nullptr);
            QTest::keyClicks(dialog->noteField(), kTyped);
            dialog->saveButton()->click();
        },
        [] { return english().saveFailedNote(); }, Write::Where::compactDialog,
        [](FailingReader &t, const QString &) {
            ASSERT_NE(compactDialog(t), nullptr);
            EXPECT_EQ(compactDialog(t)->noteField()->toPlainText(), kTyped);
            EXPECT_TRUE(t.context->selectionNotifier().state().hasBothEnds());
            EXPECT_TRUE(t.drawn().isEmpty());
        },
        [](FailingReader &t, const QString &) { compactDialog(t)->saveButton()->click(); },
        [](FailingReader &t, const QString &) {
            ASSERT_EQ(t.drawn().size(), 1);
            EXPECT_EQ(t.drawn().front().note, std::optional<QString>(kTyped));
            EXPECT_TRUE(waitFor([&] { return compactDialog(t) == nullptr; }));
        },
        QSize(500, 820)});
    list.push_back(Write{
        "NoteEdited", "highlight_sync_records", noted,
        [](FailingReader &t, const QString &id) {
            TextSelectionCtxMenu *menu = t.showMenu(t.highlight(id));
            menu->_onNoteAreaTapped();
            ASSERT_TRUE(menu->isEditingNote());
            menu->noteField()->selectAll();
            QTest::keyClicks(menu->noteField(), kTyped);
            button(menu, "inlineSaveButton")->click();
        },
        [] { return english().saveFailedNote(); }, Write::Where::menuEditor,
        [noteKept, menuNoteText](FailingReader &t, const QString &id) {
            noteKept(t, id);
            ASSERT_NE(t.reader->selectionMenu(), nullptr);
            EXPECT_TRUE(t.reader->selectionMenu()->isEditingNote());
            EXPECT_EQ(menuNoteText(t), kTyped);
        },
        [](FailingReader &t, const QString &) { button(t.reader->selectionMenu(), "inlineSaveButton")->click(); },
        [](FailingReader &t, const QString &id) {
            ASSERT_TRUE(t.highlight(id).has_value());
            EXPECT_EQ(t.highlight(id)->note, std::optional<QString>(kTyped));
            EXPECT_EQ(t.reader->selectionMenu(), nullptr);
        }});
    list.push_back(Write{
        "NoteDeleted", "highlight_sync_records", noted,
        [](FailingReader &t, const QString &id) {
            ReaderHighlightsPanel *panel = highlightsPanel(t);
            ASSERT_NE(panel, nullptr);
            panel->_editHighlightNote(*t.highlight(id), t.chapter());
            QDialog *dialog = noteDialog(t);
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QPlainTextEdit *>(QStringLiteral("noteEditField"))->clear();
            button(dialog, "alertAccept")->click();
        },
        [] { return english().deleteFailedNote(); }, Write::Where::dialog,
        [noteKept](FailingReader &t, const QString &id) {
            noteKept(t, id);
            QDialog *dialog = noteDialog(t);
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(dialog->findChild<QPlainTextEdit *>(QStringLiteral("noteEditField"))->toPlainText().isEmpty());
        },
        [](FailingReader &t, const QString &) { button(noteDialog(t), "alertAccept")->click(); },
        [](FailingReader &t, const QString &id) {
            ASSERT_TRUE(t.highlight(id).has_value());
            EXPECT_EQ(t.highlight(id)->note, std::nullopt);
            EXPECT_TRUE(waitFor([&] { return noteDialog(t) == nullptr; }));
        }});
    list.push_back(Write{
        "HighlightRemoved", "highlight_sync_records", noted,
        [](FailingReader &t, const QString &id) {
            TextSelectionCtxMenu *menu = t.showMenu(t.highlight(id));
            ASSERT_TRUE(menu->triggerAction(QStringLiteral("delete")));
        },
        [] { return english().deleteFailedHighlight(); }, Write::Where::snackBar,
        [noteKept](FailingReader &t, const QString &id) {
            noteKept(t, id);
            EXPECT_NE(t.reader->selectionMenu(), nullptr);
        },
        [](FailingReader &t, const QString &) { t.reader->selectionMenu()->triggerAction(QStringLiteral("delete")); },
        [](FailingReader &t, const QString &) { EXPECT_TRUE(t.drawn().isEmpty()); }});
    list.push_back(Write{
        "HighlightRemovedInPanel", "highlight_sync_records", noted,
        [](FailingReader &t, const QString &id) {
            ReaderHighlightsPanel *panel = highlightsPanel(t);
            ASSERT_NE(panel, nullptr);
            button(panel->_deleteHighlight(*t.highlight(id), t.chapter()), "alertAccept")->click();
        },
        [] { return english().deleteFailedHighlight(); }, Write::Where::snackBar,
        [](FailingReader &t, const QString &id) {
            EXPECT_TRUE(t.highlight(id).has_value());
            EXPECT_EQ(highlightsPanel(t)->items().size(), 1);
        },
        [](FailingReader &t, const QString &id) {
            button(highlightsPanel(t)->_deleteHighlight(*t.highlight(id), t.chapter()), "alertAccept")->click();
        },
        [](FailingReader &t, const QString &) {
            EXPECT_TRUE(t.drawn().isEmpty());
            EXPECT_TRUE(highlightsPanel(t)->items().isEmpty());
        }});
    return list;
}

// The message of the place the write was made, or empty.
QString shownMessage(FailingReader &t, Write::Where where)
{
    switch (where) {
    case Write::Where::snackBar:
        return t.snackBar();
    case Write::Where::menuEditor: {
        QLabel *label = t.reader->selectionMenu()
                            ? t.reader->selectionMenu()->findChild<QLabel *>(QStringLiteral("noteSaveFailure"))
                            : nullptr;
        return label ? label->text() : QString();
    }
    case Write::Where::compactDialog: {
        QLabel *label = compactDialog(t) ? compactDialog(t)->findChild<QLabel *>(QStringLiteral("noteSaveFailure"))
                                         : nullptr;
        return label && !label->isHidden() ? label->text() : QString();
    }
    case Write::Where::dialog: {
        QDialog *dialog = noteDialog(t);
        QLabel *label = dialog ? dialog->findChild<QLabel *>(QStringLiteral("alertFailure")) : nullptr;
        return label && !label->isHidden() ? label->text() : QString();
    }
    }
    return {};
}

struct WriteCase
{
    Write write;
    DiskFailure failure;
};

std::string caseName(const ::testing::TestParamInfo<WriteCase> &info)
{
    return std::string(info.param.write.name) + diskFailureName(info.param.failure);
}

std::vector<WriteCase> writeCases()
{
    std::vector<WriteCase> cases;
    for (const Write &write : writes())
        for (DiskFailure failure : {DiskFailure::full, DiskFailure::notWritable, DiskFailure::damagedPage})
            cases.push_back({write, failure});
    return cases;
}

class EpubReaderWrite : public ::testing::TestWithParam<WriteCase>
{
};

TEST_P(EpubReaderWrite, IsToldWhereTheUserIsKeepsWhatWasTypedAndWorksOnceTheDiskCan)
{
    REQUIRE_FAILING_VOLUMES();
    const Write &write = GetParam().write;
    const DiskFailure failure = GetParam().failure;
    FailingReader t;
    ASSERT_NE(t.open(write.size), nullptr) << t.startupError();
    ASSERT_FALSE(t.reader->errorMessage().has_value()) << t.reader->errorMessage()->toStdString();
    const QString id = write.prepare(t);
    const int rowsBefore = t.library.count(QStringLiteral("highlight_sync_records"));
    const int settingsBefore = t.library.count(QStringLiteral("setting_entries"));
    if (failure == DiskFailure::notWritable) {
        // A folder made read-only under an open file still takes its writes:
        // the window that meets it is one opened after (the library opens
        // read-only).
        t.window.reset();
        QThreadPool::globalInstance()->waitForDone();
        t.fail(failure, write.table);
        ASSERT_NE(t.open(write.size), nullptr) << t.startupError();
    } else {
        // A disk fills or a page is damaged under a window that is reading.
        t.fail(failure, write.table);
    }
    const QString integrityBefore = t.library.integrity();

    write.press(t, id);
    if (HasFatalFailure())
        return;
    // Alive, and told why in plain words where the write was made.
    const QString message = shownMessage(t, write.where);
    EXPECT_EQ(message.toStdString(), (write.what() + QLatin1Char(' ') + reasonOf(failure, t.library)).toStdString());
    EXPECT_FALSE(message.contains(QStringLiteral("SQL")));
    write.unchanged(t, id);
    if (HasFailure())
        return; // no editor or selection left to try again with
    // Nothing written before is harmed.
    EXPECT_EQ(t.library.integrity(), integrityBefore);
    if (failure == DiskFailure::damagedPage) {
        EXPECT_EQ(t.library.count(QStringLiteral("setting_entries")), settingsBefore);
        return; // a zeroed page stays zeroed: nothing to try again on
    }
    t.library.heal();
    EXPECT_EQ(t.library.integrity(), QStringLiteral("ok"));
    EXPECT_EQ(t.library.count(QStringLiteral("highlight_sync_records")), rowsBefore);

    // The same press again, once the disk can be written.
    write.retry(t, id);
    write.stored(t, id);
}

INSTANTIATE_TEST_SUITE_P(Disk, EpubReaderWrite, ::testing::ValuesIn(writeCases()), caseName);

// --- the reading place -------------------------------------------------------------------

class EpubReadingPlace : public ::testing::TestWithParam<DiskFailure>
{
};

// Said once while saves keep failing (each tried again, silently); a save
// that works ends it, and a later failure is said again.
TEST_P(EpubReadingPlace, AFailedSaveIsSaidOnceTriedAgainSilentlyAndEndedByOneThatWorks)
{
    REQUIRE_FAILING_VOLUMES();
    const DiskFailure failure = GetParam();
    FailingReader t;
    ASSERT_NE(t.open(), nullptr) << t.startupError();
    QSignalSpy saved(t.reader, &EPUBReader::readingStateSaved);
    t.turnTo(3, 1);
    ASSERT_EQ(saved.count(), 1);
    const QString before = *t.reader->lastSavedPosition();
    const int settingsBefore = t.library.count(QStringLiteral("setting_entries"));

    t.fail(failure, QStringLiteral("setting_entries"));
    t.turnTo(6, 2);
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(t.snackBar().toStdString(),
              (english().saveFailedReadingPlace() + QLatin1Char(' ') + reasonOf(failure, t.library)).toStdString());
    // The place stays where the reader is; what counts as saved does not move.
    EXPECT_EQ(t.reader->lastReadNodeId(), t.node(6));
    EXPECT_EQ(t.reader->lastSavedPosition(), before);
    t.dismissSnackBar();

    // Every later report tries again, without a word.
    t.turnTo(8, 3);
    t.turnTo(9, 4);
    EXPECT_EQ(CopyableSnackBar::current(t.reader), nullptr);
    EXPECT_EQ(saved.count(), 1);
    if (failure == DiskFailure::damagedPage)
        return;

    t.library.heal();
    EXPECT_EQ(t.library.integrity(), QStringLiteral("ok"));
    EXPECT_EQ(t.library.count(QStringLiteral("setting_entries")), settingsBefore);
    t.turnTo(10, 1);
    ASSERT_EQ(saved.count(), 2);
    EXPECT_EQ(t.library.count(QStringLiteral("setting_entries"),
                              QStringLiteral("key = 'reader_%1_last_read_node' AND value = '%2'")
                                  .arg(t.uuid, *t.reader->lastSavedPosition())),
              1);

    // A new failure after one that worked is said again.
    t.fail(failure, QStringLiteral("setting_entries"));
    t.turnTo(4, 2);
    EXPECT_EQ(t.snackBar().toStdString(),
              (english().saveFailedReadingPlace() + QLatin1Char(' ') + reasonOf(failure, t.library)).toStdString());
    t.library.heal();
}

// (A folder that cannot be written is met at opening, as a read-only
// library: EpubFirstOpening.)
INSTANTIATE_TEST_SUITE_P(Disk, EpubReadingPlace, ::testing::Values(DiskFailure::full, DiskFailure::damagedPage),
                         [](const auto &info) { return std::string(diskFailureName(info.param)); });

// --- opening --------------------------------------------------------------------------------

struct OpeningCase
{
    DiskFailure failure;
    // Another book was read before (the reader's global settings are
    // stored), or the library is new.
    bool usedLibrary;
};

class EpubFirstOpening : public ::testing::TestWithParam<OpeningCase>
{
};

// A book never opened before opens and reads on a disk that takes nothing;
// the read-only library is said once, not again for each place not saved.
TEST_P(EpubFirstOpening, OpensReadsAndSaysOnceThatNothingIsSaved)
{
    REQUIRE_FAILING_VOLUMES();
    const DiskFailure failure = GetParam().failure;
    FailingReader t;
    if (GetParam().usedLibrary) {
        ASSERT_NE(t.open(t.addBook()), nullptr) << t.startupError();
        t.window.reset();
        QThreadPool::globalInstance()->waitForDone();
    }
    const int settingsBefore = t.library.count(QStringLiteral("setting_entries"));
    t.library.fail(failure);
    ASSERT_NE(t.open(), nullptr) << t.startupError();
    ASSERT_FALSE(t.reader->errorMessage().has_value()) << t.reader->errorMessage()->toStdString();
    EXPECT_EQ(t.reader->currentPageKey(), QStringLiteral("reader-content"));
    EXPECT_FALSE(t.reader->readingView()->visibleParagraphs().isEmpty());
    EXPECT_EQ(t.snackBar().toStdString(),
              (english().libraryReadOnly() + QLatin1Char(' ') + reasonOf(failure, t.library)).toStdString());
    t.dismissSnackBar();

    // Pages turn; no place is saved, and nothing more is said.
    QSignalSpy saved(t.reader, &EPUBReader::readingStateSaved);
    t.turnTo(5, 1);
    t.turnTo(8, 2);
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(CopyableSnackBar::current(t.reader), nullptr);

    t.library.heal();
    EXPECT_EQ(t.library.integrity(), QStringLiteral("ok"));
    EXPECT_EQ(t.library.count(QStringLiteral("setting_entries")), settingsBefore);
    // Once the disk can be written, the place is saved again.
    t.turnTo(10, 3);
    EXPECT_EQ(saved.count(), 1);
}

// (A damaged library file is met at the window's start, before any book.)
INSTANTIATE_TEST_SUITE_P(Disk, EpubFirstOpening,
                         ::testing::Values(OpeningCase{DiskFailure::full, false}, OpeningCase{DiskFailure::full, true},
                                           OpeningCase{DiskFailure::notWritable, false},
                                           OpeningCase{DiskFailure::notWritable, true}),
                         [](const auto &info) {
                             return std::string(diskFailureName(info.param.failure))
                                    + (info.param.usedLibrary ? "UsedLibrary" : "NewLibrary");
                         });

// --- quorvel-reader ---------------------------------------------------------------------------

struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

QString readerTool()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-reader");
}

// Runs quorvel-reader (built beside this program) on the library's
// documents folder.
std::optional<ToolRun> runReaderTool(const FailingLibrary &library, QStringList args)
{
    const QString tool = readerTool();
    if (!QFileInfo::exists(tool))
        return std::nullopt;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(tool, QStringList{QStringLiteral("--documents"), library.documentsFolder()} + args);
    ToolRun run;
    if (!process.waitForFinished(kLoadedMachineWaitMs)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "quorvel-reader " << args.join(u' ').toStdString() << " did not end";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

class EpubReaderTool : public ::testing::TestWithParam<DiskFailure>
{
};

// On a full disk or a documents folder that cannot be written the tool
// reads an EPUB and a PDF book never opened before, prints their state and
// ends normally (a theme switch included, which waited for ever); what
// it could not store is said in plain words on stderr. A highlight, the
// write a run asks for, fails the run.
TEST_P(EpubReaderTool, ReadsOnADiskThatTakesNothingAndSaysWhatItCouldNotStore)
{
    REQUIRE_FAILING_VOLUMES();
    if (!QFileInfo::exists(readerTool()))
        GTEST_SKIP() << "quorvel-reader not built";
    const DiskFailure failure = GetParam();
    FailingReader t;
    const QString pdfUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString pdf = t.library.documentsFolder() + QStringLiteral("/books/%1/outlined.pdf").arg(pdfUuid);
    QDir().mkpath(QFileInfo(pdf).absolutePath());
    {
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(outlinedPdf(3, {}));
    }
    {
        AppDatabase db(QueryExecutor::forFile(t.library.databasePath()));
        db.addBook(BooksCompanion::insert(pdfUuid, QStringLiteral("Outlined"), pdf, QStringLiteral("pdf")));
    }
    const int rowsBefore = t.library.count(QStringLiteral("highlight_sync_records"));
    const int settingsBefore = t.library.count(QStringLiteral("setting_entries"));
    t.library.fail(failure);
    const AppLocalizations &l10n = english();
    const QString readOnly = l10n.libraryReadOnly() + QLatin1Char(' ') + reasonOf(failure, t.library);

    for (const QString &book : {t.uuid, pdfUuid}) {
        SCOPED_TRACE(book == t.uuid ? "EPUB" : "PDF");
        const std::optional<ToolRun> run = runReaderTool(
            t.library, {QStringLiteral("--state"), QStringLiteral("--quit"), QStringLiteral("--theme"),
                        QStringLiteral("dark"), book});
        ASSERT_TRUE(run);
        EXPECT_EQ(run->exitCode, 0) << run->err.toStdString();
        const nlohmann::json state = nlohmann::json::parse(run->out.toStdString(), nullptr, false);
        ASSERT_FALSE(state.is_discarded()) << run->out.toStdString();
        EXPECT_EQ(state.value("bookUuid", ""), book.toStdString());
        EXPECT_FALSE(state.contains("error")) << state.dump();
        EXPECT_EQ(state.value("view", ""), book == t.uuid ? "paged" : "pdf");
        EXPECT_TRUE(run->err.contains(readOnly)) << run->err.toStdString();
        EXPECT_TRUE(run->err.contains(QStringLiteral("The theme could not be stored: ") + reasonOf(failure, t.library)))
            << run->err.toStdString();
    }

    // A highlight asked for and not stored fails the run, in plain words.
    const std::optional<ToolRun> highlight =
        runReaderTool(t.library, {QStringLiteral("--select"), QStringLiteral("OEBPS/c1.xhtml_1:7"), // "brave"
                                  QStringLiteral("--highlight"), QStringLiteral("2"), QStringLiteral("--quit"), t.uuid});
    ASSERT_TRUE(highlight);
    EXPECT_EQ(highlight->exitCode, 1) << highlight->err.toStdString();
    EXPECT_TRUE(highlight->err.contains(l10n.saveFailedHighlight() + QLatin1Char(' ') + reasonOf(failure, t.library)))
        << highlight->err.toStdString();

    t.library.heal();
    EXPECT_EQ(t.library.integrity(), QStringLiteral("ok"));
    EXPECT_EQ(t.library.count(QStringLiteral("highlight_sync_records")), rowsBefore);
    EXPECT_EQ(t.library.count(QStringLiteral("setting_entries")), settingsBefore);
}

INSTANTIATE_TEST_SUITE_P(Disk, EpubReaderTool, ::testing::Values(DiskFailure::full, DiskFailure::notWritable),
                         [](const auto &info) { return std::string(diskFailureName(info.param)); });

} // namespace epub_writes

