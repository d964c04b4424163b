/*
 * Opens a book from its bytes and answers questions about its spine, styles, text and chapters.
 * Loading has two stages: _loadPackage() reads the package, stylesheets and contents, then a pass
 * over the spine documents finds anchors, text lengths, paragraph tables and, without a usable
 * NCX, the contents. load() installs the first stage and takes the pass's values later; code that
 * needs them calls _awaitSpinePass(), which helps to finish it. Chapter trees are parsed on
 * demand, here or on the pool, and kept in a small cache that drops the least recently used.
 */
#include "epub/epub_v2_resolver.h"

#include "core/utils/log_categories.h"
#include "epub/aozora_processed_cache.h"
#include "epub/epub_paths.h"
#include "epub/html_book_builder.h"
#include "epub/html_document.h"
#include "epub/toc_extractor.h"
#include "epub/xhtml_parser.h"

#include <QFontDatabase>
#include <QMutex>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

using Tree = std::shared_ptr<const EpubNode>;

// Compares the suffix as written; a caller that wants "BOOK.HTML" accepted passes the lowered
// path.
bool hasHtmlSuffix(const QString &path)
{
    return path.endsWith(QLatin1String(".xhtml")) || path.endsWith(QLatin1String(".html"))
        || path.endsWith(QLatin1String(".htm"));
}

// "properties" attribute -> distinct lower-cased tokens, in order.
QStringList splitOpfProperties(const std::optional<QString> &value)
{
    QStringList tokens;
    if (!value)
        return tokens;
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    for (const QString &token : value->split(spaces, Qt::SkipEmptyParts)) {
        const QString t = token.trimmed().toLower();
        if (!t.isEmpty() && !tokens.contains(t))
            tokens.append(t);
    }
    return tokens;
}

// Carries either the result or the text of a failure out of the pool task, so the worker's
// exceptions end there and load() throws its own. An unset result means failure.
struct LoadOutcome
{
    std::optional<_EpubLoadResult> result;
    QString error;
};

// Gives a future that has already ended with the exception, so an asynchronous caller meets a
// missing chapter the same way as a failed parse: when it asks for the result.
QFuture<Tree> failedChapterFuture(const QString &path)
{
    QFutureInterface<Tree> promise;
    promise.reportStarted();
    promise.reportException(ChapterNotFoundError(path));
    promise.reportFinished();
    return promise.future();
}

} // namespace

ChapterNotFoundError::ChapterNotFoundError(const QString &path)
    : _message(QStringLiteral("Chapter not found: %1").arg(path).toUtf8())
{
}

EpubV2Resolver::EpubV2Resolver(QObject *parent)
    : QObject(parent)
{
}

EpubV2Resolver::~EpubV2Resolver()
{
    // Qt keeps application fonts for the whole process, so they would outlive this object if they
    // were not removed here.
    _unregisterFonts();
}

// The pass over the spine documents, shared by the pool's threads and by any
// thread that waits for it: each takes the next document no thread has
// taken, so a wait never needs a free pool thread (the pool may be busy, or
// the waiter one of its threads). The thread that finishes the last document
// merges the results in spine order, so that a later duplicate anchor wins
// and offsets run on as in a sequential pass, and finishes the future. Style
// resolvers are shared through a cache, built under a lock and only read by
// the parses.
struct _EpubSpinePassJob
{
    // What one document contributes. The thread that took the document writes its own slot, and
    // finish() reads the slots once all are done. read stays false when the file is absent or
    // reading it threw, and finish() then passes the document over.
    struct Read
    {
        bool read = false;
        ChapterStylesheets sheets;
        QStringList anchors;
        std::optional<TocExtractor::_HeadingInfo> heading;
        int length = 0;
        QMap<int, int> starts;
    };

    ArchiveResourceManager archive;
    QStringList spine;
    OrderedEntries<QString> css;
    bool tocFromHeadings = false;
    // Sized once in start() and not resized while threads write, so each slot can be filled
    // without a lock.
    std::vector<Read> reads;
    // Runs past the spine's length when threads look for more work, which is why progress() clamps
    // it.
    std::atomic<int> next{0};
    // Counts failed documents as well as good ones; the thread that brings it to the spine's
    // length runs finish().
    std::atomic<int> done{0};
    // Guards resolvers while the documents are being read.
    QMutex resolverLock;
    QHash<QString, std::shared_ptr<const CssResolver>> resolvers;
    QFutureInterface<_EpubSpinePass> promise;

    // Below the pool's default priority (0).
    static constexpr int kPriority = -1;

    // Starts the pass on the global pool: one task a document, queued
    // behind other work. The pool also decodes pictures and rasterises the
    // pieces of a large picture drawn for the first page; queued after a
    // pass that kept every thread until no document was left, those waited
    // for the whole pass. Now they wait for one document a thread at most.
    static std::shared_ptr<_EpubSpinePassJob> start(const ArchiveResourceManager &archive, const QStringList &spine,
                                                     const OrderedEntries<QString> &css, bool tocFromHeadings)
    {
        // The job is held by shared pointers: each queued task has one, so the job lives until its
        // last task has run even if the resolver that wanted it is gone.
        auto job = std::make_shared<_EpubSpinePassJob>();
        job->archive = archive;
        job->spine = spine;
        job->css = css;
        job->tocFromHeadings = tocFromHeadings;
        // The slots must exist before the first task is queued, since a task may start at once.
        job->reads.resize(size_t(spine.size()));
        job->promise.reportStarted();
        // With no document, no thread would ever finish the last one, so the future is ended here;
        // otherwise a wait would not return.
        if (spine.isEmpty()) {
            job->finish();
            return job;
        }
        // One core is left to the thread that lays out and paints the first
        // page meanwhile.
        const int chains = std::min(int(spine.size()), std::max(1, QThread::idealThreadCount() - 1));
        // With 8 cores and 30 documents this queues min(30, 7) = 7 chains; on a single core the
        // inner max still leaves one.
        for (int i = 0; i < chains; ++i)
            queueNext(job);
        return job;
    }

    // Each chain reads one document, then queues itself again behind what
    // was queued meanwhile.
    static void queueNext(const std::shared_ptr<_EpubSpinePassJob> &job)
    {
        QThreadPool::globalInstance()->start(
            [job] {
                if (job->readNext())
                    queueNext(job);
            },
            kPriority);
    }

    QFuture<_EpubSpinePass> future() { return promise.future(); }

    // Documents taken by a thread so far, and the spine's length.
    std::pair<int, int> progress() const { return {std::min(next.load(), int(spine.size())), int(spine.size())}; }

    // Reads the next document not taken yet, if any (a wait may have taken
    // them all).
    // Answers whether documents may be left.
    bool readNext()
    {
        // fetch_add hands an index to one caller only, so no document is read twice whichever
        // threads take part.
        const int i = next.fetch_add(1);
        if (i >= int(spine.size()))
            return false;
        readAt(i);
        // The chain that takes the last document gets false and does not queue itself again. True
        // is only a hint: others may have taken the rest by then, and the next call finds that
        // out.
        return i + 1 < int(spine.size());
    }

    // Reads documents until none is left untaken.
    void work()
    {
        const int count = int(spine.size());
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            readAt(i);
    }

