// The reader's place through everything a reader does that is not reading
// on: real and made books, in every view, through a table of operations.
//
// The place is what the reader was shown last: the first character on the
// page they turned to, or the place a restore or jump showed. After each
// operation
//  - the place from before the operation is still on screen;
//  - a reopen shows the same first character as before;
//  - an operation undone (a view switch and back, a text size up and down, a
//    preset and back, a side panel closed and opened, a resize and back)
//    shows the same first character as before the pair, so that nothing
//    creeps back page by page;
//  - what is stored is the place, and it is on screen;
//  - a window closed inside a settle window (a new layout, search marks
//    taken away), when the reader answers from its own store, saves the
//    place shown.
#include "technical_book.h"

#include "reader_screen/reader_screen_support.h"

#include "features/reader_chrome/reader_settings_sheet.h"
#include "features/reader_chrome/reading_view.h"
#include "reader_stores/reader_settings_manager.h"
#include "epub/epub_v2_resolver.h"
#include "services/theme_manager.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/fixture_books.h"
#include "support/wait_until.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>

namespace {

enum class View { continuous, paged, vertical };

const char *nameOf(View v)
{
    return v == View::continuous ? "continuous" : v == View::paged ? "paged" : "vertical";
}

QString text(const std::optional<SelectionPosition> &p)
{
    return p ? p->nodeId + QLatin1Char('/') + QString::number(p->offset) : QStringLiteral("none");
}

std::optional<SelectionPosition> positionOf(const QString &positionString)
{
    const auto [node, offset] = EPUBReader::splitPositionString(positionString);
    return SelectionPosition{node, offset, std::nullopt, std::nullopt};
}

struct BookCase
{
    const char *name;
    // Adds the book to the window's library; answers its uuid.
    std::function<QString(ReaderWindow &)> add;
    // Where it opens first ("node/offset"): a place in the middle of a page.
    QString start;
    // A contents entry of a later chapter.
    QString contentsTarget;
    bool needsFixtures;
};

const QList<BookCase> &books()
{
    static const QList<BookCase> list = {
        {"novel", [](ReaderWindow &w) { return w.addBook(QStringLiteral("books/epub/idpf-moby-dick.epub")); },
         QStringLiteral("OPS/chapter_001.xhtml_9/200"), QStringLiteral("OPS/chapter_003.xhtml"), true},
        {"technical",
         [](ReaderWindow &w) {
             BooksCompanion row;
             row.language = QStringLiteral("en");
             return w.addBookBytes(QStringLiteral("technical.epub"), TechnicalBook::build(), row);
         },
         QStringLiteral("OEBPS/c2.xhtml_136/120"), QStringLiteral("OEBPS/c3.xhtml"), false},
        {"japanese",
         [](ReaderWindow &w) {
             return w.addBook(QStringLiteral("books/epub/idpf-kusamakura-japanese-vertical-writing.epub"));
         },
         QStringLiteral("OPS/xhtml/二.xhtml_26/30"), QStringLiteral("OPS/xhtml/三.xhtml"), true},
    };
    return list;
}

// As the settings sheet does: vertical writing wins over pagination.
void switchTo(ReaderSettingsManager &settings, View view)
{
    if (view == View::vertical) {
        settings.setWritingMode(ReaderSettingsManager::kVertical);
        return;
    }
    settings.setHorizontalPaginationEnabled(view == View::paged);
    settings.setWritingMode(ReaderSettingsManager::kHorizontal);
}

// One book in one view: a reader window, its place and what is stored.
struct Harness
{
    // The window goes first: its screen flushes through the timers.
    FakeClock clock;
    FakeTimerSource timers{clock};
    ReaderWindow w;
    QString uuid;
    QSize size = QSize(1300, 850);
    EPUBReader *r = nullptr;

    bool open()
    {
        r = w.open(uuid, size);
        if (!r || !ReaderWindow::waitSettled(r))
            return false;
        EPUBReaderTestAccess::useTimers(r, &timers);
        return settle();
    }

    bool reopen()
    {
        w.window.reset();
        return open();
    }

    ReaderSettingsManager &settings() { return w.context->readerSettingsManager(); }

    // The place the view shows: the one it was shown for, else its top.
    std::optional<SelectionPosition> shown() const
    {
        ReadingView *view = r->readingView();
        if (!view)
            return std::nullopt;
        if (std::optional<SelectionPosition> anchor = view->readingAnchor())
            return anchor;
        return view->getTopVisiblePosition();
    }
    std::optional<SelectionPosition> shownAtClose;

    std::optional<SelectionPosition> top() const
    {
        ReadingView *view = r->readingView();
        return view ? view->getTopVisiblePosition() : std::nullopt;
    }

