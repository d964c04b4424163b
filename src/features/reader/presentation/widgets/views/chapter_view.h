#pragma once

// One segment of one chapter as a column of laid-out blocks, with every
// decoration drawn over the text (user highlights, look-up marks, the
// read-aloud mark, AI anchors, search matches, the selection, book
// mentions). The item body of the continuous horizontal view.
//
// ---------------------------------------------------------------------------
// The content cache and the content key
// ---------------------------------------------------------------------------
//
// Building a segment (EpubWidgetBuilder over its blocks) is the costly step,
// so the built column is kept in a one-entry cache with the integer content
// key it was built for. _contentKey hashes everything that can change what
// the column shows: the chapter root and the book's archive (by identity),
// path, spine index, search query and segment, the theme id, the mention
// revision, the app colour scheme's surface colours, the reader settings and
// their layout counter, the system brightness and text scale, the chapter's
// part of the selection, the highlights and the AI sessions.
//
//   rebuild() --------------------------------------------------------+
//     | chapter parsed?                                                |
//     |-- no:  loading (300 px, spinner) --parse ends--> rebuild()     |
//     |        parse failed -> error ("Error loading chapter: ...")    |
//     |-- yes: key == _cachedContentKey ? keep the column : build one  |
//     +----------------------------------------------------------------+
//
// Invariants:
//  1. _cachedContent, when set, was built from the blocks of
//     _cachedBlocksRoot for the inputs hashed into _cachedContentKey; the
//     column shown is always _cachedContent.
//  2. _cachedBlocks is flattenToBlocks(_cachedBlocksRoot), computed once per
//     root object (the resolver hands out the same object until it evicts
//     the chapter).
//  3. _clearContentCache drops all four cache fields; it runs on a theme
//     change, a mention-revision change, and a new configuration with another
//     chapter path, resolver or segment index.
//  4. A rebuild whose key is unchanged never touches the builder: a
//     selection change in another chapter costs one hash.
//  5. The widget's height follows its width (heightForWidth); whenever the
//     column or its height may have changed the view calls updateGeometry()
//     and emits contentChanged().
//
// Geometry (hitTest, rangeRects, nodeRect, visibleParagraphs) is in the
// view's own coordinates, answered from the column laid out at width().

#include "reader_stores/book_mention_resource_service.h"
#include "layout/builder/inline_tap_targets.h"
#include "reader_stores/reader_marks.h"
#include "layout/layout_values.h"
#include "layout/views/ai_session_anchor.h"
#include "layout/views/flatten_to_blocks.h"
#include "features/reader_chrome/reading_view.h"

#include <QFutureWatcher>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AIConversationSession;
class EpubV2Resolver;
class EpubWidgetBuilder;
class LayoutBox;
class VerticalReaderSources;
struct EpubNode;

// What a chapter view shows; made by the chapter item. Holds callbacks, so
// it has no equality: the view compares the fields it cares about itself.
struct ChapterViewConfig
{
    EpubV2Resolver *resolver = nullptr;
    QString chapterPath;
    QString bookUuid;
    int chapterIndex = 0;
    // User highlights plus "dict_" and "tts_play_highlight" marks.
    QList<Highlight> highlights;
    QList<QPointer<AIConversationSession>> aiSessions;
    std::optional<QString> searchQuery;
    std::function<void(const Highlight &highlight, const QPointF &position)> onHighlightTap;
    std::function<void(const QString &sessionId)> onAISessionTap;
    std::function<void(const QByteArray &imageBytes)> onImageTap;
    std::function<void(const QString &href, const QString &linkText, const QPointF &position)> onLinkTap;
    int segmentIndex = 0;
    // HorizontalReaderSegmenter::segmentBoundaries of the item's segmenter.
    std::function<QList<int>(const QString &chapterPath, const EpubBlockList &blocks)> segmentBoundaries;
    // Mentions already known for the chapter; none: detect while building.
    std::optional<BookMentionsByParagraph> precomputedBookMentions;
    // Receives what the builder found when nothing was precomputed.
    std::function<void(const QList<BookMentionRecord> &mentions)> onBookMentionsCollected;
};

class ChapterView : public QWidget
{
    Q_OBJECT
public:
    enum class State { empty, loading, content, error };