    void readAt(int i)
    {
        try {
            reads[size_t(i)] = read(spine.at(i));
        } catch (const std::exception &error) {
            qCWarning(lcEpub).noquote()
                << QStringLiteral("Failed to read %1: %2").arg(spine.at(i), QString::fromUtf8(error.what()));
        }
        // fetch_add returns the old value: with 3 documents, the thread that sees 2 is the last.
        // This runs after a failure too, since one missed count would leave the future open for
        // good. The default memory order also makes the other threads' slots visible to finish().
        if (done.fetch_add(1) + 1 == int(spine.size()))
            finish();
    }

    // work(), then the documents other threads are still reading.
    _EpubSpinePass wait()
    {
        work();
        QFuture<_EpubSpinePass> ended = future();
        ended.waitForFinished();
        // Returned by value, so the caller may let go of the job afterwards.
        return ended.result();
    }

    Read read(const QString &path)
    {
        Read out;
        const auto source = archive.getFileAsString(path);
        if (!source)
            return out;
        out.read = true;
        const HtmlDocument document(*source);
        out.sheets = ChapterStylesheets::collect(path, document);
        // The walk starts at the children of the body, so an id on the body element itself is not
        // collected.
        if (const HtmlDocument::Node *body = document.body()) {
            for (int i = 0; i < HtmlDocument::childCount(body); ++i) {
                HtmlDocument::walk(HtmlDocument::child(body, i), [&](const HtmlDocument::Node *node) {
                    if (!HtmlDocument::isElement(node))
                        return false;
                    const auto id = HtmlDocument::attribute(node, QStringLiteral("id"));
                    if (id && !id->isEmpty())
                        out.anchors.append(*id);
                    // HTML also lets a name attribute mark a link target, so both count as
                    // anchors; an element with both adds two.
                    const auto name = HtmlDocument::attribute(node, QStringLiteral("name"));
                    if (name && !name->isEmpty())
                        out.anchors.append(*name);
                    return true;
                });
            }
        }
        if (tocFromHeadings)
            out.heading = TocExtractor::_extractBestHeading(document);

        std::shared_ptr<const CssResolver> resolver;
        {
            // The lock is held while building too, so two threads with the same set of sheets
            // build one resolver. The sheets alone can serve as key because css is the same for
            // the whole job.
            QMutexLocker lock(&resolverLock);
            const QString key = out.sheets.cacheKey();
            resolver = resolvers.value(key);
            if (!resolver) {
                resolver = EpubV2Resolver::_buildCssResolver(out.sheets, css);
                resolvers.insert(key, resolver);
            }
        }
        // The lock is released by now: parses run side by side and share the resolver as a const
        // object.
        XhtmlParser parser(*resolver);
        // The chapter parse reads the text with self-closed elements opened
        // and closed; where that changes nothing, the tree parsed above is
        // that same parse.
        const EpubNode tree = XhtmlParser::expandSelfClosingTags(*source) == *source ? parser.parseDocument(document)
                                                                                      : parser.parse(*source);
        // The same count that chapterParagraphStarts() makes while the pass is pending, so a
        // caller gets the same table either way.
        std::tie(out.length, out.starts) = EpubV2Resolver::_countChapterText(tree);
        return out;
    }

    void finish()
    {
        // Runs once, on the thread that finished the last document. It must end the future in
        // every case handled here, so an exception leads to an empty pass and a log line instead
        // of waiters that hang.
        _EpubSpinePass pass;
        try {
            QList<TocExtractor::Heading> headings;
            int bookOffset = 0;
            for (qsizetype i = 0; i < spine.size(); ++i) {
                const Read &found = reads[size_t(i)];
                if (!found.read)
                    continue;
                const QString &path = spine.at(i);
                pass.stylesheetSetsByPath.insert(path, found.sheets);
                for (const QString &anchor : found.anchors)
                    pass.anchorToChunk.insert(anchor, path);
                // Documents without a heading are added too, with an unset one, so the list keeps
                // the order of the spine.
                headings.append({path, found.heading});
                pass.chapterWordCounts.insert(path, found.length);
                pass.chapterParagraphCumulativeCounts.insert(path, found.starts);
                // A document the spine lists twice is read at both places (the
                // total counts both); a position names only the path, so it
                // keeps the offset of its first place, where a jump lands.
                if (!pass.chapterBookOffsets.contains(path))
                    pass.chapterBookOffsets.insert(path, bookOffset);
                // For a spine A, B, A with lengths 100, 50 and 100, A stays at offset 0, B starts
                // at 100 and the total is 250.
                pass.totalBookWordCount += found.length;
                bookOffset += found.length;
            }
            if (tocFromHeadings) {
                // An empty spine passes nullopt, which makes _extractToc() go through all HTML
                // documents of the archive instead. Without tocFromHeadings, pass.toc stays unset,
                // and _takeSpinePass() then keeps the contents it has.
                pass.toc = EpubV2Resolver::_extractToc(archive, spine.isEmpty() ? std::nullopt : std::optional(headings));
                EpubV2Resolver::_decodeTocPaths(archive, *pass.toc);
            }
        } catch (const std::exception &error) {
            qCWarning(lcEpub).noquote()
                << QStringLiteral("Failed to read the spine documents: %1").arg(QString::fromUtf8(error.what()));
            pass = _EpubSpinePass();
        }
        // Frees the per-document data now, because the job itself may stay referenced until
        // _takeSpinePass() drops it.
        reads.clear();
        // The result must be in place before the future ends: wait() reads it as soon as it wakes.
        promise.reportResult(pass);
        promise.reportFinished();
    }
};

// ---------------------------------------------------------------------------
// Loading

QCoro::Task<void> EpubV2Resolver::load(QByteArray bytes)
{
    // Turns null if the resolver is destroyed while the worker runs. After the co_await no member
    // may be touched before it has been tested.
    QPointer<EpubV2Resolver> self(this);
    // Copied here so that the pool task reads no member of this object.
    const ArchiveLimits limits = _archiveLimits;
    QFuture<LoadOutcome> work = QtConcurrent::run([bytes, limits]() {
        LoadOutcome outcome;
        try {
            outcome.result = _runPackageWorker(bytes, limits);
        } catch (const std::exception &error) {
            outcome.error = QString::fromUtf8(error.what());
        } catch (...) {
            outcome.error = QStringLiteral("unknown error");
        }
        return outcome;
    });
    const LoadOutcome outcome = co_await work;
    if (!self)
        co_return;
    // Thrown before anything is replaced, so after a failed load the earlier book is still in
    // place.
    if (!outcome.result)
        throw EpubLoadError(outcome.error.toStdString());
    _applyLoadResult(*outcome.result);
    // Has to follow _applyLoadResult(), which sets the font bytes it registers.
    _registerFonts();
}

_EpubLoadResult EpubV2Resolver::_runLoadWorker(const QByteArray &bytes, const ArchiveLimits &limits)
{
    // The full load in one call: a local resolver is filled, the pass is run to its end and the
    // state copied out. The result carries no job, so whoever applies it has nothing to wait for.
    EpubV2Resolver worker;
    const bool tocFromHeadings = worker._loadPackage(bytes, limits);
    worker._takeSpinePass(_readSpineDocuments(worker.archive, worker._spine, worker._cssTextByPath, tocFromHeadings));
    return worker._currentState();
}

