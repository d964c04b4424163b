#pragma once

#include "features/reader/data/services/resolvers/v2/archive_resource_manager.h"
#include "features/reader/data/services/resolvers/v2/chapter_stylesheets.h"
#include "features/reader/data/services/resolvers/v2/css_resolver.h"
#include "features/reader/data/services/resolvers/v2/epub_node.h"
#include "features/reader/data/services/resolvers/v2/toc_extractor.h"
#include "features/reader/data/services/resolvers/v2/toc_item.h"

#include <QException>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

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

// Everything the load worker found, as plain data copied back to the UI
// thread (the worker shares nothing with its caller).
struct _EpubLoadResult
{
    ArchiveResourceManager::FileList files;
    QString cacheNamespace;
    QStringList spine;
    std::optional<QString> title;
    std::optional<QString> pageProgressionDirection;
    QHash<QString, QStringList> manifestPropertiesByPath;
    QHash<QString, QStringList> spinePropertiesByPath;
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
};

// One opened book: created empty, filled once by load(), then asked about
// its spine, contents, anchors, text lengths, fonts and chapters.
//
// Threads: load() sends all heavy work (unzip, package document, anchors,
// text lengths, stylesheets, fonts, contents) to a one-shot worker that runs
// on a private resolver of its own and returns _EpubLoadResult; the worker
// reads the spine documents on the global pool's threads (anchors, text
// lengths) and merges their results in spine order. Only font registration
// runs on the UI thread. Chapters are parsed on demand on the UI
// thread, or on a one-shot worker for sources above 30720 UTF-16 units when
// asked asynchronously. All members are touched on the UI thread only.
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
class EpubV2Resolver : public QObject
{
    Q_OBJECT

public:
    static constexpr int kChapterCacheSize = 30;
    static constexpr int kBackgroundParseThreshold = 30720;

    explicit EpubV2Resolver(QObject *parent = nullptr);
    ~EpubV2Resolver() override; // removes the fonts this book registered

    // Loads the whole book file. Throws EpubLoadError when the worker fails.
    QCoro::Task<void> load(QByteArray bytes);
    // The worker's part of load(), on a private resolver; usable directly
    // from any thread. Throws EpubLoadError.
    static _EpubLoadResult _runLoadWorker(const QByteArray &bytes, const ArchiveLimits &limits = ArchiveLimits());
    // Fills this resolver from a worker result (no font registration).
    void _applyLoadResult(const _EpubLoadResult &result);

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
    const QHash<QString, QString> &anchorToChunk() const { return _anchorToChunk; }
    const QHash<QString, int> &chapterWordCounts() const { return _chapterWordCounts; }
    const QHash<QString, QMap<int, int>> &chapterParagraphCumulativeCounts() const
    {
        return _chapterParagraphCumulativeCounts;
    }
    const QHash<QString, int> &chapterBookOffsets() const { return _chapterBookOffsets; }
    int totalBookWordCount() const { return _totalBookWordCount; }
    const QList<TocItem> &toc() const { return _toc; }
    const OrderedEntries<QString> &cssTextByPath() const { return _cssTextByPath; }
    const OrderedEntries<QList<QByteArray>> &fontBytesByFamily() const { return _fontBytesByFamily; }
    // CSS family -> family name Qt registered for it (a font registers under
    // its internal name, which rarely equals the CSS name).
    const QHash<QString, QString> &registeredFontFamilies() const { return _registeredFontFamilies; }

    bool isAozora() const;
    std::optional<QString> detectDefaultWritingMode();
    bool isVisualSpineItem(const QString &path) const;
    QString resolveNextReadableSpinePath(const QString &path);
    static QString logicalChapterKey(const QString &path);

    // Chapters. getChapter throws ChapterNotFoundError; the future of
    // getChapterAsync fails with it.
    std::shared_ptr<const EpubNode> getChapter(const QString &path);
    QFuture<std::shared_ptr<const EpubNode>> getChapterAsync(const QString &path);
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

private:
    // Worker steps (run on the worker's own resolver).
    void _parsePackageDocument();
    void _parseAozoraOrGenericHtml();
    void _loadStylesheetsAndFonts();
    std::optional<QString> _ncxPath() const;
    // Each spine document read and parsed once: anchors, stylesheet sets,
    // text lengths and offsets, and (`withHeadings`) each document's best
    // heading for contents without a navigation map.
    QList<TocExtractor::Heading> _readSpineDocuments(bool withHeadings);
    void _extractToc(const std::optional<QList<TocExtractor::Heading>> &spineHeadings);
    QString _archivePathOf(const QString &reference) const;
    void _decodeTocPaths(QList<TocItem> &items) const;
    QStringList _htmlPaths() const;

    _EpubLoadResult _currentState() const;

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
    QHash<QString, QStringList> _manifestPropertiesByPath;
    QHash<QString, QStringList> _spinePropertiesByPath;
    QHash<QString, QString> _anchorToChunk;
    QHash<QString, int> _chapterWordCounts;
    QHash<QString, QMap<int, int>> _chapterParagraphCumulativeCounts;
    QHash<QString, int> _chapterBookOffsets;
    int _totalBookWordCount = 0;
    QList<TocItem> _toc;
    OrderedEntries<QString> _cssTextByPath;
    OrderedEntries<QList<QByteArray>> _fontBytesByFamily;
    QHash<QString, QString> _registeredFontFamilies;
    QList<int> _applicationFontIds;

    QHash<QString, std::shared_ptr<const EpubNode>> _chapterCache;
    QStringList _chapterCacheOrder;
    QHash<QString, QFuture<std::shared_ptr<const EpubNode>>> _pendingChapterParses;
    QHash<QString, std::shared_ptr<const CssResolver>> _cssResolverCache;
    QHash<QString, QString> _chapterSources;
    // Stylesheet sets found while collecting anchors at load, so that
    // neither the text-length pass nor a chapter parse reads each document
    // once more to find them.
    QHash<QString, ChapterStylesheets> _stylesheetSetsByPath;
    int _chapterParseCount = 0;
};
