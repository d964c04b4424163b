// Opening a book in the reader screen: the file, its rows, the engine (or the
// processed cache of a single-HTML book), the initial position and its reveal.
#include "features/reader/presentation/screens/epub_reader.h"

#include "services/window_services.h"
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/network/network_http_client.h"
#include "core/utils/log_categories.h"
#include "l10n/app_localizations.h"
#include "catalogues/aozora/aozora_gaiji_service.h"
#include "features/books/book_service.h"
#include "reader_stores/highlight_manager.h"
#include "reader_stores/reader_settings_manager.h"
#include "epub/aozora_processed_cache.h"
#include "epub/archive_resource_manager.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/reader_screen_common.h"
#include "features/reader_chrome/signal_or_timeout.h"
#include "features/reader/presentation/widgets/views/horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/paginated_horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "shared/widgets/item_scroll_controller.h"
#include "shared/widgets/write_failure_notice.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <cmath>
#include <exception>

namespace {

// The user id that book rows are looked up by. A missing service, an empty id and one made of
// spaces all become "guest", so reads and writes in this screen agree on the same rows.
QString currentUserIdOf(const WindowServices &context)
{
    const BookService *books = context.bookService();
    const QString id = books ? books->currentUserId().trimmed() : QString();
    return id.isEmpty() ? QStringLiteral("guest") : id;
}

} // namespace

// --- position rules --------------------------------------------------------------

std::pair<QString, int> EPUBReader::splitPositionString(const QString &position)
{
    // Splits at the last slash, since the chapter path may contain slashes of its own:
    // "text/ch1.xhtml_12/40" gives the node "text/ch1.xhtml_12" and the offset 40. An offset that
    // is not a number counts as 0.
    const qsizetype slash = position.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {position, 0};
    bool ok = false;
    const int offset = position.mid(slash + 1).toInt(&ok);
    return {position.left(slash), ok ? offset : 0};
}

// Checks a stored node id against the book as it is now. The chapter must be in the spine and the
// paragraph must be known to it or lie one past its last: with paragraphs 0 to 9, index 10 passes
// and 11 does not.
bool EPUBReader::_isRestorableNodeId(EpubV2Resolver *resolver, const std::optional<QString> &nodeId)
{
    if (!nodeId || !resolver)
        return false;
    // The last underscore separates the paragraph, because file names may hold underscores too:
    // "part_1.xhtml_7" is paragraph 7 of "part_1.xhtml".
    const qsizetype underscore = nodeId->lastIndexOf(QLatin1Char('_'));
    if (underscore < 0)
        return false;
    const QString chapter = nodeId->left(underscore);
    if (!resolver->spine().contains(chapter))
        return false;
    bool ok = false;
    const int index = nodeId->mid(underscore + 1).toInt(&ok);
    if (!ok || index < 0)
        return false;
    // The chapter's own table: the load may still be counting the others.
    const QMap<int, int> table = resolver->chapterParagraphStarts(chapter);
    // With no paragraph table there is nothing to check the index against, so the known chapter is
    // enough. This also keeps lastKey below from being asked of an empty map.
    if (table.isEmpty())
        return true;
    // One past the last paragraph is where a chapter's end is saved.
    return table.contains(index) || index <= table.lastKey() + 1;
}