_EpubLoadResult EpubV2Resolver::_runPackageWorker(const QByteArray &bytes, const ArchiveLimits &limits)
{
    EpubV2Resolver worker;
    const bool tocFromHeadings = worker._loadPackage(bytes, limits);
    // Taken before the pass starts, so the tables it will fill are still empty here and nothing
    // has to be awaited.
    _EpubLoadResult result = worker._currentState();
    result.tocFromSpinePass = tocFromHeadings;
    // The pass reads its own copies (the stores share their bytes): the
    // caller frees a chapter's bytes from its store after the chapter's
    // first parse, which may come before the pass has read it.
    result.spinePass = _EpubSpinePassJob::start(worker.archive, worker._spine, worker._cssTextByPath, tocFromHeadings);
    return result;
}

bool EpubV2Resolver::_loadPackage(const QByteArray &bytes, const ArchiveLimits &limits)
{
    // The signature that opens a ZIP file's first entry. Input without it is taken as one raw
    // file, not as an archive.
    static const QByteArray zipMagic("PK\x03\x04", 4);
    if (bytes.size() >= 4 && bytes.startsWith(zipMagic)) {
        try {
            archive.loadArchive(bytes, limits);
        } catch (const ArchiveError &error) {
            // Turned into EpubLoadError so that a bad archive reaches callers as the same type as
            // other load failures.
            throw EpubLoadError(error.what());
        }
    } else {
        archive.loadRawFile(bytes);
    }

    const QStringList keys = archive.getKeys();
    const bool hasContainer = std::any_of(keys.begin(), keys.end(), [](const QString &key) {
        return key.toLower() == QLatin1String("meta-inf/container.xml");
    });
    const QStringList htmlPaths = _htmlPaths(archive);
    // Three shapes of book: with a container file the package document decides; with at most one
    // HTML file the book is built from that file; with several, the files themselves are the
    // spine.
    if (hasContainer) {
        _parsePackageDocument();
    } else if (htmlPaths.size() <= 1) {
        _parseAozoraOrGenericHtml();
    } else {
        QStringList sorted = htmlPaths;
        // Plain string order, so "10.html" comes before "2.html".
        std::sort(sorted.begin(), sorted.end());
        _spine = sorted;
    }
    _loadStylesheetsAndFonts();
    // htmlPaths was listed before any built chapters joined the archive, so a book made from a
    // single HTML file does not count as having several and keeps the contents its builder gave
    // it.
    const bool withToc = hasContainer || htmlPaths.size() >= 2;
    if (!withToc) {
        _decodeTocPaths(archive, _toc);
        return false;
    }
    const std::optional<QString> ncxPath = _ncxPath();
    std::optional<QList<TocItem>> ncxToc =
        TocExtractor::fromNcx(ncxPath ? archive.getFileAsString(*ncxPath) : std::nullopt, ncxPath);
    // True tells the caller that the contents are still to be made from the headings, which the
    // spine pass does. An NCX that can be read wins over headings.
    if (!ncxToc)
        return true;
    _toc = *ncxToc;
    _decodeTocPaths(archive, _toc);
    return false;
}

_EpubLoadResult EpubV2Resolver::_currentState() const
{
    // The pass fills several of the tables copied below; without this wait an export could store
    // them empty.
    _awaitSpinePass();
    _EpubLoadResult result;
    result.files = archive.files();
    result.cacheNamespace = archive.cacheNamespace();
    result.spine = _spine;
    result.title = _title;
    result.pageProgressionDirection = _pageProgressionDirection;
    result.renditionLayout = _renditionLayout;
    result.manifestPropertiesByPath = _manifestPropertiesByPath;
    result.spinePropertiesByPath = _spinePropertiesByPath;
    result.nonLinearSpinePaths = _nonLinearSpinePaths;
    result.anchorToChunk = _anchorToChunk;
    result.chapterWordCounts = _chapterWordCounts;
    result.chapterParagraphCumulativeCounts = _chapterParagraphCumulativeCounts;
    result.totalBookWordCount = _totalBookWordCount;
    result.chapterBookOffsets = _chapterBookOffsets;
    result.toc = _toc;
    result.cssTextByPath = _cssTextByPath;
    result.fontBytesByFamily = _fontBytesByFamily;
    result.stylesheetSetsByPath = _stylesheetSetsByPath;
    return result;
}

void EpubV2Resolver::_applyLoadResult(const _EpubLoadResult &result)
{
    ++_loadGeneration; // the pass of an earlier load, if any, no longer counts
    _parseAhead.cancelAll(); // chapters of the book loaded before
    archive.loadRawFiles(result.files, result.cacheNamespace);
    _spine = result.spine;
    _title = result.title;
    _pageProgressionDirection = result.pageProgressionDirection;
    _renditionLayout = result.renditionLayout;
    _toc = result.toc;
    _manifestPropertiesByPath = result.manifestPropertiesByPath;
    _spinePropertiesByPath = result.spinePropertiesByPath;
    _nonLinearSpinePaths = result.nonLinearSpinePaths;
    _anchorToChunk = result.anchorToChunk;
    _chapterWordCounts = result.chapterWordCounts;
    _chapterParagraphCumulativeCounts = result.chapterParagraphCumulativeCounts;
    _chapterBookOffsets = result.chapterBookOffsets;
    _cssTextByPath = result.cssTextByPath;
    _fontBytesByFamily = result.fontBytesByFamily;
    _totalBookWordCount = result.totalBookWordCount;
    _stylesheetSetsByPath = result.stylesheetSetsByPath;
    // These resolvers were built from the stylesheet text of the book before.
    _cssResolverCache.clear();
    // From now on stylesheets exist as text only.
    for (const auto &[path, text] : result.cssTextByPath)
        archive.freeResource(path);

    _spinePass = result.spinePass;
    // A result without a job, such as one from _runLoadWorker(), is complete, and readers then do
    // not wait.
    _spinePassPending = bool(result.spinePass);
    _tocFromSpinePass = _spinePassPending && result.tocFromSpinePass;
    _spinePassDone = QFuture<void>();
    if (!_spinePassPending)
        return;
    // Captured by the watcher's callback below, which compares it with the counter to see whether
    // another load has come since.
    const int generation = _loadGeneration;
    // A watcher, not QFuture::then with this as context: Qt 6.4 posts that
    // continuation from the pool thread that ends the pass, racing with the
    // resolver's destruction (a posted event to a destroyed object). The
    // watcher is a child: its callouts stop when it goes, under the future's
    // own lock. Its event comes from the event loop, never from inside a
    // reader's wait that ran the pass on this thread.
    QFutureInterface<void> done;
    done.reportStarted();
    _spinePassDone = done.future();
    auto *watcher = new QFutureWatcher<_EpubSpinePass>(this);
    // If the watcher goes before the pass ends, whoever waits on whenSpinePassFinished() gets a
    // cancelled future and not one that stays open. After a normal end done is already finished,
    // and this does nothing.
    connect(watcher, &QObject::destroyed, [done]() mutable {
        if (!done.isFinished()) {
            done.reportCanceled();
            done.reportFinished();
        }
    });
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, done]() mutable {
        watcher->deleteLater();
        // Finished before the generation is compared, so waiters of a load that has been replaced
        // are released too; only the current load goes on to take values.
        done.reportFinished();
        if (generation != _loadGeneration)
            return;
        _awaitSpinePass(); // takes the values unless a wait took them
        emit spinePassFinished();
    });
    // Set last, after the connections, so that the finish of a pass that is already over is not
    // missed.
    watcher->setFuture(_spinePass->future());
}