    static constexpr qreal kLoadingHeight = 300.0;
    static constexpr qreal kErrorPadding = 32.0;

    ChapterView(ChapterViewConfig config, VerticalReaderSources *sources, QWidget *parent = nullptr);
    ~ChapterView() override;

    const ChapterViewConfig &config() const { return _config; }
    // A new configuration from the item (it rebuilds): another chapter
    // path, resolver or segment drops the cache; the rest is caught by the
    // content key.
    void setConfig(ChapterViewConfig config);
    // Runs the build step again with the current selection and stores.
    void rebuild();

    State state() const { return _state; }
    // "Error loading chapter: " + the error, while in the error state.
    const QString &errorText() const { return _errorText; }
    // The column shown (laid out at the view's width), or null.
    const LayoutBox *content() const;
    // Block keys of the segment shown, in order: the paragraph node id, or
    // chapterPath + "_block_" + the block index in the whole chapter.
    const QStringList &blockKeys() const { return _blockKeys; }
    // How often the builder ran (tests check which inputs rebuild).
    int buildCount() const { return _buildCount; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, 0); }

    // --- geometry in view coordinates -----------------------------------
    std::optional<LayoutHit> hitTest(const QPointF &point) const;
    QList<QRectF> rangeRects(const QString &nodeId, int start, int end) const;
    std::optional<QRectF> nodeRect(const QString &nodeId) const;
    // The border box of the block with this key (see blockKeys()).
    std::optional<QRectF> blockRect(const QString &key) const;
    // Paragraphs meeting `area` in reading order, each with its part inside.
    QList<VisibleParagraph> visibleParagraphs(const QRectF &area) const;

    // --- steps, public for tests -----------------------------------------
    // The chapter of a node id: the text before the last "_"; none for a
    // missing id or one without "_".
    static std::optional<QString> _chapterPathFromNodeId(const std::optional<QString> &nodeId);
    // The selection when one of its ends lies in this chapter, else empty.
    SelectionState _selectionForChapter(const SelectionState &selection) const;
    size_t _contentKey(const EpubNode &root, const SelectionState &chapterSelection) const;
    static size_t _selectionHash(const SelectionState &selection);
    static size_t _highlightsHash(const QList<Highlight> &highlights);
    static size_t _aiSessionsHash(const QList<AISessionAnchor> &sessions);
    static QList<AISessionAnchor> _anchorsOf(const QList<QPointer<AIConversationSession>> &sessions);
    const EpubBlockList &_blocksFor(const std::shared_ptr<const EpubNode> &root);
    void _clearContentCache();
    bool _hasCachedContent() const { return _cachedContent != nullptr; }

signals:
    // The column, its height or the state changed (the item relays it).
    void contentChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct BuiltContent;

    void _buildWithSelection(const SelectionState &selection);
    void _buildContent(const std::shared_ptr<const EpubNode> &root, const SelectionState &chapterSelection);
    std::unique_ptr<LayoutBox> _buildBlocks(EpubWidgetBuilder &builder, const std::shared_ptr<const EpubNode> &root,
                                            QStringList &keys, QList<QPair<QString, const LayoutBox *>> &index);
    void _buildError(const QString &error);
    void _startParse();
    void _handleThemeChanged();
    void _layoutContent(qreal width) const;
    void _setState(State state);
    QString _currentThemeId() const;

    ChapterViewConfig _config;
    QPointer<VerticalReaderSources> _sources;

    State _state = State::empty;
    QString _errorText;
    QStringList _blockKeys;
    int _buildCount = 0;

    // The one-entry content cache (see the top of this file).
    std::shared_ptr<BuiltContent> _cachedContent;
    std::optional<size_t> _cachedContentKey;
    std::shared_ptr<const EpubNode> _cachedBlocksRoot;
    std::optional<EpubBlockList> _cachedBlocks;

    // The parse being awaited, for the path it was started for.
    std::unique_ptr<QFutureWatcher<std::shared_ptr<const EpubNode>>> _parseWatcher;
    QString _parsePath;
    EpubV2Resolver *_parseResolver = nullptr;

    mutable qreal _laidOutWidth = -1;
    std::optional<QPointF> _pressPoint;
    QList<QMetaObject::Connection> _connections;
};
