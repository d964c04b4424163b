#pragma once

#include "epub/archive_resource_manager.h"
#include "epub/chapter_parse_ahead.h"
#include "epub/chapter_stylesheets.h"
#include "epub/css_resolver.h"
#include "epub/epub_node.h"
#include "epub/toc_extractor.h"
#include "epub/toc_item.h"

#include <QException>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

// "Chapter not found: <path>"; a QException so that it travels through
// QFuture to whoever awaits a chapter.
class ChapterNotFoundError : public QException
{
public:
    explicit ChapterNotFoundError(const QString &path);
    const char *what() const noexcept override { return _message.constData(); }
    QString message() const { return QString::fromUtf8(_message); }
    void raise() const override { throw *this; }
    ChapterNotFoundError *clone() const override { return new ChapterNotFoundError(*this); }

private:
    QByteArray _message;
};

// Loading a book failed (unreadable archive, archive over the limits, ...).
class EpubLoadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Names kept in insertion order (stylesheets by archive order, font
// families in the order their faces were found).
template <typename V>
using OrderedEntries = QList<QPair<QString, V>>;

// What the pass over the spine documents finds: each document read and
// parsed once, for its anchors, stylesheet set, text lengths and paragraph
// offsets, and, for books without a navigation map, its best heading.
struct _EpubSpinePass
{
    QHash<QString, QString> anchorToChunk;
    QHash<QString, int> chapterWordCounts;
    QHash<QString, QMap<int, int>> chapterParagraphCumulativeCounts;
    int totalBookWordCount = 0;
    QHash<QString, int> chapterBookOffsets;
    QHash<QString, ChapterStylesheets> stylesheetSetsByPath;
    // The contents, when they come from the documents' headings.
    std::optional<QList<TocItem>> toc;
};

// A running pass over the spine documents (epub_v2_resolver.cpp).
struct _EpubSpinePassJob;

// Everything the load worker found, as plain data copied back to the UI
// thread (the worker shares nothing with its caller).
struct _EpubLoadResult
{
    ArchiveResourceManager::FileList files;
    QString cacheNamespace;
    QStringList spine;
    std::optional<QString> title;
    std::optional<QString> pageProgressionDirection;
    // The package's "rendition:layout" ("pre-paginated", "reflowable").
    std::optional<QString> renditionLayout;
    QHash<QString, QStringList> manifestPropertiesByPath;
    QHash<QString, QStringList> spinePropertiesByPath;
    // Spine items whose itemref says linear="no".
    QSet<QString> nonLinearSpinePaths;
    QHash<QString, QString> anchorToChunk;
    QHash<QString, int> chapterWordCounts;
    QHash<QString, QMap<int, int>> chapterParagraphCumulativeCounts;
    int totalBookWordCount = 0;
    QHash<QString, int> chapterBookOffsets;
    QList<TocItem> toc;
    OrderedEntries<QString> cssTextByPath;
    OrderedEntries<QList<QByteArray>> fontBytesByFamily;
    // The stylesheets each spine document links or holds, found while its
    // anchors were collected: a chapter parse then needs no extra pass over
    // the document to find them.
    QHash<QString, ChapterStylesheets> stylesheetSetsByPath;
    // A load in two phases hands back the package before the pass over the
    // spine documents has ended: the pass's fields above are then empty, its
    // values come with this pass (running on the global pool), and the
    // contents come with it too when `tocFromSpinePass`.
    std::shared_ptr<_EpubSpinePassJob> spinePass;
    bool tocFromSpinePass = false;
};

// One opened book: created empty, filled once by load(), then asked about
// its spine, contents, anchors, text lengths, fonts and chapters.
//
// Threads: load() works in two phases. The first, on a one-shot worker with
// a private resolver of its own, unzips the book and reads the package
// document, stylesheets, fonts and a navigation map; load() returns once it
// is applied, so the first chapter can be asked for at once. The second,
// started by that worker on the global pool with its own copy of the files,
// reads every spine document (anchors, text lengths, paragraph offsets,
// stylesheet sets, contents from headings) and merges the results in spine
// order; spinePassFinished() tells when its values are in. A reader asking
// for one of them before then waits for the pass (anchorToChunk(),
// chapterWordCounts(), chapterParagraphCumulativeCounts(),
// chapterBookOffsets(), totalBookWordCount(), toc() when it comes from
// headings): the values are those of a load in one phase, whenever they are
// asked. Only font registration runs on the UI thread. Chapters are parsed
// on demand on the UI thread, or on a one-shot worker for sources above
// 30720 UTF-16 units when asked asynchronously. All members are touched on
// the UI thread only.
//
// Chapter cache invariants:
// - _chapterCache holds at most 30 trees; _chapterCacheOrder lists its keys
//   from least to most recently used.
// - A chapter's archive bytes are freed after its first parse; its decoded
//   text stays in _chapterSources for the life of the book, so an evicted
//   chapter can always be parsed again.
// - _pendingChapterParses has at most one future per path; it is removed when
//   that parse ends, successfully or not, so a later request retries.
// - Chapters with the same stylesheet set share one CssResolver.
// - A path is in at most one of _chapterCache, _pendingChapterParses and
//   _parseAhead when a parse is started; a request takes the parse ahead
//   (and caches its tree) before it would start one of its own.
class EpubV2Resolver : public QObject
{
    Q_OBJECT

public:
    static constexpr int kChapterCacheSize = 30;
    static constexpr int kBackgroundParseThreshold = 30720;

    explicit EpubV2Resolver(QObject *parent = nullptr);
    ~EpubV2Resolver() override; // removes the fonts this book registered

    // Loads the book file up to its first phase (see above); the pass over
    // the spine documents goes on in the background. Throws EpubLoadError
    // when the worker fails.
    QCoro::Task<void> load(QByteArray bytes);
    // The whole load in one phase, on a private resolver; usable directly
    // from any thread. Throws EpubLoadError.
    static _EpubLoadResult _runLoadWorker(const QByteArray &bytes, const ArchiveLimits &limits = ArchiveLimits());
    // The first phase on the calling thread, with the pass over the spine
    // documents started on the global pool (_EpubLoadResult::spinePass).
    // Throws EpubLoadError.
    static _EpubLoadResult _runPackageWorker(const QByteArray &bytes, const ArchiveLimits &limits = ArchiveLimits());
    // The pass over the spine documents, on the calling thread and the
    // global pool. `tocFromHeadings`: the contents come from the documents'
    // headings (no navigation map).
    static _EpubSpinePass _readSpineDocuments(const ArchiveResourceManager &archive, const QStringList &spine,
                                              const OrderedEntries<QString> &css, bool tocFromHeadings);
    // Documents of a running pass taken by a thread so far, and the
    // spine's length.
    static std::pair<int, int> _spinePassProgress(const std::shared_ptr<_EpubSpinePassJob> &job);
    // Fills this resolver from a worker result (no font registration); a
    // result of the first phase leaves its pass to end in the background.
    void _applyLoadResult(const _EpubLoadResult &result);

    // Whether the values of the pass over the spine documents are in.
    bool isSpinePassFinished() const { return !_spinePassPending; }
    // Finished once they are (at once when they already are).
    QFuture<void> whenSpinePassFinished() const;

    // Processed-book cache of single-HTML books (AozoraProcessedCache). The
    // export must be taken before any chapter is parsed: parsing drops a
    // chapter's bytes from the archive. The restore replaces load(): true when
    // the resolver was filled and its fonts registered, false when the text
    // does not fit (then nothing was changed); throws AozoraCacheTypeError
    // for a mistyped member.
    QString exportAozoraCacheJson(const QString &sourceFingerprint) const;
    QCoro::Task<bool> loadFromAozoraCacheJson(QString json, QString sourceFingerprint);
    // The text repairs applied to a single HTML book before it is cut.
    static QString _preprocessAozoraHtml(const QString &html);
    void setArchiveLimits(const ArchiveLimits &limits) { _archiveLimits = limits; }

    ArchiveResourceManager archive;

    const QStringList &spine() const { return _spine; }
    const std::optional<QString> &title() const { return _title; }
    const std::optional<QString> &pageProgressionDirection() const { return _pageProgressionDirection; }
    const QHash<QString, QStringList> &manifestPropertiesByPath() const { return _manifestPropertiesByPath; }
    const QHash<QString, QStringList> &spinePropertiesByPath() const { return _spinePropertiesByPath; }
    // The pass's values: these wait for the pass while it runs.
    const QHash<QString, QString> &anchorToChunk() const
    {
        _awaitSpinePass();
        return _anchorToChunk;
    }
    const QHash<QString, int> &chapterWordCounts() const
    {
        _awaitSpinePass();
        return _chapterWordCounts;
    }
    const QHash<QString, QMap<int, int>> &chapterParagraphCumulativeCounts() const
    {
        _awaitSpinePass();
        return _chapterParagraphCumulativeCounts;
    }
    const QHash<QString, int> &chapterBookOffsets() const
    {
        _awaitSpinePass();
        return _chapterBookOffsets;
    }
    int totalBookWordCount() const
    {
        _awaitSpinePass();
        return _totalBookWordCount;
    }
    const QList<TocItem> &toc() const
    {
        if (_tocFromSpinePass)
            _awaitSpinePass();
        return _toc;
    }
    // One chapter's paragraph index -> offset of its first character, as
    // chapterParagraphCumulativeCounts() gives it; while the pass runs,
    // counted from the chapter's own tree (parsed if need be) instead of
    // waiting. Empty for a chapter that cannot be read.
    QMap<int, int> chapterParagraphStarts(const QString &path);
    const OrderedEntries<QString> &cssTextByPath() const { return _cssTextByPath; }
    const OrderedEntries<QList<QByteArray>> &fontBytesByFamily() const { return _fontBytesByFamily; }
    // CSS family -> family name Qt registered for it (a font registers under
    // its internal name, which rarely equals the CSS name).
    const QHash<QString, QString> &registeredFontFamilies() const { return _registeredFontFamilies; }

    bool isAozora() const;
    std::optional<QString> detectDefaultWritingMode();
    bool isVisualSpineItem(const QString &path) const;
    // A spine item laid out as one fixed page: by its itemref's
    // "rendition:layout-pre-paginated", or by the package's book-wide
    // "rendition:layout" of "pre-paginated" unless its itemref takes
    // "rendition:layout-reflowable" back.
    bool isFixedSpineItem(const QString &path) const;
    // The package lays out every item as a fixed page unless told otherwise.
    bool isPrePaginatedByDefault() const { return _renditionLayout == QStringLiteral("pre-paginated"); }
    // An item in the reading order: not marked linear="no" (a pop-up, an
    // answer page), which the reader shows but does not count as a page.
    bool isLinearSpineItem(const QString &path) const { return !_nonLinearSpinePaths.contains(path); }
    // Whether any item of the reading order is a fixed page. Such a book is
    // measured by its pages (SpinePageMeasure), not by its words alone.
    bool hasFixedPages() const;
    QString resolveNextReadableSpinePath(const QString &path);
    static QString logicalChapterKey(const QString &path);

    // Chapters. getChapter throws ChapterNotFoundError; the future of
    // getChapterAsync fails with it.
    std::shared_ptr<const EpubNode> getChapter(const QString &path);
    QFuture<std::shared_ptr<const EpubNode>> getChapterAsync(const QString &path);
    // Starts parsing a chapter on the pool before it is asked for (nothing
    // when it is cached, already being parsed, or unreadable): the next
    // getChapter / getChapterAsync of it takes that parse, waiting for it if
    // it runs. A later load or the resolver's end cancels it.
    void parseChapterAhead(const QString &path);
    bool isChapterParsingAhead(const QString &path) const { return _parseAhead.contains(path); }
    std::optional<QString> getChapterRawSource(const QString &path) const;
    QString getChapterPlainText(const QString &path);
    int getChapterTextLength(const QString &path);
    // Paragraph index -> text, in the order paragraphs first appear.
    QList<QPair<int, QString>> getChapterParagraphPlainTexts(const QString &path);
    QString getChunkPathForNode(const QString &nodeId) const;

    // How many chapter parses this resolver has run (tests check sharing).
    int chapterParseCount() const { return _chapterParseCount; }
    bool isChapterCached(const QString &path) const { return _chapterCache.contains(path); }

    // Text runs outside "rt"/"rp" with their paragraph index (inherited from
    // the nearest numbered ancestor), in document order.
    static QList<QPair<std::optional<int>, QString>> _collectTextSegments(const EpubNode &root);

    friend struct _EpubSpinePassJob;

signals:
    // The values of the pass over the spine documents are in (once a load).
    void spinePassFinished();

private:
    // Worker steps (run on the worker's own resolver).
    // The first phase: archive, package, stylesheets, fonts and contents
    // from a navigation map. True when the contents are left to the pass
    // over the spine documents (made from their headings).
    bool _loadPackage(const QByteArray &bytes, const ArchiveLimits &limits);
    void _parsePackageDocument();
    void _parseAozoraOrGenericHtml();
    void _loadStylesheetsAndFonts();
    std::optional<QString> _ncxPath() const;
    static QList<TocItem> _extractToc(const ArchiveResourceManager &archive,
                                      const std::optional<QList<TocExtractor::Heading>> &spineHeadings);
    static QString _archivePathOf(const ArchiveResourceManager &archive, const QString &reference);
    static void _decodeTocPaths(const ArchiveResourceManager &archive, QList<TocItem> &items);
    static QStringList _htmlPaths(const ArchiveResourceManager &archive);
    // Text length and paragraph starts of one chapter tree.
    static std::pair<int, QMap<int, int>> _countChapterText(const EpubNode &tree);

    _EpubLoadResult _currentState() const;
    // Takes the pass's values (they may be taken by a wait before its
    // continuation runs; the members they fill are mutable for that).
    void _takeSpinePass(const _EpubSpinePass &pass) const;
    void _awaitSpinePass() const;

    void _registerFonts();
    void _unregisterFonts();

    std::optional<QString> _readChapterSource(const QString &path);
    std::shared_ptr<const EpubNode> _cacheGet(const QString &path);
    void _cachePut(const QString &path, const std::shared_ptr<const EpubNode> &tree);
    std::shared_ptr<const EpubNode> _parseOnThisThread(const QString &path, const QString &source);
    std::shared_ptr<const CssResolver> _cssResolverForChapter(const QString &path, const QString &source);
    std::shared_ptr<const CssResolver> _cssResolverForSheets(const ChapterStylesheets &sheets);
    static std::optional<QString> _cssTextForPath(const OrderedEntries<QString> &css, const QString &path);
    static std::shared_ptr<CssResolver> _buildCssResolver(const ChapterStylesheets &sheets,
                                                          const OrderedEntries<QString> &css);

    ArchiveLimits _archiveLimits;
    QStringList _spine;
    std::optional<QString> _title;
    std::optional<QString> _pageProgressionDirection;
    std::optional<QString> _renditionLayout;
    QHash<QString, QStringList> _manifestPropertiesByPath;
    QHash<QString, QStringList> _spinePropertiesByPath;
    QSet<QString> _nonLinearSpinePaths;
    // Values of the pass over the spine documents; filled when it ends, or
    // by the first reader that waits for it (hence mutable).
    mutable QHash<QString, QString> _anchorToChunk;
    mutable QHash<QString, int> _chapterWordCounts;
    mutable QHash<QString, QMap<int, int>> _chapterParagraphCumulativeCounts;
    mutable QHash<QString, int> _chapterBookOffsets;
    mutable int _totalBookWordCount = 0;
    mutable QList<TocItem> _toc;
    mutable bool _spinePassPending = false;
    bool _tocFromSpinePass = false;
    mutable std::shared_ptr<_EpubSpinePassJob> _spinePass;
    QFuture<void> _spinePassDone; // finished once the pass has ended
    int _loadGeneration = 0;
    OrderedEntries<QString> _cssTextByPath;
    OrderedEntries<QList<QByteArray>> _fontBytesByFamily;
    QHash<QString, QString> _registeredFontFamilies;
    QList<int> _applicationFontIds;

    QHash<QString, std::shared_ptr<const EpubNode>> _chapterCache;
    QStringList _chapterCacheOrder;
    QHash<QString, QFuture<std::shared_ptr<const EpubNode>>> _pendingChapterParses;
    ChapterParseAhead _parseAhead;
    QHash<QString, std::shared_ptr<const CssResolver>> _cssResolverCache;
    QHash<QString, QString> _chapterSources;
    // Stylesheet sets found by the pass over the spine documents, so that a
    // chapter parse needs no extra pass over its document to find them
    // (until the pass ends, a chapter parse finds its own).
    mutable QHash<QString, ChapterStylesheets> _stylesheetSetsByPath;
    int _chapterParseCount = 0;
};