std::pair<int, int> EpubV2Resolver::_spinePassProgress(const std::shared_ptr<_EpubSpinePassJob> &job)
{
    // A pair of zeros when there is no job, which a caller must not divide by.
    return job ? job->progress() : std::pair<int, int>(0, 0);
}

void EpubV2Resolver::_takeSpinePass(const _EpubSpinePass &pass) const
{
    // May drop the last reference to the job. pass has to be an object of its own for that, and it
    // is: wait() returns a copy.
    _spinePass.reset();
    _anchorToChunk = pass.anchorToChunk;
    _chapterWordCounts = pass.chapterWordCounts;
    _chapterParagraphCumulativeCounts = pass.chapterParagraphCumulativeCounts;
    _chapterBookOffsets = pass.chapterBookOffsets;
    _totalBookWordCount = pass.totalBookWordCount;
    _stylesheetSetsByPath = pass.stylesheetSetsByPath;
    // Unset when the contents came from the NCX or the HTML builder, and those then stay.
    if (pass.toc)
        _toc = *pass.toc;
    // Lowered last; from here on readers go straight to the tables. The method is const so that
    // const readers can bring the values in.
    _spinePassPending = false;
}

void EpubV2Resolver::_awaitSpinePass() const
{
    // Returns at once when the values are here. Otherwise the call may last as long as the reading
    // of the whole remaining spine.
    if (!_spinePassPending)
        return;
    // Reads here what the pool's threads have not taken yet.
    _takeSpinePass(_spinePass->wait());
}

QFuture<void> EpubV2Resolver::whenSpinePassFinished() const
{
    // Also ready when a reader's wait has taken the values before the watcher's event arrived.
    return _spinePassPending ? _spinePassDone : QtFuture::makeReadyFuture();
}

QStringList EpubV2Resolver::_htmlPaths(const ArchiveResourceManager &archive)
{
    QStringList paths;
    for (const QString &key : archive.getKeys()) {
        if (hasHtmlSuffix(key))
            paths.append(key);
    }
    return paths;
}

void EpubV2Resolver::_parsePackageDocument()
{
    // Emptied first: each early return below, for a container or package that is absent or names
    // nothing, leaves an empty spine and no error.
    _spine.clear();
    _manifestPropertiesByPath.clear();
    _spinePropertiesByPath.clear();
    _nonLinearSpinePaths.clear();

    std::optional<QString> containerPath;
    for (const QString &key : archive.getKeys()) {
        if (key.toLower() == QLatin1String("meta-inf/container.xml")) {
            containerPath = key;
            break;
        }
    }
    if (!containerPath)
        return;
    const auto containerText = archive.getFileAsString(*containerPath);
    if (!containerText)
        return;
    // Elements are matched by local name ("opf:itemref" is an itemref), and
    // self-closing unknown elements are closed so they do not nest.
    const HtmlDocument container(XhtmlParser::expandSelfClosingTags(*containerText));
    const HtmlDocument::Node *rootfile = HtmlDocument::findByLocalName(container.root(), QStringLiteral("rootfile"));
    const auto fullPath = HtmlDocument::attribute(rootfile, QStringLiteral("full-path"));
    if (!fullPath || fullPath->isEmpty())
        return;
    const auto packageText = archive.getFileAsString(*fullPath);
    if (!packageText)
        return;
    const HtmlDocument package(XhtmlParser::expandSelfClosingTags(*packageText));
    // References in the package are relative to its own folder: with "OEBPS/content.opf", the href
    // "text/ch1.xhtml" means "OEBPS/text/ch1.xhtml".
    const QString folder = EpubPaths::dirName(*fullPath);

    if (const auto *spineElement = HtmlDocument::findByLocalName(package.root(), QStringLiteral("spine")))
        _pageProgressionDirection = HtmlDocument::attribute(spineElement, QStringLiteral("page-progression-direction"));
    if (const auto *titleElement = HtmlDocument::findByLocalName(package.root(), QStringLiteral("title")))
        _title = HtmlDocument::textContent(titleElement);
    _renditionLayout.reset();
    if (const auto *metadata = HtmlDocument::findByLocalName(package.root(), QStringLiteral("metadata"))) {
        // The book-wide value: a "refines" meta speaks of one item only.
        const HtmlDocument::Node *layout = HtmlDocument::find(metadata, [](const HtmlDocument::Node *node) {
            return HtmlDocument::localName(node) == QLatin1String("meta")
                   && HtmlDocument::attribute(node, QStringLiteral("property")) == QStringLiteral("rendition:layout")
                   && !HtmlDocument::attribute(node, QStringLiteral("refines"));
        });
        if (layout) {
            // The HTML parser reads <meta> as an empty element: its text
            // follows it as a sibling.
            QString value = HtmlDocument::textContent(layout).trimmed();
            const HtmlDocument::Node *parent = HtmlDocument::parent(layout);
            // Looks for the element among its siblings and reads the one after it. If it is the
            // last child, the value stays empty.
            for (int i = 0; value.isEmpty() && parent && i + 1 < HtmlDocument::childCount(parent); ++i) {
                if (HtmlDocument::child(parent, i) == layout)
                    value = HtmlDocument::text(HtmlDocument::child(parent, i + 1)).trimmed();
            }
            _renditionLayout = value;
        }
    }

    // Items and itemrefs are gathered in one walk and joined afterwards, so an itemref finds its
    // item even when that comes later in the document.
    QHash<QString, QString> pathById;
    QList<const HtmlDocument::Node *> itemrefs;
    HtmlDocument::walk(package.root(), [&](const HtmlDocument::Node *node) {
        const QString local = HtmlDocument::localName(node);
        if (local == QLatin1String("item")) {
            const auto id = HtmlDocument::attribute(node, QStringLiteral("id"));
            const auto href = HtmlDocument::attribute(node, QStringLiteral("href"));
            if (id && href) {
                const QString path = _archivePathOf(archive, EpubPaths::join(folder, *href));
                pathById.insert(*id, path);
                _manifestPropertiesByPath.insert(
                    path, splitOpfProperties(HtmlDocument::attribute(node, QStringLiteral("properties"))));
            }
        } else if (local == QLatin1String("itemref")) {
            itemrefs.append(node);
        }
        return true;
    });
    for (const HtmlDocument::Node *itemref : std::as_const(itemrefs)) {
        const auto idref = HtmlDocument::attribute(itemref, QStringLiteral("idref"));
        // An itemref that names no known item is left out of the spine without an error.
        if (!idref || !pathById.contains(*idref))
            continue;
        const QString path = pathById.value(*idref);
        // A path may be appended twice, but the properties are stored by path, so those of its
        // last itemref hold for both places.
        _spine.append(path);
        _spinePropertiesByPath.insert(path,
                                      splitOpfProperties(HtmlDocument::attribute(itemref, QStringLiteral("properties"))));
        // Only the value "no" takes an item out of the reading order; an absent attribute leaves
        // it in.
        if (HtmlDocument::attribute(itemref, QStringLiteral("linear")).value_or(QString()).trimmed() == QLatin1String("no"))
            _nonLinearSpinePaths.insert(path);
    }
}