// Turns a share of the book, 0 to 1, into a node id. A book that yields a page measure is placed
// by that measure, other books by their word counts. The id names a paragraph without an offset,
// so the place is near the old one rather than exact.
std::optional<QString> EPUBReader::_nodeIdForBookProgress(const EpubV2Resolver *resolver, double progress)
{
    if (resolver && !resolver->spine().isEmpty()) {
        if (const std::optional<SpinePageMeasure> measure = SpinePageMeasure::of(*resolver)) {
            const QString path = measure->pathAt(progress);
            // A fixed page is a single place, so its paragraph number is 0.
            if (measure->isFixedPage(path))
                return path + QStringLiteral("_0");
            // A reflowable item among the pages: the paragraph its share of
            // the value reaches.
            const int local = int(std::lround(measure->fractionOf(path, progress)
                                              * resolver->chapterWordCounts().value(path, 0)));
            int paragraph = 0;
            const QMap<int, int> table = resolver->chapterParagraphCumulativeCounts().value(path);
            // The map runs in key order, so the walk keeps the last paragraph whose count does not
            // exceed local. With counts 0, 150 and 260 for paragraphs 0, 1 and 2 and a local of
            // 200, it stops at 260 and keeps paragraph 1.
            for (auto it = table.constBegin(); it != table.constEnd() && it.value() <= local; ++it)
                paragraph = it.key();
            return path + QLatin1Char('_') + QString::number(paragraph);
        }
    }
    // Without words there is no scale to place the progress on. _loadEpub then opens the book at
    // its first chapter.
    if (!resolver || resolver->spine().isEmpty() || resolver->totalBookWordCount() <= 0)
        return std::nullopt;
    const int total = resolver->totalBookWordCount();
    // The word the progress points at: 0.25 of 2000 words is 500. The clamp keeps a value outside
    // 0 to 1 within the book.
    const int target = int(std::lround(std::clamp(progress * total, 0.0, double(total))));
    std::optional<QString> chapter;
    // Finds the last chapter that begins at or before the target. With chapters beginning at 0,
    // 300 and 900 and a target of 500, the second one is taken. Stopping at the first larger
    // offset relies on offsets that rise along the spine.
    for (const QString &path : resolver->spine()) {
        if (resolver->chapterBookOffsets().value(path, 0) <= target)
            chapter = path;
        else
            break;
    }
    if (!chapter)
        chapter = resolver->spine().first();
    // The words left within the chapter: 500 minus 300 leaves 200 in that example, and the
    // paragraph is then found as for a page measure.
    const int local = target - resolver->chapterBookOffsets().value(*chapter, 0);
    int paragraph = 0;
    const QMap<int, int> table = resolver->chapterParagraphCumulativeCounts().value(*chapter);
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        if (it.value() <= local)
            paragraph = it.key();
        else
            break;
    }
    return *chapter + QLatin1Char('_') + QString::number(paragraph);
}

// Maps a chapter file to one title. An entry for the file itself replaces whatever is there, while
// an entry with a fragment fills in only where no title stands yet. With "ch1.xhtml#a" before
// "ch1.xhtml", the second title is the one kept.
QHash<QString, QString> EPUBReader::chapterTitlesFromToc(const QList<TocItem> &toc)
{
    QHash<QString, QString> titles;
    // A named std::function, because the lambda has to call itself for the nested entries.
    std::function<void(const QList<TocItem> &)> walk = [&](const QList<TocItem> &items) {
        for (const TocItem &item : items) {
            const qsizetype hash = item.path.indexOf(QLatin1Char('#'));
            if (hash < 0)
                titles.insert(item.path, item.title);
            else if (!titles.contains(item.path.left(hash)))
                titles.insert(item.path.left(hash), item.title);
            walk(item.children);
        }
    };
    walk(toc);
    return titles;
}

// Collects the paths as they are written, fragments included, unlike the title map, which cuts
// them off. Repeated paths fall together in the set.
QSet<QString> EPUBReader::allPathsOfToc(const QList<TocItem> &toc)
{
    QSet<QString> paths;
    std::function<void(const QList<TocItem> &)> walk = [&](const QList<TocItem> &items) {
        for (const TocItem &item : items) {
            paths.insert(item.path);
            walk(item.children);
        }
    };
    walk(toc);
    return paths;
}

// --- rows ----------------------------------------------------------------------------

std::optional<Book> EPUBReader::_loadBookMetadataForReader()
{
    AppDatabase *db = _context.database();
    if (!db)
        return std::nullopt;
    try {
        // Both conditions are needed: the same book uuid may have a row for another user.
        return db->selectSingle(db->books(), Where::eq(QStringLiteral("uuid"), _bookUuid) &&
                                                 Where::eq(QStringLiteral("user_id"), currentUserIdOf(_context)));
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Error loading book metadata: ") + QString::fromUtf8(e.what());
        // A failed read looks like a missing row, and the load can go on without one: the progress
        // is then 0 and the custom contents get no stored text.
        return std::nullopt;
    }
}

