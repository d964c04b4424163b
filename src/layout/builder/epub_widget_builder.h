#pragma once

#include "epub/epub_node.h"
#include "layout/builder/epub_build_context.h"
#include "layout/builder/book_mention_marker.h"
#include "layout/builder/epub_text_style.h"
#include "layout/builder/inline_span_builder.h"
#include "reader_stores/reader_marks.h"
#include "layout/layout_box.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class AIConversationSession;
class ArchiveResourceManager;
class ParagraphBox;
class QTextCharFormat;

// Inputs of one build besides the chapter and its archive.
struct EpubWidgetBuilderOptions
{
    std::optional<QString> bookUuid;
    std::optional<QString> bookTitle;
    std::optional<QString> userId;
    std::optional<QString> searchQuery;
    QList<Highlight> highlights;
    SelectionState selectionState;
    // The view handles taps on openable images (an image-tap callback).
    bool imageTapEnabled = false;
    // The view handles link taps: "a" elements become links.
    bool linkTapEnabled = false;
    // The view handles highlight taps: saved marks are tap targets.
    bool highlightTapEnabled = false;
    // The AI sessions anchored in this chapter.
    QList<QPointer<AIConversationSession>> aiSessions;
    // Book mentions already detected for this chapter (node id -> records);
    // none: detect while building and collect what is found.
    std::optional<QHash<QString, QList<BookMentionRecord>>> precomputedBookMentions;
    // The user's book-mention statuses (title key -> status) at build time.
    QHash<QString, QString> bookMentionStatuses;

    bool operator==(const EpubWidgetBuilderOptions &) const = default;
};

// Turns the EpubNode tree of one chapter into layout boxes (layout_box.h):
// one box per top-level block (buildNode) and the decorated chapter root
// (wrapRootDecoration). A builder lives for one build of one chapter: the
// palette, the root background and the Japanese flag are fixed by the first
// node it is given, so a theme change needs a new builder.
//
// Malformed CSS never fails a build: unreadable lengths read as 0, unknown
// colours as none, missing pictures become the placeholder icon.
class EpubWidgetBuilder
{
public:
    EpubWidgetBuilder(QString chapterFolder, QString chapterPath, const ArchiveResourceManager *resources,
                      EpubBuildContext context, EpubWidgetBuilderOptions options = {});

    // The box of one top-level block. `maxContentHeight` (the page height)
    // bounds picture heights.
    std::unique_ptr<LayoutBox> buildNode(const EpubNode &node, std::optional<qreal> maxContentHeight = std::nullopt);
    // Takes what the chapter root sets for every block (its language and its
    // background) without building anything; a view that builds single
    // blocks of a chapter primes its builder with the root first.
    void prime(const EpubNode &root);
    // The chapter root: the root's decoration around the block boxes.
    std::unique_ptr<LayoutBox> wrapRootDecoration(const EpubNode &root,
                                                  std::vector<std::unique_ptr<LayoutBox>> children);
    // Convenience for tools and tests: every child of the root built and
    // wrapped, as the views do.
    std::unique_ptr<LayoutBox> buildChapter(const EpubNode &root, std::optional<qreal> maxContentHeight = std::nullopt);

    const EpubBuildContext &context() const { return _context; }
    const EpubWidgetBuilderOptions &options() const { return _options; }
    // Book mentions detected during this build, for the view to store.
    const QList<BookMentionRecord> &collectedBookMentions() const { return _mentions.collectedRecords(); }
    BookMentionMarker &bookMentions() { return _mentions; }
    // What taps on this build's text reach (see InlineTapDispatcher).
    const InlineTapTargets &tapTargets() const { return _inline.tapTargets(); }
    bool isJapanese() const { return _isJapanese.value_or(false); }
    std::optional<QColor> rootBackgroundColor() const { return _rootBackground; }