void EpubV2Resolver::_parseAozoraOrGenericHtml()
{
    _spine.clear();
    _manifestPropertiesByPath.clear();
    _spinePropertiesByPath.clear();
    _nonLinearSpinePaths.clear();
    _renditionLayout.reset();
    std::optional<QString> sourcePath;
    for (const QString &key : archive.getKeys()) {
        // Lowered here, so "BOOK.HTML" is found although _htmlPaths() does not list it.
        if (hasHtmlSuffix(key.toLower())) {
            sourcePath = key;
            break;
        }
    }
    if (!sourcePath)
        throw EpubLoadError("No HTML or XHTML file found in Aozora archive.");
    const auto bytes = archive.getFileAsBytes(*sourcePath);
    if (!bytes)
        throw EpubLoadError(QStringLiteral("Could not read HTML bytes for: %1").arg(*sourcePath).toStdString());
    HtmlBookBuilder::Result book;
    try {
        book = HtmlBookBuilder::build(*bytes);
    } catch (const std::runtime_error &error) {
        throw EpubLoadError(error.what());
    }
    QStringList spine;
    // The built chapters go into the archive under their own paths, so from here on they are read,
    // parsed and freed like the files of any other book.
    for (const auto &[path, xhtml] : std::as_const(book.documents)) {
        archive.putFile(path, xhtml);
        spine.append(path);
    }
    _spine = spine;
    _toc = book.toc;
    _title = book.title;
}

QString EpubV2Resolver::_preprocessAozoraHtml(const QString &html)
{
    return HtmlBookBuilder::_preprocessAozoraHtml(html);
}

QString EpubV2Resolver::exportAozoraCacheJson(const QString &sourceFingerprint) const
{
    return AozoraProcessedCache::encode(_currentState(), sourceFingerprint);
}

QCoro::Task<bool> EpubV2Resolver::loadFromAozoraCacheJson(QString json, QString sourceFingerprint)
{
    // Decoded in full before anything is replaced, so a text that does not
    // fit (or a mistyped member) leaves the resolver as it was.
    const std::optional<_EpubLoadResult> restored = AozoraProcessedCache::decode(json, sourceFingerprint);
    if (!restored)
        co_return false;
    // The new state must be in place before _registerFonts(), which reads its font bytes. The old
    // fonts have to go before that as well, because registering does not overwrite a family that
    // already has an entry.
    _applyLoadResult(*restored);
    _unregisterFonts();
    _registerFonts();
    co_return true;
}

void EpubV2Resolver::_loadStylesheetsAndFonts()
{
    _cssTextByPath.clear();
    _fontBytesByFamily.clear();
    for (const QString &cssPath : archive.getKeys()) {
        if (!cssPath.endsWith(QLatin1String(".css")))
            continue;
        const auto text = archive.getFileAsString(cssPath);
        if (!text)
            continue;
        _cssTextByPath.append({cssPath, *text});
        // Only the font faces are wanted here, and a sheet that does not name
        // the rule (even escaped) has none: spare the load its whole parse,
        // a large part of a small book's load.
        if (!text->contains(QLatin1String("font-face"), Qt::CaseInsensitive) && !text->contains(QLatin1Char('\\')))
            continue;
        CssResolver resolver;
        resolver.parse(*text);
        for (const FontFaceInfo &face : std::as_const(resolver.fontFaces)) {
            // A font's address is relative to its stylesheet: "../fonts/a.ttf" in
            // "OEBPS/css/main.css" means "OEBPS/fonts/a.ttf".
            const QString fontPath = EpubPaths::join(EpubPaths::dirName(cssPath), face.src);
            const auto bytes = archive.getFileAsBytes(fontPath);
            if (!bytes)
                continue;
            // One family often has several files, such as regular and bold. They are gathered
            // under a single entry in the order found.
            auto it = std::find_if(_fontBytesByFamily.begin(), _fontBytesByFamily.end(),
                                   [&](const auto &entry) { return entry.first == face.family; });
            if (it == _fontBytesByFamily.end())
                _fontBytesByFamily.append({face.family, {*bytes}});
            else
                it->second.append(*bytes);
        }
    }
}

std::optional<QString> EpubV2Resolver::_ncxPath() const
{
    const QStringList keys = archive.getKeys();
    // The usual place is tried first, then the first key with the suffix. The key is returned as
    // the archive spells it, since lookups use that spelling.
    for (const QString &key : keys) {
        if (key.toLower() == QLatin1String("oebps/toc.ncx"))
            return key;
    }
    for (const QString &key : keys) {
        if (key.toLower().endsWith(QLatin1String(".ncx")))
            return key;
    }
    return std::nullopt;
}

QList<TocItem> EpubV2Resolver::_extractToc(const ArchiveResourceManager &archive,
                                           const std::optional<QList<TocExtractor::Heading>> &spineHeadings)
{
    // A list that is given but empty still counts as given; only nullopt leads to the archive's
    // files.
    if (spineHeadings)
        return TocExtractor::fromHeadings(*spineHeadings);
    // No spine: the contents come from every HTML document in name order.
    QStringList sources = _htmlPaths(archive);
    std::sort(sources.begin(), sources.end());
    QList<TocExtractor::Document> documents;
    for (const QString &path : std::as_const(sources)) {
        if (const auto text = archive.getFileAsString(path))
            documents.append({path, *text});
    }
    return TocExtractor::extract(documents, std::nullopt, std::nullopt);
}

QString EpubV2Resolver::_archivePathOf(const ArchiveResourceManager &archive, const QString &reference)
{
    // A percent-encoded reference names the decoded entry, unless the
    // archive really holds an entry with the encoded name. Other paths stay
    // as written: positions and highlights are stored under them.
    if (!reference.contains(QLatin1Char('%')) || archive.contains(reference))
        return reference;
    const QString decoded = EpubPaths::decodeHref(reference);
    // The fragment is cut off for the lookup but kept in the answer: "ch%201.xhtml#a" gives "ch
    // 1.xhtml#a" if the archive holds "ch 1.xhtml". If it does not, the reference comes back as
    // written.
    return archive.contains(decoded.section(QLatin1Char('#'), 0, 0)) ? decoded : reference;
}

void EpubV2Resolver::_decodeTocPaths(const ArchiveResourceManager &archive, QList<TocItem> &items)
{
    for (TocItem &item : items) {
        // Changed in place, children included, so that entries name the same paths as the spine.
        item.path = _archivePathOf(archive, item.path);
        _decodeTocPaths(archive, item.children);
    }
}

QList<QPair<std::optional<int>, QString>> EpubV2Resolver::_collectTextSegments(const EpubNode &root)
{
    QList<QPair<std::optional<int>, QString>> segments;
    // Explicit stack of (node, inherited paragraph index).
    std::vector<std::pair<const EpubNode *, std::optional<int>>> stack{{&root, std::nullopt}};
    while (!stack.empty()) {
        const auto [node, inherited] = stack.back();
        stack.pop_back();
        // Ruby readings are skipped with everything below them, so lengths counted here agree with
        // the text offsets stored in the nodes.
        if (node->tag == QLatin1String("rt") || node->tag == QLatin1String("rp"))
            continue;
        // Text belongs to the nearest node at or above it that has an index; unset means it stands
        // outside any paragraph.
        const std::optional<int> index = node->logicalIndex ? node->logicalIndex : inherited;
        if (node->isText() && node->text)
            segments.append({index, *node->text});
        // Pushed in reverse, because the stack hands out the last one first; segments thus come
        // out in document order.
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back({&*it, index});
    }
    return segments;
}