    // Every jump and restore is over and the page has stopped changing.
    bool settle()
    {
        if (!ReaderWindow::waitJumpSettled(r))
            return false;
        QString last;
        int same = 0;
        const bool ok = QTest::qWaitFor(
            [&] {
                const QString now = r->isJumping() || r->suppressScrollUpdates() || !r->isContentRevealed()
                                        ? QString()
                                        : text(top());
                same = !now.isEmpty() && now != QLatin1String("none") && now == last ? same + 1 : 0;
                last = now;
                return same >= 3;
            },
            15000);
        // Debounced reports and the save they schedule.
        clock.advanceMs(2000);
        return ok;
    }

    std::optional<QString> stored() const
    {
        AppDatabase db(AppDatabase::openConnection());
        return db.getSetting(QStringLiteral("reader_") + uuid + QStringLiteral("_last_read_node"));
    }

    bool onScreen(const std::optional<SelectionPosition> &p) const
    {
        // The character itself, not its paragraph: a paragraph may start
        // at the foot of the page before.
        ReadingView *view = r->readingView();
        return p && view && !view->rangeRects(p->nodeId, p->offset, p->offset + 1).isEmpty();
    }

    void applyLayout(const ReaderPresetValues &v)
    {
        settings().setFontSize(v.fontSize);
        settings().setLineSpacing(v.lineSpacing);
        settings().setBlockSpacing(v.blockSpacing);
        settings().setHorizontalPadding(v.horizontalPadding);
        settings().setVerticalPadding(v.verticalPadding);
    }

