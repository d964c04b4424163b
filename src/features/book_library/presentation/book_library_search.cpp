/*
 * Turns the typed title, author and year into a filtered, ordered list of books, joining plain
 * text matches with the results of an AI search. performSearch() copies the typed queries to the
 * applied ones and starts the searches; each takes a new generation number of its kind, goes
 * through _runAiSearch() and hands its outcome to _finish(), which keeps it only while that number
 * is the latest. filterAndSortBooks() reads the applied queries, the stored results and the recent
 * imports to build the list. The title and the author search have their own results and counters
 * but share one notice.
 */
#include "features/book_library/presentation/book_library_search.h"

#include "core/database/app_database.h"
#include "core/utils/log_categories.h"
#include "features/books/book_filters.h"
#include "features/books/book_service.h"
#include "l10n/app_localizations.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <exception>

namespace {

const QString kEmbeddingModelDisabledNotice =
    QStringLiteral("Natural-language search is off. Showing plain text matches only. Enable an embedding model in "
                   "AI settings to turn it back on.");
const QString kRankingUnavailableNotice = QStringLiteral("AI ranking unavailable — showing closest matches.");

// Answers nothing unless the whole trimmed text is an integer: " 1984 " gives 1984, while "19x4"
// and an empty text give nullopt.
std::optional<int> parseYear(const QString &text)
{
    bool ok = false;
    const int year = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(year) : std::nullopt;
}

// Equal numbers give 0, which is what lets the sort fall through to the row id.
int compareNumbers(double a, double b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

// A single year fills only the first value, a range fills both: "1984" gives {1984, none} and
// "1990 - 2000" gives {1990, 2000}, as each part is trimmed. Two or more dashes give neither
// value, and _passesTextFilters() matches no book when the first is absent.
std::pair<std::optional<int>, std::optional<int>> parseYearQuery(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.contains(QLatin1Char('-')))
        return {parseYear(trimmed), std::nullopt};
    const QStringList parts = trimmed.split(QLatin1Char('-'));
    if (parts.size() != 2)
        return {std::nullopt, std::nullopt};
    return {parseYear(parts[0]), parseYear(parts[1])};
}

// The service, the database and the three callbacks may each be empty: every use here checks
// first, falling back to the user "guest", to no books or to skipping the step.
BookLibrarySearch::BookLibrarySearch(BookService *bookService, AppDatabase *database,
                                     RagServiceFactory ragServiceFactory, EnsureEmbedded ensureEmbedded,
                                     ConfiguredModelId configuredModelId, QObject *parent)
    : QObject(parent)
    , _bookService(bookService)
    , _database(database)
    , _ragServiceFactory(std::move(ragServiceFactory))
    , _ensureEmbedded(std::move(ensureEmbedded))
    , _configuredModelId(std::move(configuredModelId))
    , _vectorCache(database)
{
}

// Changes only the typed mode; the list keeps following the applied one until performSearch()
// copies it over.
void BookLibrarySearch::setTypedAuthorMode(AuthorSearchMode mode)
{
    if (mode == _typedAuthorMode)
        return;
    _typedAuthorMode = mode;
    emit changed();
}

// A title always involves the AI search, an author only in rag mode. filterAndSortBooks() also
// uses this answer to decide whether semantic results may be added.
bool BookLibrarySearch::showsStatusBanner() const
{
    return !_appliedTitle.trimmed().isEmpty()
           || (_appliedAuthorMode == AuthorSearchMode::rag && !_appliedAuthor.trimmed().isEmpty());
}

void BookLibrarySearch::addRecentlyImported(const QString &uuid)
{
    // Removing first moves a book that is imported again to the front instead of listing it twice.
    _recentlyImported.removeAll(uuid);
    _recentlyImported.prepend(uuid);
    emit changed();
}

// --- searches --------------------------------------------------------------------------

void BookLibrarySearch::performSearch()
{
    // The filters read only the applied copies, so the text matches follow at once with the signal
    // below, while the semantic results arrive later.
    _appliedTitle = _typedTitle;
    _appliedAuthor = _typedAuthor;
    _appliedYear = _typedYear;
    _appliedAuthorMode = _typedAuthorMode;
    emit changed();
    // The task is not awaited: a QCoro task starts running when called and goes on by itself,
    // reporting through changed().
    triggerSemanticSearch(_appliedTitle);
    if (_typedAuthorMode == AuthorSearchMode::rag) {
        triggerAuthorSemanticSearch(_appliedAuthor);
    } else if (_authorSemanticResults || _authorSemanticLoading) {
        // Raising the counter makes an author search still under way out of date, so its late
        // answer cannot bring back the results dropped here.
        ++_authorSemanticGeneration;
        _authorSemanticResults.reset();
        _authorSemanticLoading = false;
        emit changed();
    }
}

void BookLibrarySearch::closeSearch()
{
    // Both counters go up so that searches in flight find themselves outdated and leave the
    // cleared state alone.
    ++_semanticGeneration;
    ++_authorSemanticGeneration;
    _typedTitle.clear();
    _typedAuthor.clear();
    _typedYear.clear();
    _appliedTitle.clear();
    _appliedAuthor.clear();
    _appliedYear.clear();
    _typedAuthorMode = AuthorSearchMode::contains;
    _appliedAuthorMode = AuthorSearchMode::contains;
    _semanticResults.reset();
    _authorSemanticResults.reset();
    _semanticLoading = false;
    _authorSemanticLoading = false;
    _notice.reset();
    _noticeKind = NoticeKind::message;
    _noticeDetails.reset();
    emit changed();
}

// The query is taken by value because the coroutine outlives the call, and the caller's
// _appliedTitle may change while it waits.
QCoro::Task<> BookLibrarySearch::triggerSemanticSearch(QString query)
{
    // A blank query cancels: it outdates the running search and clears its results and notice. The
    // author variant below leaves the shared notice as it is.
    if (query.trimmed().isEmpty()) {
        ++_semanticGeneration;
        _semanticResults.reset();
        _semanticLoading = false;
        _notice.reset();
        _noticeKind = NoticeKind::message;
        _noticeDetails.reset();
        emit changed();
        co_return;
    }
    _semanticLoading = true;
    // If the counter stood at 4, this search becomes 5 and one still holding 4 is ignored when it
    // ends. The earlier results stay in place until _finish() replaces them.
    const int generation = ++_semanticGeneration;
    emit changed();
    co_await _runAiSearch(query, Kind::title, generation);
}

QCoro::Task<> BookLibrarySearch::triggerAuthorSemanticSearch(QString query)
{
    if (query.trimmed().isEmpty()) {
        ++_authorSemanticGeneration;
        _authorSemanticResults.reset();
        _authorSemanticLoading = false;
        emit changed();
        co_return;
    }
    _authorSemanticLoading = true;
    const int generation = ++_authorSemanticGeneration;
    emit changed();
    co_await _runAiSearch(query, Kind::author, generation);
}

// Starts reading the vectors for the same user and model that _runAiSearch() will ask for, so a
// later search can join that read. Without a configured model there is nothing to read.
void BookLibrarySearch::readVectorsAhead()
{
    const std::optional<QString> modelId = _configuredModelId ? _configuredModelId() : std::nullopt;
    if (!modelId)
        return;
    const QString userId = _bookService ? _bookService->currentUserId() : QStringLiteral("guest");
    _vectorCache.readAhead(userId, *modelId);
}

// Stores a search's outcome unless a newer search of its kind started.
void BookLibrarySearch::_finish(Kind kind, int generation, std::optional<std::vector<BookSearchCandidate>> results,
                                std::optional<QString> notice, NoticeKind noticeKind,
                                std::optional<QString> noticeDetails)
{
    if (kind == Kind::title) {
        if (generation != _semanticGeneration)
            return;
        _semanticResults = std::move(results);
        _semanticLoading = false;
        // A title outcome replaces the notice even when it has none, which clears the one from an
        // earlier search.
        _notice = std::move(notice);
        _noticeKind = noticeKind;
        _noticeDetails = std::move(noticeDetails);
    } else {
        if (generation != _authorSemanticGeneration)
            return;
        _authorSemanticResults = std::move(results);
        _authorSemanticLoading = false;
        // The author search has no ranking notice; the disabled model's
        // notice is the same for both.
        if (notice) {
            _notice = std::move(notice);
            _noticeKind = noticeKind;
            _noticeDetails = std::move(noticeDetails);
        }
    }
    emit changed();
}

void BookLibrarySearch::_fail(Kind kind, int generation, NoticeKind noticeKind, const QString &failure)
{
    // The first line tells a refused connection from a missing key; what
    // follows is for the log.
    const QString reason = failure.section(QLatin1Char('\n'), 0, 0).trimmed();
    // Stores an empty list rather than nullopt: the search has ended and found nothing. The list
    // building treats both alike and adds no semantic books.
    _finish(kind, generation, std::vector<BookSearchCandidate>(),
            noticeKind == NoticeKind::embeddingFailed ? embeddingFailedNotice() : searchFailedNotice(), noticeKind,
            reason.isEmpty() ? std::nullopt : std::optional<QString>(reason));
}

// Runs one search in stages: get the service, collect the books, have them embedded, read their
// vectors, rank by the query, then let the model reorder the candidates. After each wait it checks
// that the object still exists and the generation is still the latest before touching a member; a
// newer search therefore ends this one without a signal.
QCoro::Task<> BookLibrarySearch::_runAiSearch(QString query, Kind kind, int generation)
{
    // The object can be destroyed while the coroutine is suspended. The pointer is tested before
    // _isCurrent() in each check because that call reads members.
    QPointer<BookLibrarySearch> self(this);
    QString failure;
    bool embeddingQuery = false;
    try {
        std::shared_ptr<BookSearchRagService> service;
        if (_ragServiceFactory) {
            QCoro::Task<std::shared_ptr<BookSearchRagService>> making = _ragServiceFactory();
            service = co_await making;
        }
        if (!(self && _isCurrent(kind, generation)))
            co_return;
        if (!service) {
            _finish(kind, generation, std::vector<BookSearchCandidate>(), kEmbeddingModelDisabledNotice);
            co_return;
        }
        const QString userId = _bookService ? _bookService->currentUserId() : QStringLiteral("guest");
        std::vector<Book> books;
        if (_database) {
            for (Book &book : _database->getAllBooks(userId)) {
                // Books with an import status, pending or failed, are neither embedded nor ranked.
                if (!book.importStatus)
                    books.push_back(std::move(book));
            }
        }
        std::optional<QString> embeddingFailure;
        if (_ensureEmbedded) {
            const std::vector<Book> toEmbed = books;
            QCoro::Task<std::optional<QString>> ensuring = _ensureEmbedded(toEmbed);
            embeddingFailure = co_await ensuring;
        }
        if (!(self && _isCurrent(kind, generation)))
            co_return;
        // A reported embedding failure ends the search here, before any ranking, with the same
        // kind of notice as a failure to embed the query.
        if (embeddingFailure) {
            qCWarning(lcLibrary).noquote() << (kind == Kind::title ? QStringLiteral("AI book search failed: ")
                                                                   : QStringLiteral("AI author search failed: "))
                                                  + *embeddingFailure;
            _fail(kind, generation, NoticeKind::embeddingFailed, *embeddingFailure);
            co_return;
        }
        const std::optional<QString> modelId = service->currentModelId();
        // Vectors are looked up by user and model, so without a model id the search ends empty and
        // without a notice.
        if (!modelId) {
            _finish(kind, generation, std::vector<BookSearchCandidate>(), std::nullopt);
            co_return;
        }
        // Waits for a read ahead of the same vectors rather than reading them again.
        QCoro::Task<BookVectorSet> reading = _vectorCache.vectorsWhenRead(userId, *modelId);
        const BookSearchRagService::BookVectors vectors = co_await reading;
        if (!(self && _isCurrent(kind, generation)))
            co_return;
        embeddingQuery = true; // the query is embedded by the same model
        const std::vector<BookSearchCandidate> candidates = co_await service->rankCandidates(query, books, vectors);
        embeddingQuery = false;
        if (!(self && _isCurrent(kind, generation)))
            co_return;
        // With no candidates the model is not asked at all.
        if (candidates.empty()) {
            _finish(kind, generation, std::vector<BookSearchCandidate>(), std::nullopt);
            co_return;
        }
        const BookSearchResult result = co_await service->rerankWithLLM(query, candidates);
        if (!(self && _isCurrent(kind, generation)))
            co_return;
        std::optional<QString> notice;
        // The results are still used when the model did not rank them; only a title search says
        // so.
        if (kind == Kind::title && !result.rankedByModel)
            notice = kRankingUnavailableNotice;
        _finish(kind, generation, result.items, notice);
        co_return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    qCWarning(lcLibrary).noquote() << (kind == Kind::title ? QStringLiteral("AI book search failed: ")
                                                           : QStringLiteral("AI author search failed: "))
                                          + failure;
    // The failure is logged above even for an outdated search, but only a current one may change
    // the notice.
    if (!(self && _isCurrent(kind, generation)))
        co_return;
    // The flag is true only while rankCandidates() runs. An exception from there counts as an
    // embedding failure, one from rerankWithLLM() or an earlier stage as a failed search.
    _fail(kind, generation, embeddingQuery ? NoticeKind::embeddingFailed : NoticeKind::searchFailed, failure);
}

QString BookLibrarySearch::embeddingFailedNotice()
{
    return AppLocalizations::english().librarySearchEmbeddingFailed();
}

QString BookLibrarySearch::searchFailedNotice()
{
    return AppLocalizations::english().librarySearchFailed();
}

bool BookLibrarySearch::_isCurrent(Kind kind, int generation) const
{
    return generation == (kind == Kind::title ? _semanticGeneration : _authorSemanticGeneration);
}

// --- ordering ------------------------------------------------------------------------

bool BookLibrarySearch::_passesTextFilters(const Book &book) const
{
    // The title, author and year tests must all pass, and a blank query skips its test. A missing
    // author counts as an empty text, so it fails the exact and contains modes.
    if (!_appliedTitle.trimmed().isEmpty() && !book.title.toLower().contains(_appliedTitle.toLower()))
        return false;
    if (!_appliedAuthor.trimmed().isEmpty()) {
        const QString author = book.author.value_or(QString());
        switch (_appliedAuthorMode) {
        case AuthorSearchMode::exact:
            if (author.compare(_appliedAuthor, Qt::CaseInsensitive) != 0)
                return false;
            break;
        case AuthorSearchMode::contains:
            if (!author.contains(_appliedAuthor, Qt::CaseInsensitive))
                return false;
            break;
        case AuthorSearchMode::rag:
            // In rag mode the author text itself is not compared. Until there are results, or when
            // they are empty, every book passes this test; after that only books among the results
            // do.
            if (_authorSemanticResults && !_authorSemanticResults->empty()) {
                const bool found = std::any_of(_authorSemanticResults->begin(), _authorSemanticResults->end(),
                                               [&](const BookSearchCandidate &c) { return c.book.uuid == book.uuid; });
                if (!found)
                    return false;
            }
            break;
        }
    }
    if (!_appliedYear.trimmed().isEmpty()) {
        // A book without a valid date cannot match a year query.
        if (!book.publishDate || !book.publishDate->isValid())
            return false;
        const int year = book.publishDate->date().year();
        const auto [first, last] = parseYearQuery(_appliedYear);
        if (!first)
            return false;
        // Both ends of a range count: "1990-2000" keeps 1990 and 2000 and drops 2001. Without a
        // second year only the exact year passes.
        if (last ? (year < *first || year > *last) : year != *first)
            return false;
    }
    return true;
}

std::vector<Book> BookLibrarySearch::_sorted(std::vector<Book> books, const BookLibraryViewOptions &options,
                                             const BookService &service) const
{
    // Each book's key is computed once; equal keys fall back to the row id,
    // in the same direction, so the order never depends on the stream's.
    struct Keyed
    {
        QString text;
        double number = 0;
        bool unread = false;
        qint64 id = 0;
        size_t index = 0;
    };
    const BookSortField field = options.sortField;
    // The sort moves these small keys instead of whole books; index leads back to the book each
    // key came from.
    std::vector<Keyed> keys(books.size());
    for (size_t i = 0; i < books.size(); ++i) {
        const Book &b = books[i];
        Keyed &k = keys[i];
        k.id = b.id;
        k.index = i;
        switch (field) {
        case BookSortField::title:
            k.text = b.title.toLower();
            break;
        case BookSortField::author:
            k.text = b.author.value_or(QString()).toLower();
            break;
        case BookSortField::publishYear:
            // A book without a valid date sorts as year 0, so before dated ones when ascending and
            // after them when descending.
            k.number = b.publishDate && b.publishDate->isValid() ? b.publishDate->date().year() : 0;
            break;
        case BookSortField::importDate:
            // A double holds present-day milliseconds exactly, so no two different times become
            // equal here.
            k.number = double(b.createdAt.toMSecsSinceEpoch());
            break;
        case BookSortField::readDateTime:
            k.unread = !b.lastReadAt.has_value();
            k.number = b.lastReadAt ? double(b.lastReadAt->toMSecsSinceEpoch()) : 0;
            break;
        case BookSortField::readingProgress:
            k.number = b.progress;
            break;
        case BookSortField::fileSize:
            // A size the service cannot give counts as 0.
            k.number = double(service.getCachedStoredBookFileSize(b).value_or(0));
            break;
        }
    }
    const bool ascending = options.sortAscending;
    const bool textual = field == BookSortField::title || field == BookSortField::author;
    std::stable_sort(keys.begin(), keys.end(), [&](const Keyed &a, const Keyed &b) {
        // Never-read books come after all read ones, in both directions.
        if (a.unread != b.unread)
            return b.unread;
        int order = 0;
        // Both sides have the same unread state by now. Two never-read books have no time to
        // compare and go straight to the row id.
        if (!a.unread) {
            if (textual)
                order = a.text.compare(b.text);
            else
                order = compareNumbers(a.number, b.number);
        }
        // With equal titles, ids 3 and 7 come out as 3, 7 when ascending and 7, 3 when descending.
        if (order == 0)
            order = a.id < b.id ? -1 : (a.id > b.id ? 1 : 0);
        return ascending ? order < 0 : order > 0;
    });
    std::vector<Book> out;
    out.reserve(books.size());
    // Each index occurs once among the keys, so no book is moved from twice.
    for (const Keyed &k : keys)
        out.push_back(std::move(books[k.index]));
    return out;
}

// Besides building the list, a call remembers the order, filters and queries it was given and may
// empty the recent imports, so it is not a plain read. The books are split into pending, recent
// and candidate ones; only the candidates go through the text, semantic and group filters.
std::vector<Book> BookLibrarySearch::filterAndSortBooks(const std::vector<Book> &books,
                                                        const BookLibraryViewOptions &options,
                                                        const BookService &service)
{
    // 1. A change of order, filters or applied queries drops the recent imports.
    Memo memo{options.sortField, options.sortAscending, options.filterStates, options.filterValues,
              _appliedTitle,     _appliedAuthor,        _appliedYear};
    // The first call has nothing to compare with, so recent imports noted before it are kept.
    if (_memo
        && (_memo->sortField != memo.sortField || _memo->sortAscending != memo.sortAscending
            || _memo->filterStates != memo.filterStates || _memo->filterValues != memo.filterValues
            || _memo->title != memo.title || _memo->author != memo.author || _memo->year != memo.year))
        _recentlyImported.clear();
    _memo = std::move(memo);

    // 2. Pending imports, newest first. A failed import is no book of any
    // filter, collection or search: it shows in the whole library only,
    // where it can be looked at and removed. One still being imported shows
    // everywhere, so that the import just started does not seem lost.
    const bool narrowed = options.hasActiveFilters() || !_appliedTitle.trimmed().isEmpty()
                          || !_appliedAuthor.trimmed().isEmpty() || !_appliedYear.trimmed().isEmpty();
    std::vector<Book> pending;
    for (const Book &book : books) {
        if (book.importStatus && !(narrowed && isFailedImport(book)))
            pending.push_back(book);
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Book &a, const Book &b) { return a.createdAt > b.createdAt; });

    // 3. Recently imported books, in list order (pinned ones stay candidates).
    QHash<QString, const Book *> byUuid;
    byUuid.reserve(qsizetype(books.size()));
    // The map and the candidate list below hold pointers into the caller's vector, valid for this
    // call only; whatever goes into the result is copied.
    for (const Book &book : books)
        byUuid.insert(book.uuid, &book);
    std::vector<Book> recent;
    QSet<QString> recentUuids;
    for (const QString &uuid : _recentlyImported) {
        const Book *book = byUuid.value(uuid);
        // Skips uuids that are not in the given list, unfinished imports, pinned books and
        // repeats. A skipped uuid stays in _recentlyImported, so a book whose import is still
        // running can appear here in a later call.
        if (!book || book->importStatus || book->isPinned || recentUuids.contains(uuid))
            continue;
        // Recent imports pass through neither the text nor the group filters, so a new book shows
        // even where it matches nothing.
        recent.push_back(*book);
        recentUuids.insert(uuid);
    }

    // 4, 5. Candidates and the text filters.
    std::vector<const Book *> candidates;
    candidates.reserve(books.size());
    for (const Book &book : books) {
        // Leaving out pending and recent books here keeps them from appearing twice in the result.
        if (!book.importStatus && !recentUuids.contains(book.uuid))
            candidates.push_back(&book);
    }
    std::vector<Book> matched;
    matched.reserve(candidates.size());
    QSet<QString> matchedUuids;
    for (const Book *book : candidates) {
        if (_passesTextFilters(*book)) {
            matched.push_back(*book);
            matchedUuids.insert(book->uuid);
        }
    }

    // 6. Semantic additions, in the order of the results.
    std::vector<Book> semantic;
    if (showsStatusBanner()) {
        const bool titleApplied = !_appliedTitle.trimmed().isEmpty();
        const bool titleResults = titleApplied && _semanticResults && !_semanticResults->empty();
        const bool authorResults = _appliedAuthorMode == AuthorSearchMode::rag && _authorSemanticResults
                                   && !_authorSemanticResults->empty();
        QStringList uuids;
        // With results for both queries a book must be in both, in the order of the title results:
        // titles A, B, C and authors C, A give A, C.
        if (titleResults && authorResults) {
            QSet<QString> authorUuids;
            for (const BookSearchCandidate &item : *_authorSemanticResults)
                authorUuids.insert(item.book.uuid);
            for (const BookSearchCandidate &item : *_semanticResults) {
                if (authorUuids.contains(item.book.uuid))
                    uuids.append(item.book.uuid);
            }
        } else if (titleResults || authorResults) {
            // With results of one kind only, that list is taken whole.
            for (const BookSearchCandidate &item : titleResults ? *_semanticResults : *_authorSemanticResults)
                uuids.append(item.book.uuid);
        }
        QSet<QString> candidateUuids;
        QHash<QString, const Book *> candidateByUuid;
        for (const Book *book : candidates)
            candidateByUuid.insert(book->uuid, book);
        QSet<QString> added;
        for (const QString &uuid : uuids) {
            const Book *book = candidateByUuid.value(uuid);
            // Drops results that are no candidates in this list, books the text filters already
            // matched, and repeats.
            if (!book || matchedUuids.contains(uuid) || added.contains(uuid))
                continue;
            // Copies the book from the given list, not the one kept in the search result, so a row
            // changed since the search shows its present state.
            semantic.push_back(*book);
            added.insert(uuid);
        }
    }

    // 7. Group filters, with the rules of the filter sidebar's counts.
    const CachedFileExistence *existence = service.fileExistence();
    // Keeps the order of what it is given, which matters for the semantic books: they stay in the
    // order of the results. Without active filters the list passes through unchanged.
    const auto groupFiltered = [&](std::vector<Book> list) {
        if (!options.hasActiveFilters())
            return list;
        std::vector<Book> kept;
        kept.reserve(list.size());
        for (Book &book : list) {
            if (bookMatchesActiveFilters(book, options.filterStates, options.filterValues, existence))
                kept.push_back(std::move(book));
        }
        return kept;
    };
    matched = groupFiltered(std::move(matched));
    semantic = groupFiltered(std::move(semantic));

    // 8. Sort, then 9. concatenate.
    matched = _sorted(std::move(matched), options, service);
    std::vector<Book> result;
    result.reserve(pending.size() + recent.size() + matched.size() + semantic.size());
    // Runs twice over each list, once for pinned and once for unpinned books, so each book lands
    // in exactly one of the two passes and keeps its order within it.
    const auto append = [&result](const std::vector<Book> &list, bool pinned) {
        for (const Book &book : list) {
            if (book.isPinned == pinned)
                result.push_back(book);
        }
    };
    // The final order is pending, pinned matches, pinned semantic books, recent imports, other
    // matches, other semantic books. Pinned books therefore stay above the recent ones.
    result.insert(result.end(), pending.begin(), pending.end());
    append(matched, true);
    append(semantic, true);
    result.insert(result.end(), recent.begin(), recent.end());
    append(matched, false);
    append(semantic, false);
    return result;
}

// Text made only of spaces counts as no query, as it does in the filters.
bool BookLibrarySearch::hasAppliedQuery() const
{
    return !_appliedTitle.trimmed().isEmpty() || !_appliedAuthor.trimmed().isEmpty()
           || !_appliedYear.trimmed().isEmpty();
}