std::pair<int, QMap<int, int>> EpubV2Resolver::_countChapterText(const EpubNode &tree)
{
    QMap<int, int> paragraphLengths;
    int length = 0;
    for (const auto &[index, text] : _collectTextSegments(tree)) {
        // Text outside any paragraph is added to key 0, together with the text of paragraph 0.
        paragraphLengths[index.value_or(0)] += int(text.size());
        length += int(text.size());
    }
    QMap<int, int> starts;
    int running = 0;
    // The map runs in rising order of index, so starts are running sums: lengths 10, 5 and 7 for
    // paragraphs 0, 1 and 2 give starts 0, 10 and 15. The unit is UTF-16 code units.
    for (auto it = paragraphLengths.constBegin(); it != paragraphLengths.constEnd(); ++it) {
        starts.insert(it.key(), running);
        running += it.value();
    }
    return {length, starts};
}

_EpubSpinePass EpubV2Resolver::_readSpineDocuments(const ArchiveResourceManager &archive, const QStringList &spine,
                                                   const OrderedEntries<QString> &css, bool tocFromHeadings)
{
    return _EpubSpinePassJob::start(archive, spine, css, tocFromHeadings)->wait();
}

// ---------------------------------------------------------------------------
// Fonts (UI thread)

void EpubV2Resolver::_registerFonts()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return; // no font database without a GUI application
    for (const auto &[family, fonts] : std::as_const(_fontBytesByFamily)) {
        int failures = 0;
        for (const QByteArray &bytes : fonts) {
            const int id = QFontDatabase::addApplicationFontFromData(bytes);
            if (id < 0) {
                // One unreadable file does not stop the others of its family; the failures are
                // reported together below.
                ++failures;
                continue;
            }
            _applicationFontIds.append(id);
            const QStringList registered = QFontDatabase::applicationFontFamilies(id);
            // Maps the name used in the book's CSS to the name inside the font file, which may
            // differ. The first file that registers decides for the family.
            if (!registered.isEmpty() && !_registeredFontFamilies.contains(family))
                _registeredFontFamilies.insert(family, registered.first());
        }
        if (failures > 0) {
            qCWarning(lcEpub).noquote() << QStringLiteral("Failed to load font family %1 in background load: %2")
                                               .arg(family, QStringLiteral("%1 of %2 font files are not readable fonts")
                                                                .arg(failures)
                                                                .arg(fonts.size()));
        }
    }
}

void EpubV2Resolver::_unregisterFonts()
{
    for (const int id : std::as_const(_applicationFontIds))
        QFontDatabase::removeApplicationFont(id);
    // Both are emptied, so a second call, for example from the destructor, finds nothing to
    // remove.
    _applicationFontIds.clear();
    _registeredFontFamilies.clear();
}

// ---------------------------------------------------------------------------
// Book-level questions

bool EpubV2Resolver::isAozora() const
{
    return std::any_of(_spine.begin(), _spine.end(),
                       [](const QString &path) { return path.contains(QLatin1String("virtual_chapter_")); });
}

std::optional<QString> EpubV2Resolver::detectDefaultWritingMode()
{
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("writing-mode\\s*:\\s*([a-zA-Z\\-]+)"), QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("-epub-writing-mode\\s*:\\s*([a-zA-Z\\-]+)"),
                           QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("-webkit-writing-mode\\s*:\\s*([a-zA-Z\\-]+)"),
                           QRegularExpression::CaseInsensitiveOption),
    };
    // A commented-out declaration declares nothing (an unclosed comment runs
    // to the end of the sheet).
    static const QRegularExpression comments(QStringLiteral("/\\*.*?(\\*/|$)"),
                                             QRegularExpression::DotMatchesEverythingOption);
    auto decide = [&](const QString &text) -> std::optional<QString> {
        QString css = text;
        css.remove(comments);
        // Searches one sheet without regard to selectors: the first value that names a known mode
        // decides. Others, such as "inherit", are passed over and the search goes on.
        for (const QRegularExpression &pattern : patterns) {
            auto it = pattern.globalMatch(css);
            while (it.hasNext()) {
                const QString value = it.next().captured(1).toLower().trimmed();
                // Both vertical modes are answered as "vertical-rl".
                if (value == QLatin1String("vertical-rl") || value == QLatin1String("vertical-lr"))
                    return QStringLiteral("vertical-rl");
                if (value == QLatin1String("horizontal-tb"))
                    return QStringLiteral("horizontal-tb");
            }
        }
        return std::nullopt;
    };
    // The sources are asked in order: the book's stylesheets, then the style texts inside the
    // first spine document, then the page direction. The first that gives an answer ends the
    // search.
    for (const auto &[path, css] : std::as_const(_cssTextByPath)) {
        if (auto mode = decide(css))
            return mode;
    }
    if (!_spine.isEmpty()) {
        if (const auto source = getChapterRawSource(_spine.first())) {
            for (const QString &css : ChapterStylesheets::inlineTexts(*source)) {
                if (auto mode = decide(css))
                    return mode;
            }
        }
    }
    // The weakest hint, used when no CSS names a mode. Without it the caller gets nullopt and has
    // to choose.
    if (_pageProgressionDirection == QLatin1String("rtl"))
        return QStringLiteral("vertical-rl");
    return std::nullopt;
}

bool EpubV2Resolver::isVisualSpineItem(const QString &path) const
{
    // Looks at the item's own properties only; the book-wide layout, which isFixedSpineItem()
    // falls back on, plays no part here.
    const QStringList manifest = _manifestPropertiesByPath.value(path);
    const QStringList spineProps = _spinePropertiesByPath.value(path);
    return manifest.contains(QLatin1String("svg")) || spineProps.contains(QLatin1String("rendition:layout-pre-paginated"))
        || spineProps.contains(QLatin1String("layout-pre-paginated"));
}

bool EpubV2Resolver::isFixedSpineItem(const QString &path) const
{
    const QStringList properties = _spinePropertiesByPath.value(path);
    // The item's own property beats the book-wide default in both directions. Should an item carry
    // both, pre-paginated wins because it is tested first.
    if (properties.contains(QLatin1String("rendition:layout-pre-paginated"))
        || properties.contains(QLatin1String("layout-pre-paginated")))
        return true;
    if (properties.contains(QLatin1String("rendition:layout-reflowable"))
        || properties.contains(QLatin1String("layout-reflowable")))
        return false;
    return isPrePaginatedByDefault();
}

bool EpubV2Resolver::hasFixedPages() const
{
    // Fixed items outside the reading order do not count.
    return std::any_of(_spine.cbegin(), _spine.cend(),
                       [this](const QString &path) { return isLinearSpineItem(path) && isFixedSpineItem(path); });
}

QString EpubV2Resolver::resolveNextReadableSpinePath(const QString &path)
{
    const qsizetype index = _spine.indexOf(path);
    // A path outside the spine comes back unchanged.
    if (index < 0)
        return path;
    const QString found = _spine.at(index);
    if (found.toLower().endsWith(QLatin1String("cover.xhtml")))
        return found; // a cover is shown even when it is a visual item
    if (!isVisualSpineItem(found))
        return found;
    // A fixed page in the reading order is a page to read, not a picture
    // before the text.
    if (isFixedSpineItem(found) && isLinearSpineItem(found))
        return found;
    // Looks for the next document that has text, so a picture page before the first chapter leads
    // on to that chapter. If none follows, the picture page itself is the answer. Asking for a
    // length may wait for the spine pass.
    for (qsizetype i = index + 1; i < _spine.size(); ++i) {
        if (getChapterTextLength(_spine.at(i)) > 0)
            return _spine.at(i);
    }
    return found;
}