    // --- blocks ---
    std::unique_ptr<LayoutBox> _buildBlock(const EpubNode &node, const QString &inheritedNodeId, bool insideTable,
                                           bool isHeader, std::optional<qreal> maxContentHeight = std::nullopt);
    std::unique_ptr<LayoutBox> _buildBlockContent(const EpubNode &node, const QString &nodeId, bool insideTable,
                                                  bool isHeader, std::optional<qreal> maxContentHeight = std::nullopt);
    std::unique_ptr<LayoutBox> _buildPreBlock(const EpubNode &node, const QString &nodeId);
    std::unique_ptr<LayoutBox> _buildTableBlock(const EpubNode &node, const QString &nodeId);
    std::unique_ptr<LayoutBox> _buildTableCell(const EpubNode *cell, const QString &nodeId, bool isHeader);
    static std::vector<const EpubNode *> _collectTableRows(const EpubNode &table);

    // --- the box of a block ---
    BoxEdges _getMargin(const EpubNode &node) const;
    BoxEdges _getPadding(const EpubNode &node) const;
    static BoxEdges _parseEdgeInsets(const QString &value);
    std::optional<BoxBorderSide> _parseBorder(const std::optional<QString> &value) const;
    BoxDecoration _getDecoration(const EpubNode &node) const;

    // --- colours ---
    static std::optional<QColor> _parseColor(const std::optional<QString> &value);
    std::optional<QColor> _resolveBackgroundColor(const EpubNode &node) const;
    std::optional<QColor> _resolveCssColorForTheme(const std::optional<QString> &value) const;
    static double _contrastRatio(const QColor &a, const QColor &b);

    // --- text styles ---
    EpubTextStyle _getTextStyle(const EpubNode &node, bool insidePre = false, bool insideTable = false,
                                bool isHeader = false) const;
    EpubTextStyle _getCustomTextStyle(const EpubNode &node, const std::optional<EpubStyle> &custom, bool insideTable,
                                      bool isHeader) const;
    static std::optional<int> _parseFontWeight(const std::optional<QString> &value);
    Qt::Alignment _getTextAlign(const EpubNode &node, bool insideTable, bool isHeader) const;
    static bool _detectIsJapanese(const EpubNode &node);
    // The character format of a style: size, weight, colour, families
    // (book family through the font map, then the fallback families).
    QTextCharFormat _charFormat(const EpubTextStyle &style) const;
    // The Qt family of a CSS family: the book's embedded font, a CSS generic
    // name resolved through the font database, or the name itself.
    QString _familyFor(const QString &cssFamily) const;

    // --- selection ---
    // The live selection's mark in a paragraph (id "-1"), if any.
    std::optional<Highlight> _selectionMarkFor(const QString &nodeId) const;

    // --- pictures ---
    std::unique_ptr<LayoutBox> _buildImage(const EpubNode &node, bool insideTable,
                                           std::optional<qreal> maxContentHeight = std::nullopt);
    std::unique_ptr<LayoutBox> _buildSvg(const EpubNode &node, bool insideTable);
    static bool _isSvgImageSource(const QString &source, const QString &resolvedPath);
    static std::optional<QSizeF> _parseViewBoxSize(const std::optional<QString> &text);
    static const EpubNode *_findFirstSvgImageNode(const EpubNode &node);
    // The image node an svg wrapper stands for (merged sizes); none without
    // a picture inside.
    static std::optional<EpubNode> _svgWrapperImageNode(const EpubNode &svg);
    bool _isImageOpenable(const EpubNode &node) const;
    bool _containsOpenableImage(const EpubNode &node) const;
    static bool _hasTextContent(const EpubNode &node);
    static std::optional<QString> _imageSource(const EpubNode &node);

private:
    friend class InlineSpanBuilder;

    void _fillCaches(const EpubNode &node);
    QString _plainTextWithoutRuby(const EpubNode &node) const;
    QString _resolvePath(const QString &source) const;

    QString _chapterFolder;
    QString _chapterPath;
    const ArchiveResourceManager *_resources;
    EpubBuildContext _context;
    EpubWidgetBuilderOptions _options;

    bool _cachesFilled = false;
    std::optional<QColor> _rootBackground;
    std::optional<bool> _isJapanese;
    QString _currentParagraphText;
    mutable QHash<QString, QString> _familyCache;
    mutable QHash<QString, bool> _openableCache; // resolved path -> openable, first answer kept
    BookMentionMarker _mentions;
    InlineSpanBuilder _inline{*this};
};