void EPUBReader::_followBookRow()
{
    AppDatabase *db = _context.database();
    if (!db)
        return;
    // One read for a burst of writes, a turn later.
    const QString table = db->books().actualTableName();
    // The reader is the context object, so the connection ends with it. The table name is captured
    // by value, as the handler runs long after this method has returned.
    connect(db, &AppDatabase::tablesUpdated, this, [this, table](const QSet<QString> &tables) {
        if (!tables.contains(table) || _bookRowReloadScheduled)
            return;
        // The first matching update sets the flag and the following ones are ignored until the
        // timer has run, so ten writes in one turn lead to one read.
        _bookRowReloadScheduled = true;
        QTimer::singleShot(0, this, &EPUBReader::_reloadBookRow);
    });
}

void EPUBReader::_reloadBookRow()
{
    // Cleared before the read, so a write reported from here on schedules a reload of its own.
    _bookRowReloadScheduled = false;
    // Before the load has read the row there is nothing to follow yet.
    if (!_book)
        return;
    // A row gone (deleted in the library) leaves the open book as it is.
    if (std::optional<Book> row = _loadBookMetadataForReader(); row && *row != *_book)
        _book = row;
}

// Reads this user's local record of the book, which is where _tryLoadAozoraCache finds the path of
// the processed cache. A missing database, a missing row and a failed read all give none.
std::optional<BookLocalRecord> EPUBReader::_loadBookLocalRecord()
{
    AppDatabase *db = _context.database();
    if (!db)
        return std::nullopt;
    try {
        return db->selectSingle(db->bookLocalRecords(),
                                Where::eq(QStringLiteral("book_uuid"), _bookUuid) &&
                                    Where::eq(QStringLiteral("user_id"), currentUserIdOf(_context)));
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Error loading book local record: ") +
                                             QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

// Compares without regard to case and answers false while no row is loaded. That is why _loadEpub
// reads the row before it chooses between the cache and the parse.
bool EPUBReader::_isAozoraBook() const
{
    return _book && _book->format.toLower() == QStringLiteral("aozora");
}

// --- the processed cache of a single-HTML book --------------------------------------

QCoro::Task<bool> EPUBReader::_tryLoadAozoraCache(QString fingerprint)
{
    QPointer<EPUBReader> self(this);
    // No recorded path means no cache was stored for this book; false sends _loadEpub on to a
    // normal parse.
    if (!_bookLocalRecord || !_bookLocalRecord->cachePath || _bookLocalRecord->cachePath->isEmpty())
        co_return false;
    const QString path = *_bookLocalRecord->cachePath;
    // A cache file that has been removed is an ordinary case and is passed over without a warning.
    if (!QFileInfo(path).isFile())
        co_return false;
    bool accepted = false;
    QString failure;
    try {
        const std::optional<QString> text = AozoraProcessedCache::readCacheFile(path);
        if (!text)
            throw std::runtime_error(("cannot read " + path).toStdString());
        EpubV2Resolver *resolver = _resolver.get();
        // The fingerprint of the present file goes along, so that a cache made from other bytes
        // can be refused. A refusal comes back as false, not as an exception.
        accepted = co_await resolver->loadFromAozoraCacheJson(*text, fingerprint);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // A cache that cannot be read costs time but does not stop the book from opening: the caller
    // parses the file instead.
    if (!failure.isEmpty()) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to load Aozora processed cache: ") + failure;
        co_return false;
    }
    // Also false when the reader was closed during the load, so the result does not claim success
    // for a screen that is gone.
    co_return self && accepted;
}

// Writes the cache file first and records its path in the local row afterwards. If the export or
// the write throws, the row is left alone and does not point to a file that was not finished. A
// failure is logged and the open book is unaffected.
void EPUBReader::_saveAozoraCache(const QString &fingerprint)
{
    try {
        const QString cachePath = AozoraProcessedCache::cachePathForBook(_filePath);
        AozoraProcessedCache::writeCacheFile(cachePath, _resolver->exportAozoraCacheJson(fingerprint));
        if (AppDatabase *db = _context.database())
            db->updateBookLocalState(_bookUuid, currentUserIdOf(_context), std::nullopt, cachePath);
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to save Aozora processed cache: ") +
                                             QString::fromUtf8(e.what());
    }
}

// Prepares the external-character images with a client of its own, closed
// afterwards whatever happened. A failure is logged, answers none and sets
// _aozoraGaijiFailed, so the book opens from its bytes.
QCoro::Task<std::optional<PreparedAozoraHtml>> EPUBReader::_prepareAozoraGaiji(QByteArray bytes)
{
    QPointer<EPUBReader> self(this);
    // Cleared at the start, so the flag speaks of this run and not of an earlier load.
    _aozoraGaijiFailed = false;
    AozoraGaijiService *gaiji = _context.aozoraGaijiService();
    // No service is not a failure: the flag stays false, and _loadEpub may still store its cache.
    if (!gaiji)
        co_return std::nullopt;
    // Owned by this coroutine's frame, so the client outlives the wait in which the service uses
    // its raw pointer.
    auto client = std::make_unique<NetworkHttpClient>();
    std::optional<PreparedAozoraHtml> prepared;
    QString failure;
    try {
        QCoro::Task<std::optional<PreparedAozoraHtml>> preparing = gaiji->prepareBytesIfNeeded(bytes, client.get());
        prepared = co_await preparing;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Stands after the try block, so the path with an exception reaches it as well.
    client->close();
    if (!failure.isEmpty()) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to prepare Aozora gaiji images: ") + failure;
        // Sets a failure apart from a book that needed no images, since both return none.
        // _loadEpub reads the flag to decide whether the result may be cached.
        if (self)
            _aozoraGaijiFailed = true;
        co_return std::nullopt;
    }
    co_return prepared;
}

// --- the load ---------------------------------------------------------------------------

void EPUBReader::_failLoad(const QString &message, const QString &details)
{
    // Sets the state of a failed load and shows the error page. It does not emit loadFinished;
    // _loadEpub does that itself after the call.
    _errorMessage = message;
    _errorDetails = details;
    _isLoading = false;
    _showPage(QStringLiteral("reader-error"), _buildErrorPage());
}

// Parses a chapter ahead of its use and drops the result. A parse error passes through to the
// caller: _preloadChapterIfNotCached logs it, while in _loadEpub it makes the whole load fail.
QCoro::Task<> EPUBReader::_ensureChapterParsed(QString path)
{
    if (!_resolver || _resolver->isChapterCached(path))
        co_return;
    QFuture<std::shared_ptr<const EpubNode>> parse = _resolver->getChapterAsync(path);
    co_await parse;
}

QCoro::Task<> EPUBReader::_preloadChapterIfNotCached(int spineIndex)
{
    QPointer<EPUBReader> self(this);
    // An index outside the spine is quietly ignored, so a caller may ask for the neighbour of the
    // first or last chapter without checking.
    if (!_resolver || spineIndex < 0 || spineIndex >= _resolver->spine().size())
        co_return;
    // A copy, because the path is still needed for the log after the wait.
    const QString path = _resolver->spine().at(spineIndex);
    try {
        co_await _ensureChapterParsed(path);
    } catch (const std::exception &e) {
        if (self)
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to preload chapter ") + path +
                                                 QStringLiteral(": ") + QString::fromUtf8(e.what());
    }
}

QCoro::Task<> EPUBReader::_loadEpub()
{
    // Each wait in this method is followed by a test of this pointer before a member is used
    // again. If the reader is gone the coroutine just ends, and loadFinished is not emitted.
    QPointer<EPUBReader> self(this);
    _lastMinItemIndex.reset();
    // 2. A missing file ends here, without the book-opened message.
    if (!QFileInfo(_filePath).isFile()) {
        _failLoad(QStringLiteral("File not found: ") + _filePath);
        emit loadFinished();
        co_return;
    }
    // Filled in by the catch block and acted on after it, once the reader is known to be alive.
    QString failure;
    std::optional<WriteFailure> libraryFailure;
    // The engine could not read the bytes as a book.
    bool unreadable = false;
    try {
        // 3. to 5. The rows.
        _book = _loadBookMetadataForReader();
        _bookLocalRecord = _loadBookLocalRecord();
        // 6. The bytes and their fingerprint.
        QFile file(_filePath);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(("Cannot read " + _filePath + ": " + file.errorString()).toStdString());
        const QByteArray bytes = file.readAll();
        file.close();
        // The same value is used to test an existing cache and to mark a new one, which ties the
        // cache to these exact bytes.
        const QString fingerprint = ArchiveResourceManager::hashBytes(bytes);
        // 7. The engine.
        _resolver = std::make_unique<EpubV2Resolver>();
        EpubV2Resolver *resolver = _resolver.get();
        // 8. A single-HTML book reuses its processed cache when it fits.
        bool fromCache = false;
        if (_isAozoraBook()) {
            fromCache = co_await _tryLoadAozoraCache(fingerprint);
            if (!self)
                co_return;
        }
        if (!fromCache) {
            // 9. The external characters of an Aozora work become images.
            bool prepareFailed = false;
            std::optional<PreparedAozoraHtml> prepared;
            if (_isAozoraBook()) {
                QCoro::Task<std::optional<PreparedAozoraHtml>> preparing = _prepareAozoraGaiji(bytes);
                prepared = co_await preparing;
                if (!self)
                    co_return;
                // No prepared text alone may mean that nothing had to be replaced; together with
                // the flag it means that the attempt failed.
                prepareFailed = !prepared && _aozoraGaijiFailed;
            }
            // 10. Parse the book on a worker; the images join its resources.
            if (prepared) {
                // The prepared text stands in for the file's own bytes. It is a named local, so it
                // stays alive through the wait below.
                const QByteArray html = prepared->html.toUtf8();
                co_await resolver->load(html);
                if (!self)
                    co_return;
                // The images have to be in the archive before the export below, or the cache would
                // be written without them.
                for (const auto &[path, imageBytes] : prepared->resources.files())
                    resolver->archive.putFile(path, imageBytes);
            } else {
                co_await resolver->load(bytes);
                if (!self)
                    co_return;
            }
            // 11. Export right after the load: a chapter parse frees its bytes.
            // Without its images the cache would keep a book that lacks them.
            if (_isAozoraBook() && !prepareFailed)
                _saveAozoraCache(fingerprint);
        }
        // 12. Stored highlights get their missing texts.
        _resolveAndSaveMissingHighlightTexts();
        // 13. The contents.
        const QList<TocItem> toc = resolver->toc();
        // 14. The book's reader settings.
        const std::optional<QString> defaultMode = _detectedWritingMode();
        ReaderSettingsManager &settings = _context.readerSettingsManager();
        const QString bookId = _bookUuid;
        co_await settings.loadBook(bookId, defaultMode);
        if (!self)
            co_return;
        // Runs after the settings are loaded, since it looks at the mode they now hold.
        _keepRightToLeftBookHorizontal();
        // 15. The saved position string.
        std::optional<QString> savedPosition = settings.getLastReadNode();
        std::optional<QString> node;
        int offset = 0;
        if (savedPosition) {
            const auto [id, off] = splitPositionString(*savedPosition);
            node = id;
            offset = off;
        }
        // 16. Only a node of this book's chapters counts.
        if (!_isRestorableNodeId(resolver, node)) {
            // All three are dropped together. If the string were kept, it would further down be
            // taken as the position already saved, although the book did not open there.
            node.reset();
            offset = 0;
            savedPosition.reset();
        }
        // 17. Else the row's progress.
        const double progress = std::clamp(_book ? _book->progress : 0.0, 0.0, 1.0);
        // A progress of 0 gives no node, so an unread book opens at its start and is shown at
        // once, without a hidden jump.
        if (!node && progress > 0.0) {
            node = _nodeIdForBookProgress(resolver, progress);
            offset = 0;
        }
        // 18.
        _progress = progress;
        // 19. The initial chapter, parsed before the view asks for it.
        std::optional<QString> initialChapter;
        // The first chapter is the fallback; a node whose chapter is in the spine replaces it. An
        // empty spine leaves it unset, and then nothing is parsed.
        if (!resolver->spine().isEmpty())
            initialChapter = resolver->spine().first();
        if (node) {
            // Takes everything before the last underscore, so "part_1.xhtml_7" gives
            // "part_1.xhtml", in line with _isRestorableNodeId.
            const QString chapter = node->section(QLatin1Char('_'), 0, -2);
            if (resolver->spine().contains(chapter))
                initialChapter = chapter;
        }
        if (initialChapter) {
            co_await _ensureChapterParsed(*initialChapter);
            if (!self)
                co_return;
        }
        // 20. Opened now.
        _writeLastReadAt();
        // 21. The screen's state.
        _bookTitle = resolver->title().value_or(QStringLiteral("Unknown Book"));
        // A title made of spaces counts as missing too.
        if (_bookTitle->trimmed().isEmpty())
            _bookTitle = QStringLiteral("Unknown Book");
        _toc = toc;
        _customToc = decodeCustomTocItems(_book ? _book->customTocJson : std::nullopt);
        _chapterTitleCache = chapterTitlesFromToc(_toc);
        _allTocPaths = allPathsOfToc(_toc);
        _currentChapterPath = initialChapter;
        // The entry of the opening node itself (a later section of the
        // chapter marks that section), as a position report would mark it.
        _currentTocPath = initialChapter ? std::optional<QString>(_resolveTocPathForPosition(
                                               *initialChapter, std::nullopt, node))
                                         : std::nullopt;
        // With a position to restore, the page stays transparent until
        // _revealContentAfterInitialPosition has made the jump; otherwise the reader would see the
        // start of the chapter first.
        _contentOpacity = node ? 0.0 : 1.0;
        _isLoading = false;
        // 22. The initial position.
        if (node) {
            // Set before the view is built, so that the scrolling of a fresh view is not taken for
            // reading and does not replace the node to restore.
            _setSuppressScrollUpdates(true);
            _setLastReadNodeId(node);
            _lastReadOffset = offset;
            // What is stored now counts as saved: an unchanged position is
            // not written again.
            _lastSavedNodeId = node;
            // Empty when the node was worked out from the progress, because no usable string is
            // stored in that case.
            _lastSavedPosition = savedPosition;
            _lastSavedProgress = progress;
        }
        if (resolver->spine().isEmpty()) {
            _showPage(QStringLiteral("reader-empty"), _buildEmptyPage());
        } else {
            _showPage(QStringLiteral("reader-content"), _buildReadingLayout());
            _rebuildReaderView();
        }
        if (node) {
            const QString nodeId = *node;
            // Runs a turn later, after this method has gone on to finish the load. The node and
            // offset are captured by value, as the locals are gone by then, and the call is
            // dropped if the reader is destroyed first.
            QTimer::singleShot(0, this, [this, nodeId, offset] { _revealContentAfterInitialPosition(nodeId, offset); });
        } else {
            // No jump will follow, so the two flags and their signals, which tell that the
            // position is final, are dealt with here.
            _contentRevealed = true;
            _initialPositionApplied = true;
            emit contentRevealed();
            emit initialPositionSettled();
        }
        // 23. and 24.
        _updateWindowTitle(*_bookTitle);
        _broadcastBookOpened(false);
        _tellIfLibraryReadOnly();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        // The pointer form of the cast gives null for another type of exception, so other errors
        // leave libraryFailure empty and are shown with their own text.
        if (const auto *database = dynamic_cast<const DatabaseError *>(&e))
            libraryFailure = database->writeFailure();
        unreadable = dynamic_cast<const EpubLoadError *>(&e) != nullptr;
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        qCWarning(lcReader).noquote() << QStringLiteral("EPUB load error: ") + failure;
        // The row is required because the message names the book's title. Without it, an
        // unreadable file gets the general message below.
        if (unreadable && _book) {
            // The library's copy was a readable book when it was imported:
            // the file was damaged since. Said as such, with the way on.
            _failLoad(damagedLibraryBookText(this, _book->title, _filePath),
                      QStringLiteral("Error loading EPUB:\n") + failure);
        } else {
            // The library's own failures in plain words; the SQL stays in the log.
            const QString shown = libraryFailure ? WriteFailureNotice::reasonText(
                                                       *libraryFailure, AppLocalizations::ofOrEnglish(this))
                                                 : failure;
            _failLoad(QStringLiteral("Error loading EPUB:\n") + shown);
        }
        // Sent for failures that arose during the load; a missing file returned earlier without
        // it.
        _broadcastBookOpened(true);
    }
    emit loadFinished();
}

void EPUBReader::_tellIfLibraryReadOnly()
{
    AppDatabase *db = _context.database();
    if (!db || _libraryReadOnlyTold)
        return;
    // The question itself may throw. The method then returns before the flag is set, so a later
    // call can try again.
    bool readOnly = false;
    try {
        readOnly = db->isReadOnly();
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to open the library: ") + QString::fromUtf8(e.what());
        return;
    }
    if (!readOnly)
        return;
    // Set before the notice is shown, so this reader tells of it once.
    _libraryReadOnlyTold = true;
    const WriteFailure reason =
        db->readOnlyReason().value_or(WriteFailure{WriteFailure::Reason::notWritable, db->executor().path(), {}});
    const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(this);
    QString what = l10n.libraryReadOnly();
    // The side file's name is the database path with "-wal" added, so "library.db" becomes
    // "library.db-wal". The notice adds this sentence when changes held there cannot be shown.
    if (db->hidesLatestChanges())
        what += QLatin1Char(' ')
                + l10n.libraryLatestChangesNotShown(QDir::toNativeSeparators(reason.path + QStringLiteral("-wal")));
    WriteFailureNotice::show(this, what, reason);
}

void EPUBReader::_writeLastReadAt()
{
    // Only the column: a whole-row write of the held copy would revert what
    // another window or a sync changed meanwhile.
    AppDatabase *db = _context.database();
    if (!_book || !db)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    try {
        BooksCompanion fields;
        fields.lastReadAt = now;
        // The held copy takes the new time only when the update reports success, so it does not
        // claim something the row lacks.
        if (db->updateBookFields(_book->uuid, _book->userId, fields))
            _book->lastReadAt = now;
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to update last read time: ") +
                                             QString::fromUtf8(e.what());
    }
}

// Puts a highlight's text together from the chapter's paragraphs. The result is empty without an
// engine and for a highlight whose ends lie in different chapters, which the caller takes as
// nothing to store.
QString EPUBReader::_getHighlightText(const Highlight &highlight)
{
    if (!_resolver)
        return {};
    const QString chapter = _getChapterPathFromNodeId(highlight.startNodeId);
    if (_getChapterPathFromNodeId(highlight.endNodeId) != chapter)
        return {};
    const int first = highlight.startNodeId.section(QLatin1Char('_'), -1).toInt();
    const int last = highlight.endNodeId.section(QLatin1Char('_'), -1).toInt();
    QStringList parts;
    for (const auto &[index, text] : _resolver->getChapterParagraphPlainTexts(chapter)) {
        if (index < first || index > last)
            continue;
        // Only the outer paragraphs are cut. From paragraph 3, offset 5, to paragraph 5, offset
        // 10, the result holds paragraph 3 from offset 5 on, paragraph 4 whole and the first 10
        // characters of paragraph 5, joined by line breaks.
        const int from = index == first ? std::clamp(highlight.startOffset, 0, int(text.size())) : 0;
        // The lower bound is from, not 0: a start of 8 and an end of 5 in one paragraph give an
        // empty piece instead of a negative length. As from is already within the text, the bounds
        // are in order.
        const int to = index == last ? std::clamp(highlight.endOffset, from, int(text.size())) : int(text.size());
        parts << text.mid(from, to - from);
    }
    return parts.join(QLatin1Char('\n')).trimmed();
}

// Goes through the spine's chapters and fills in highlights that have no text or an empty one;
// those with a text are not touched.
void EPUBReader::_resolveAndSaveMissingHighlightTexts()
{
    if (!_resolver)
        return;
    HighlightManager &highlights = _context.highlightManager();
    for (const QString &chapter : _resolver->spine()) {
        for (const Highlight &h : highlights.getHighlights(chapter, _bookUuid)) {
            if (h.text && !h.text->isEmpty())
                continue;
            // The try block encloses a single highlight, so one that fails is logged and the rest
            // are still handled.
            try {
                const QString text = _getHighlightText(h);
                // An empty result is not written, so the highlight remains a candidate for the
                // next load.
                if (!text.isEmpty())
                    highlights.updateHighlightText(h.id, chapter, text);
            } catch (const std::exception &e) {
                qCWarning(lcReader).noquote() << QStringLiteral("Failed to resolve missing highlight text for id=") +
                                                     h.id + QStringLiteral(": ") + QString::fromUtf8(e.what());
            }
        }
    }
}

// --- the reveal -------------------------------------------------------------------------

QCoro::Task<> EPUBReader::_revealContentAfterInitialPosition(QString nodeId, int offset)
{
    // Needed after the waits below: the view may be closed while the jump is still running.
    QPointer<EPUBReader> self(this);
    if (_isVerticalMode()) {
        // A sleep of 0 hands control to the event loop once before the view is asked to jump.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self)
            co_return;
        if (VerticalReaderView *vertical = verticalView()) {
            vertical->jumpToNode(nodeId, offset);
            // Waits for the view to report the end of the jump, but no longer than the limit, so a
            // report that does not come cannot leave the page transparent.
            co_await SignalOrTimeout<ReadingView, const QString &, int>{vertical, &ReadingView::jumpToNodeFinished,
                                                                        kViewJumpWaitMs};
            if (!self)
                co_return;
            _setPageLabelFromVertical();
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    } else if (_isPaginatedMode()) {
        co_await _jumpToNode(nodeId, offset, false);
    } else {
        co_await _waitForControllerAndJump(nodeId, offset);
    }
    if (!self)
        co_return;
    // The page becomes visible after the jump or after the attempt has given up, and only then is
    // the reveal announced and the restore timer started.
    _setContentOpacity(1.0);
    _contentRevealed = true;
    emit contentRevealed();
    _startRestoreTimer(kNodeJumpSettleMs, true);
}

// Looks for an attached controller every 50 ms. With retries at 20 it checks 21 times over about
// one second, then returns without jumping; the reveal that awaits it still goes on and shows the
// page.
QCoro::Task<> EPUBReader::_waitForControllerAndJump(QString nodeId, int offset, int retries)
{
    QPointer<EPUBReader> self(this);
    // Tested again after each sleep, since the members used in the loop belong to the reader.
    while (self) {
        if (_itemScrollController->isAttached()) {
            co_await _jumpToNode(nodeId, offset, false);
            co_return;
        }
        if (retries <= 0)
            co_return;
        --retries;
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
}

// Brings the current view back to the last known node. The jump waits for the next turn, so that a
// view put in place during this one can be found.
void EPUBReader::_restoreReadingLocation()
{
    if (!_lastReadNodeId)
        return;
    QTimer::singleShot(0, this, [this] {
        // Tested again because the node may have been cleared since the call was scheduled.
        if (!_lastReadNodeId)
            return;
        // A copy, so the argument does not change or vanish if the jump itself updates the last
        // read node.
        const QString node = *_lastReadNodeId;
        if (VerticalReaderView *vertical = verticalView())
            vertical->jumpToNode(node, _lastReadOffset);
        else if (PaginatedHorizontalReaderView *paged = paginatedView())
            paged->jumpToNode(node, _lastReadOffset);
        else if (continuousView())
            _waitForControllerAndJump(node, _lastReadOffset);
    });
}