QString EpubV2Resolver::logicalChapterKey(const QString &path)
{
    // The parts of a split chapter share one key: "virtual_chapter_3_part2.xhtml" and
    // "virtual_chapter_3.xhtml" both give "virtual_chapter_3". Any other path is its own key.
    static const QRegularExpression virtualChapter(QStringLiteral("^(.*virtual_chapter_\\d+)(?:_part\\d+)?\\.xhtml$"));
    const auto match = virtualChapter.match(path);
    return match.hasMatch() ? match.captured(1) : path;
}

// ---------------------------------------------------------------------------
// Chapters

std::optional<QString> EpubV2Resolver::getChapterRawSource(const QString &path) const
{
    // The kept text is asked first, because a chapter's bytes are freed from the archive once it
    // has been parsed.
    if (const auto it = _chapterSources.constFind(path); it != _chapterSources.constEnd())
        return *it;
    return archive.getFileAsString(path);
}

std::optional<QString> EpubV2Resolver::_readChapterSource(const QString &path)
{
    std::optional<QString> source = archive.getFileAsString(path);
    if (!source) {
        const auto it = _chapterSources.constFind(path);
        if (it == _chapterSources.constEnd())
            return std::nullopt;
        source = *it;
    }
    // Kept because freeResource() follows the parse: a chapter that later drops out of the tree
    // cache is parsed again from this text, through the fallback above.
    _chapterSources.insert(path, *source);
    return source;
}

Tree EpubV2Resolver::_cacheGet(const QString &path)
{
    const auto it = _chapterCache.constFind(path);
    if (it == _chapterCache.constEnd())
        return nullptr;
    // Moved to the end of the list, so that a read counts as a use and the front holds the chapter
    // unused for longest.
    _chapterCacheOrder.removeOne(path);
    _chapterCacheOrder.append(path);
    return *it;
}

void EpubV2Resolver::_cachePut(const QString &path, const Tree &tree)
{
    // Removed before it is appended: a path listed twice would be evicted by its older entry while
    // still in use.
    _chapterCacheOrder.removeOne(path);
    _chapterCacheOrder.append(path);
    _chapterCache.insert(path, tree);
    // Eviction drops only the cache's reference; a tree that a caller still holds lives on.
    while (_chapterCacheOrder.size() > kChapterCacheSize)
        _chapterCache.remove(_chapterCacheOrder.takeFirst());
}

std::shared_ptr<CssResolver> EpubV2Resolver::_buildCssResolver(const ChapterStylesheets &sheets,
                                                               const OrderedEntries<QString> &css)
{
    // Works from its arguments alone, so pool threads can call it without touching a resolver
    // object. Linked sheets are parsed first, then the inline texts, and a linked sheet that the
    // book lacks is skipped.
    auto resolver = std::make_shared<CssResolver>();
    for (const QString &path : sheets.linkedPaths) {
        if (const auto text = _cssTextForPath(css, path))
            resolver->parse(*text);
    }
    for (const QString &text : sheets.inlineStyleTexts)
        resolver->parse(text);
    return resolver;
}

std::optional<QString> EpubV2Resolver::_cssTextForPath(const OrderedEntries<QString> &css, const QString &path)
{
    // Two passes, so that an exact match anywhere in the list beats an earlier entry that differs
    // only in case.
    for (const auto &[cssPath, text] : css) {
        if (cssPath == path)
            return text;
    }
    const QString lower = path.toLower();
    for (const auto &[cssPath, text] : css) {
        if (cssPath.toLower() == lower)
            return text;
    }
    return std::nullopt;
}

std::shared_ptr<const CssResolver> EpubV2Resolver::_cssResolverForChapter(const QString &path, const QString &source)
{
    // The set may not be known yet while the spine pass is pending. The sheets are then collected
    // from the source, which costs a scan of one document and not a wait for the whole book.
    const auto known = _stylesheetSetsByPath.constFind(path);
    return _cssResolverForSheets(known != _stylesheetSetsByPath.constEnd() ? *known
                                                                         : ChapterStylesheets::collect(path, source));
}

std::shared_ptr<const CssResolver> EpubV2Resolver::_cssResolverForSheets(const ChapterStylesheets &sheets)
{
    // Chapters with the same set of sheets share one resolver, so a typical book's CSS is not
    // parsed again for each chapter.
    const QString key = sheets.cacheKey();
    if (const auto it = _cssResolverCache.constFind(key); it != _cssResolverCache.constEnd())
        return *it;
    std::shared_ptr<const CssResolver> resolver = _buildCssResolver(sheets, _cssTextByPath);
    _cssResolverCache.insert(key, resolver);
    return resolver;
}

Tree EpubV2Resolver::_parseOnThisThread(const QString &path, const QString &source)
{
    const auto resolver = _cssResolverForChapter(path, source);
    XhtmlParser parser(*resolver);
    ++_chapterParseCount;
    return std::make_shared<const EpubNode>(parser.parse(source));
}

Tree EpubV2Resolver::getChapter(const QString &path)
{
    // Three steps, cheapest first: the cached tree, a parse begun by parseChapterAhead(), then a
    // parse on this thread. A caller thus may block for a whole parse.
    if (Tree cached = _cacheGet(path))
        return cached;
    if (std::optional<Tree> ahead = _parseAhead.take(path)) {
        _cachePut(path, *ahead);
        archive.freeResource(path);
        return *ahead;
    }
    const auto source = _readChapterSource(path);
    if (!source)
        throw ChapterNotFoundError(path);
    Tree tree = _parseOnThisThread(path, *source);
    _cachePut(path, tree);
    // The archive's bytes are no longer needed: _readChapterSource() has kept the text.
    archive.freeResource(path);
    return tree;
}