    ReaderPresetValues currentLayout()
    {
        return {settings().fontSize(), settings().lineSpacing(), settings().blockSpacing(),
                settings().horizontalPadding(), settings().verticalPadding()};
    }
};

// What an operation must leave.
enum class Expect {
    kept,       // the place before is on screen
    same,       // the first character on screen is the one before
    sameAsMark, // ... the one before the step that set the mark
    inTarget,   // the contents entry's chapter is shown
    shownAtClose, // what was shown as the window closed is on screen again
};

struct Step
{
    std::string name;
    std::function<bool(Harness &)> run;
    Expect expect;
    bool mark = false;
};

QList<Step> steps(View view, const BookCase &book)
{
    QList<Step> list;
    list.append({"reopen", [](Harness &h) { return h.reopen(); }, Expect::same});
    for (View other : {View::continuous, View::paged, View::vertical}) {
        if (other == view)
            continue;
        list.append({std::string("switch to ") + nameOf(other),
                     [other](Harness &h) {
                         switchTo(h.settings(), other);
                         return h.settle();
                     },
                     Expect::kept, true});
        list.append({"and back",
                     [view](Harness &h) {
                         switchTo(h.settings(), view);
                         return h.settle();
                     },
                     Expect::sameAsMark});
    }
    // The size the pair starts from, for the way back.
    auto layout = std::make_shared<ReaderPresetValues>();
    list.append({"text size up",
                 [layout](Harness &h) {
                     *layout = h.currentLayout();
                     h.settings().setFontSize(layout->fontSize + 4);
                     return h.settle();
                 },
                 Expect::kept, true});
    list.append({"text size down",
                 [layout](Harness &h) {
                     h.settings().setFontSize(layout->fontSize);
                     return h.settle();
                 },
                 Expect::sameAsMark});
    list.append({"preset Large",
                 [layout, view](Harness &h) {
                     *layout = h.currentLayout();
                     h.applyLayout(ReaderSettingsSheet::_getPresetValues(QStringLiteral("Large"),
                                                                         view == View::vertical));
                     return h.settle();
                 },
                 Expect::kept, true});
    list.append({"layout back",
                 [layout](Harness &h) {
                     h.applyLayout(*layout);
                     return h.settle();
                 },
                 Expect::sameAsMark});
    for (const char *theme : {"dark", "light"})
        list.append({std::string("theme ") + theme,
                     [theme](Harness &h) {
                         QCoro::waitFor(h.w.context->themeManager().setThemeId(QString::fromLatin1(theme)));
                         return h.settle();
                     },
                     Expect::same});
    list.append({"contents panel closed",
                 [](Harness &h) {
                     h.r->_closeLeftPanel();
                     return h.settle();
                 },
                 Expect::kept, true});
    list.append({"contents panel opened",
                 [](Harness &h) {
                     h.r->_openLeftPanel();
                     return h.settle();
                 },
                 Expect::sameAsMark});
    list.append({"window narrower",
                 [](Harness &h) {
                     h.w.window->resize(h.size - QSize(220, 90));
                     return h.settle();
                 },
                 Expect::kept, true});
    list.append({"window back",
                 [](Harness &h) {
                     h.w.window->resize(h.size);
                     return h.settle();
                 },
                 Expect::sameAsMark});
    // Closed while a new layout settles, when the views' reports are held
    // back and the reader answers the place from its own store: what is
    // saved is the place shown. (The vertical view lays out again with no
    // settle window.)
    if (view != View::vertical)
        list.append({"close inside the settle window",
                     [](Harness &h) {
                         h.shownAtClose = h.shown();
                         h.settings().setFontSize(h.settings().fontSize() + 2);
                         return h.reopen();
                     },
                     Expect::shownAtClose});
    // Search marks on the page (the next result), the window resized and
    // back, then the panel closed, which takes the marks away with a new
    // layout that keeps the place without storing it first, and the window
    // closed inside its settle window. (Only the paged view lays out again
    // for the marks.)
    if (view == View::paged)
        list.append({"search marks, then close",
                     [](Harness &h) {
                         h.r->_toggleSearchPanel();
                         for (const QString &word : {QStringLiteral("the"), QStringLiteral("の")}) {
                             h.r->_onSearchChanged(word);
                             if (!waitFor([&] { return !h.r->isSearching(); }))
                                 return false;
                             if (!h.r->searchResults().isEmpty())
                                 break;
                         }
                         // The next result after the place, with its marks.
                         h.r->_jumpToNextSearchResult();
                         if (!h.settle())
                             return false;
                         h.w.window->resize(h.size - QSize(220, 90));
                         if (!h.settle())
                             return false;
                         h.w.window->resize(h.size);
                         if (!h.settle())
                             return false;
                         h.shownAtClose = h.shown();
                         h.r->_closeSearchPanel();
                         return h.reopen();
                     },
                     Expect::shownAtClose});
    const QString target = book.contentsTarget;
    list.append({"contents jump",
                 [target](Harness &h) {
                     QCoro::waitFor(h.r->_jumpToChapter(target));
                     return h.settle();
                 },
                 Expect::inTarget});
    list.append({"reopen after the jump", [](Harness &h) { return h.reopen(); }, Expect::same});
    return list;
}

struct Case
{
    int book;
    View view;
};

class ReadingPlace : public testing::TestWithParam<Case>
{
};

TEST_P(ReadingPlace, StaysOnScreenThroughEveryOperation)
{
    const BookCase &book = books().at(GetParam().book);
    const View view = GetParam().view;
    if (book.needsFixtures)
        QUORVEL_SKIP_WITHOUT_FIXTURES();
    Harness h;
    h.uuid = book.add(h.w);
    ReaderWindow::saveSettings(
        {{"reader_horizontal_pagination", view == View::paged ? "true" : "false"},
         {"reader_" + h.uuid + "_writing_mode", view == View::vertical ? "vertical-rl" : "horizontal-tb"},
         {QStringLiteral("reader_%1_last_read_node").arg(h.uuid), book.start}});
    ASSERT_TRUE(h.open());
    ASSERT_TRUE(h.onScreen(positionOf(book.start)))
        << "opened at " << book.start.toStdString() << ", shows " << text(h.top()).toStdString() << ", place "
        << text(h.r->readingPlace()).toStdString();

    std::optional<SelectionPosition> mark;
    for (const Step &step : steps(view, book)) {
        SCOPED_TRACE(std::string(book.name) + ", " + nameOf(view) + ": " + step.name);
        const std::optional<SelectionPosition> topBefore = h.top();
        const std::optional<SelectionPosition> placeBefore = h.r->readingPlace();
        if (step.mark)
            mark = topBefore;
        ASSERT_TRUE(step.run(h)) << "did not settle";
        const std::optional<SelectionPosition> top = h.top();
        const std::optional<SelectionPosition> place = h.r->readingPlace();
        const std::string shown = "top " + text(top).toStdString() + ", before " + text(topBefore).toStdString() +
                                  ", place " + text(place).toStdString() + ", place before " +
                                  text(placeBefore).toStdString();
        switch (step.expect) {
        case Expect::kept:
            EXPECT_TRUE(h.onScreen(placeBefore)) << "the place before is gone: " << shown;
            break;
        case Expect::same:
            EXPECT_EQ(text(top).toStdString(), text(topBefore).toStdString()) << shown;
            break;
        case Expect::sameAsMark:
            EXPECT_EQ(text(top).toStdString(), text(mark).toStdString()) << "not back where the pair started: " << shown;
            break;
        case Expect::shownAtClose:
            EXPECT_TRUE(h.onScreen(h.shownAtClose)) << "closed on " << text(h.shownAtClose).toStdString() << ": " << shown;
            break;
        case Expect::inTarget:
            EXPECT_TRUE(top && top->nodeId.startsWith(book.contentsTarget + QLatin1Char('_'))) << shown;
            break;
        }
        EXPECT_TRUE(h.onScreen(place)) << "the place is not on screen: " << shown;
        if (h.r->paginatedView()) {
            EXPECT_TRUE(h.r->pageLabel().has_value()) << "the page label lost its page: " << shown;
        }
        EXPECT_EQ(h.stored().value_or(QStringLiteral("none")).toStdString(), text(place).toStdString())
            << "stored is not the place: " << shown;
    }
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (int b = 0; b < books().size(); ++b)
        for (View v : {View::continuous, View::paged, View::vertical})
            all.push_back({b, v});
    return all;
}

INSTANTIATE_TEST_SUITE_P(BooksAndViews, ReadingPlace, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) {
                             return std::string(books().at(info.param.book).name) + "_" + nameOf(info.param.view);
                         });

} // namespace
