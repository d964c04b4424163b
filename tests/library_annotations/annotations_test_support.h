/*
 * Sets up the annotations view in a window over a test database and lets a test decide when the
 * view's reads are answered. A test adds rows with book() and annotate(), calls open() and waits
 * on settled() before it looks at the view. The view reads through the functions made by
 * queries(), which fetch the data at once and then either answer or wait on a Gate. To play out a
 * late answer, set the hold flag before the action that starts the read, start a newer read, then
 * release the gate.
 */
#pragma once

#include "book_library/book_library_test_support.h"

#include "features/ai_context/ai_context_waiting_room.h"
#include "features/book_library/presentation/widgets/annotation_collection_queries.h"
#include "features/book_library/presentation/widgets/annotation_filter_controller.h"
#include "features/book_library/presentation/widgets/book_annotations_collection_view.h"
#include "reader_stores/highlight_manager.h"
#include "services/theme_manager.h"

#include <QCoreApplication>
#include <QTest>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <memory>

// A loaded read held back until the test releases it: it reads the
// database when it starts (as a slow query would have) and answers only
// when release() is called.
struct Gate
{
    // Carries no data: its objectNameChanged signal is what a held answer waits for.
    QObject signal;
    int held = 0;
    // Qt emits objectNameChanged only when the name really changes, so one character is added each
    // time and a gate can be released more than once.
    void release() { signal.setObjectName(signal.objectName() + QLatin1Char('x')); }
};

// The data is taken by value and so lives in the coroutine while it is suspended. The gate is only
// pointed to and must outlive the wait.
template <class Data>
QCoro::Task<Data> heldAnswer(Data data, QObject *gate)
{
    co_await qCoro(gate, &QObject::objectNameChanged);
    co_return data;
}

// QCoro tasks start running when called, so this one is already finished when the view receives
// it.
template <class Data>
QCoro::Task<Data> readyAnswer(Data data)
{
    co_return data;
}

// The annotations view over a fresh database of the guest, with the
// window's stores and a filter controller; the three reads can be held.
struct AnnotationsFixture : LibraryFixture
{
    ThemeManager themes;
    HighlightManager highlights;
    AIContextWaitingRoom room;
    AnnotationFilterController filters;
    Gate pageGate, expandedGate, searchGate;
    // Each flag holds just the next read of its kind and is then cleared by that read.
    bool holdPage = false, holdExpanded = false, holdSearch = false;
    int chatRequests = 0;
    // The values the view reported through its empty callback, oldest first, so back() is the
    // latest state.
    std::vector<bool> emptyReports;
    // Declared after the stores, filters and gates, so it is destroyed before them and takes the
    // view along while they still exist.
    std::unique_ptr<QWidget> host;
    // Owned by host as its child widget; null until open().
    BookAnnotationsCollectionView *view = nullptr;
    // Seconds added to the base time of the next annotation.
    int nextSecond = 0;
    // Replaces the search's answer when set.
    std::function<AnnotationSearchData(const AnnotationSearchRequest &)> fakeSearch;

    // Blocks until the store is ready, so tests can use it at once. The database belongs to the
    // base class and exists by then.
    AnnotationsFixture() { QCoro::waitFor(highlights.init(&db, QStringLiteral("guest"))); }

    AnnotationCollectionQueries queries()
    {
        AnnotationCollectionQueries q;
        q.loadPage = [this](AnnotationPageRequest request) {
            // Read before the hold is looked at, so a held answer carries the rows as they were
            // when the load began.
            AnnotationPageData data = AnnotationCollectionQueries::readPage(db, request);
            if (holdPage) {
                holdPage = false;
                return heldAnswer(std::move(data), &pageGate.signal);
            }
            return readyAnswer(std::move(data));
        };
        q.loadExpandedBook = [this](ExpandedBookRequest request) {
            ExpandedBookData data = AnnotationCollectionQueries::readExpandedBook(db, request);
            if (holdExpanded) {
                holdExpanded = false;
                return heldAnswer(std::move(data), &expandedGate.signal);
            }
            return readyAnswer(std::move(data));
        };
        q.search = [this](AnnotationSearchRequest request) {
            // The replacement is looked up at each search, so a test may set it before or after
            // open().
            AnnotationSearchData data =
                fakeSearch ? fakeSearch(request) : AnnotationCollectionQueries::readSearch(db, request);
            if (holdSearch) {
                holdSearch = false;
                return heldAnswer(std::move(data), &searchGate.signal);
            }
            return readyAnswer(std::move(data));
        };
        return q;
    }

    // shown false: the window is on screen but the view is not shown yet,
    // as the library builds its tabs.
    BookAnnotationsCollectionView &open(QSize size = QSize(1200, 900), bool shown = true)
    {
        host = std::make_unique<QWidget>();
        host->resize(size);
        BookAnnotationsCollectionServices services;
        services.database = &db;
        services.bookService = books.get();
        services.highlights = &highlights;
        services.waitingRoom = &room;
        services.existence = &existence;
        services.themes = &themes;
        services.queries = queries();
        view = new BookAnnotationsCollectionView(
            services, &filters, 96, [this] { ++chatRequests; }, [this](bool empty) { emptyReports.push_back(empty); },
            host.get());
        view->setGeometry(0, 0, size.width(), size.height());
        if (!shown)
            view->hide();
        host->show();
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        return *view;
    }

    Book book(const QString &title, const QString &author = QStringLiteral("Author"))
    {
        BooksCompanion others;
        others.author = author;
        Book row = addBook(UuidUtils::v4(), others);
        row.title = title;
        // The title is written in a second step, so the row is loaded again and the caller gets it
        // as stored.
        db.updateBook(row);
        return reload(row);
    }

    // An annotation row; each one is a second newer than the one before.
    Annotation annotate(const Book &book, const QString &text, const QString &note = QString(),
                        std::optional<qint64> page = 1, const QString &color = QStringLiteral("4294961979"),
                        const QString &type = QStringLiteral("highlight"))
    {
        // A fixed base with a counter gives distinct times, which makes the newest-first order the
        // same in each run.
        const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000 + (nextSecond++));
        AnnotationsCompanion others;
        others.bookUuid = book.uuid;
        others.pageNumber = page;
        others.color = color;
        // Null means no value here: an empty but non-null string would still be written to the
        // column.
        if (!text.isNull())
            others.highlightedText = text;
        if (!note.isNull())
            others.noteContent = note;
        others.createdAt = when;
        others.updatedAt = when;
        others.userId = QStringLiteral("guest");
        const QString id = UuidUtils::v4();
        db.insert(db.annotations(), AnnotationsCompanion::insert(id, type, others));
        return db.selectSingle(db.annotations(), Where::eq(QStringLiteral("id"), id));
    }

    bool settled()
    {
        // Returns false before open() or when the view is still loading after ten seconds.
        return QTest::qWaitFor([this] { return view && !view->isLoading(); }, 10000);
    }
};