QFuture<Tree> EpubV2Resolver::getChapterAsync(const QString &path)
{
    if (Tree cached = _cacheGet(path))
        return QtFuture::makeReadyFuture(cached);
    // A second request during a parse shares the first one's future and starts no second parse.
    if (const auto it = _pendingChapterParses.constFind(path); it != _pendingChapterParses.constEnd())
        return *it;
    // parseChapterAhead() has stored the source already, so its size can be read from there
    // without another look into the archive.
    if (_parseAhead.contains(path) && _chapterSources.value(path).size() > kBackgroundParseThreshold) {
        // A long chapter is not waited for on this thread: its parse goes on
        // on the pool and is cached when it ends, as a parse started here.
        QFuture<Tree> work = *_parseAhead.takeFuture(path);
        QPointer<EpubV2Resolver> self(this);
        // With this object as context the continuation runs on its thread, so the caches are not
        // touched from the pool.
        QFuture<Tree> done = work.then(this, [self, path](QFuture<Tree> finished) -> Tree {
            // Taken off the list before result(), which throws if the parse failed; a failed
            // chapter can then be asked for again.
            if (self)
                self->_pendingChapterParses.remove(path);
            Tree tree = finished.result();
            if (self) {
                self->_cachePut(path, tree);
                self->archive.freeResource(path);
            }
            return tree;
        });
        // A future that is already finished has run its remove(); inserting it now would leave an
        // entry that nothing takes out.
        if (!done.isFinished())
            _pendingChapterParses.insert(path, done);
        return done;
    }
    if (_parseAhead.contains(path)) {
        // A short one: started earlier, so mostly done by now; what is left
        // is waited for (a parse not started yet runs here, as it would).
        try {
            Tree tree = *_parseAhead.take(path);
            _cachePut(path, tree);
            archive.freeResource(path);
            return QtFuture::makeReadyFuture(tree);
        } catch (...) {
            // The exception goes into the future, so the caller handles it where it handles the
            // failures of a background parse.
            QFutureInterface<Tree> failed;
            failed.reportStarted();
            failed.reportException(std::current_exception());
            failed.reportFinished();
            return failed.future();
        }
    }
    const auto source = _readChapterSource(path);
    if (!source)
        return failedChapterFuture(path);
    // The size is in UTF-16 code units, and a chapter exactly at the threshold still counts as
    // short, in line with the test for parses begun ahead.
    if (source->size() <= kBackgroundParseThreshold) {
        Tree tree = _parseOnThisThread(path, *source);
        _cachePut(path, tree);
        archive.freeResource(path);
        return QtFuture::makeReadyFuture(tree);
    }

    // Large chapter: a one-shot worker with its own copies builds the tree
    // and its own style resolver; only the finished tree comes back.
    ++_chapterParseCount;
    const QString text = *source;
    const OrderedEntries<QString> css = _cssTextByPath;
    // The stylesheet set found at load spares the worker a pass over the
    // document.
    const std::optional<ChapterStylesheets> known =
        _stylesheetSetsByPath.contains(path) ? std::optional(_stylesheetSetsByPath.value(path)) : std::nullopt;
    // Captures values and calls static functions only, so the task can go on after the resolver
    // has been destroyed.
    QFuture<Tree> work = QtConcurrent::run([path, text, css, known]() -> Tree {
        const auto resolver = _buildCssResolver(known ? *known : ChapterStylesheets::collect(path, text), css);
        XhtmlParser parser(*resolver);
        return std::make_shared<const EpubNode>(parser.parse(text));
    });
    QPointer<EpubV2Resolver> self(this);
    QFuture<Tree> done = work.then(this, [self, path](QFuture<Tree> finished) -> Tree {
        if (self)
            self->_pendingChapterParses.remove(path);
        Tree tree = finished.result(); // rethrows a failed parse into the returned future
        if (self) {
            self->_cachePut(path, tree);
            self->archive.freeResource(path);
        }
        return tree;
    });
    if (!done.isFinished()) // a continuation that already ran has nothing left to share
        _pendingChapterParses.insert(path, done);
    return done;
}

void EpubV2Resolver::parseChapterAhead(const QString &path)
{
    // A chapter that is cached, being parsed or already begun ahead needs no second parse.
    if (_chapterCache.contains(path) || _pendingChapterParses.contains(path) || _parseAhead.contains(path))
        return;
    const auto source = _readChapterSource(path);
    if (!source)
        return; // the request itself reports it
    ++_chapterParseCount;
    const QString text = *source;
    // The parse builds from copies only: the resolver may be gone when it
    // runs. A style resolver already built for the chapter's stylesheet set
    // is shared (it is only read).
    std::shared_ptr<const CssResolver> styles;
    std::optional<ChapterStylesheets> known;
    if (const auto it = _stylesheetSetsByPath.constFind(path); it != _stylesheetSetsByPath.constEnd()) {
        known = *it;
        // Null when no resolver has been built for this set yet; the task then builds its own.
        styles = _cssResolverCache.value(it->cacheKey());
    }
    // The sheet texts are needed only to build a resolver, so with a shared one an empty list is
    // captured.
    const OrderedEntries<QString> css = styles ? OrderedEntries<QString>() : _cssTextByPath;
    // The tree stays with _parseAhead until getChapter() or getChapterAsync() takes it, and it
    // enters the cache only then.
    _parseAhead.start(path, [path, text, css, known, styles]() -> Tree {
        std::shared_ptr<const CssResolver> resolver = styles;
        if (!resolver)
            resolver = _buildCssResolver(known ? *known : ChapterStylesheets::collect(path, text), css);
        XhtmlParser parser(*resolver);
        return std::make_shared<const EpubNode>(parser.parse(text));
    });
}

QString EpubV2Resolver::getChapterPlainText(const QString &path)
{
    const Tree tree = getChapter(path);
    QString text;
    for (const auto &[index, segment] : _collectTextSegments(*tree))
        text += segment;
    // Ruby readings are not part of this text, as _collectTextSegments() leaves them out.
    return text.trimmed();
}

int EpubV2Resolver::getChapterTextLength(const QString &path)
{
    _awaitSpinePass();
    // Covers the documents the pass could read. Any other path, for example one outside the spine,
    // is measured through its own parse.
    if (const auto it = _chapterWordCounts.constFind(path); it != _chapterWordCounts.constEnd())
        return *it;
    try {
        return int(getChapterPlainText(path).size());
    } catch (const std::exception &) {
        // A chapter that cannot be read counts as having no text, so
        // resolveNextReadableSpinePath() passes over it.
        return 0;
    }
}

QMap<int, int> EpubV2Resolver::chapterParagraphStarts(const QString &path)
{
    // While the pass runs, the table is worked out from this one chapter, so opening a page does
    // not have to wait for the whole book.
    if (!_spinePassPending)
        return _chapterParagraphCumulativeCounts.value(path);
    // The same parse as the pass's, so the same table.
    try {
        return _countChapterText(*getChapter(path)).second;
    } catch (const std::exception &) {
        return {};
    }
}

QList<QPair<int, QString>> EpubV2Resolver::getChapterParagraphPlainTexts(const QString &path)
{
    const Tree tree = getChapter(path);
    QList<QPair<int, QString>> paragraphs;
    // Maps a paragraph's index to its place in the list, so later text runs of the same paragraph
    // are joined to the first. The list keeps the order in which paragraphs first appear.
    QHash<int, qsizetype> slot;
    for (const auto &[index, segment] : _collectTextSegments(*tree)) {
        // Text outside any paragraph is left out here, whereas _countChapterText() books it under
        // 0.
        if (!index)
            continue;
        auto it = slot.constFind(*index);
        if (it == slot.constEnd()) {
            slot.insert(*index, paragraphs.size());
            paragraphs.append({*index, segment});
        } else {
            paragraphs[*it].second += segment;
        }
    }
    return paragraphs;
}

QString EpubV2Resolver::getChunkPathForNode(const QString &nodeId) const
{
    static const QString prefix = QStringLiteral("chapter_container_");
    const QString rest = nodeId.startsWith(prefix) ? nodeId.mid(prefix.size()) : nodeId;
    if (_spine.contains(rest))
        return rest;
    QString best;
    for (const QString &path : _spine) {
        // The longest match wins, because one path may begin another: with "ch" and "ch_2" in the
        // spine, the id "ch_2_5" fits both and belongs to "ch_2".
        if ((rest == path || rest.startsWith(path + QLatin1Char('_'))) && path.size() > best.size())
            best = path;
    }
    if (!best.isEmpty())
        return best;
    // For an id that matches no spine path, the part after the last underscore is taken as the
    // paragraph index: "x.xhtml_12" gives "x.xhtml". Without an underscore it is returned whole.
    const qsizetype underscore = rest.lastIndexOf(QLatin1Char('_'));
    return underscore < 0 ? rest : rest.left(underscore);
}
