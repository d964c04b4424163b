#pragma once

#include "epub/epub_node.h"
#include "layout/builder/epub_text_style.h"
#include "layout/builder/highlight_segment.h"
#include "layout/builder/inline_tap_targets.h"
#include "reader_stores/reader_marks.h"
#include "layout/layout_values.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class EpubWidgetBuilder;
class ParagraphBox;
class QTextCharFormat;

// The inline layer of EpubWidgetBuilder: turns the inline nodes of one
// paragraph into the paragraph's text pieces, inline objects (pictures,
// inline code boxes, note dots, AI status icons) and marks.
//
// Marks. Every decoration over book text is a Highlight whose id says what
// it is (see the _is…HighlightId tests): the live selection "-1", search hits
// "search_match", the read-aloud sentence "tts_play_highlight", AI anchors
// "ai_session_…", book mentions "book_mention_…", saved look-ups "dict_…",
// and user highlights (any other id). For each text run the marks that
// touch it are cut into segments (_resolveSegments): boundaries at every
// mark edge, one winner per kind, a colour from the precedence table, the
// overlays composited on top and equal neighbours merged. Each segment
// becomes a text piece of its own (its text colour may change for contrast)
// and a LayoutMark carrying its background, the line under it and the id a
// tap on it reaches; the paragraph paints the marks from its range rects.
class InlineSpanBuilder
{
public:
    static constexpr int kToParagraphEnd = 999999;
    static constexpr quint32 kSearchColor = 0x80FFD54F;

    // What the inline nodes of one block are built with.
    struct Inline
    {
        QString nodeId;
        std::optional<Highlight> selectionMark;
        // Merged over each node's own style (preformatted blocks: size, line
        // height and family).
        std::optional<EpubTextStyle> baseStyle;
        bool plain = false;
        bool insidePre = false;
        bool insideTable = false;
        bool isHeader = false;
    };

    explicit InlineSpanBuilder(EpubWidgetBuilder &builder);

    // The children of `node`, in order (first-letter rule applied), into
    // `paragraph`; `style` is the style of the span around them.
    void _buildInlineSpans(ParagraphBox &paragraph, const EpubNode &node, const EpubTextStyle &style,
                           const Inline &in);
    // One inline node.
    void _buildInlineSpan(ParagraphBox &paragraph, const EpubNode &node, const EpubTextStyle &style,
                          const Inline &in);
    // The marks built for the paragraph so far; the builder hands them to
    // the paragraph when it is done.
    QList<LayoutMark> takeMarks();

    // --- marks ---------------------------------------------------------------
    static QList<HighlightSegment> _resolveSegments(const QList<Highlight> &marks, int start, int end);
    static bool _isTemporaryHighlightId(const QString &id);
    static bool _isSavedHighlightId(const QString &id);
    static bool _isAISessionHighlightId(const QString &id);
    static bool _isBookMentionHighlightId(const QString &id);
    static bool _isLookupHighlightId(const QString &id);
    // Non-overlapping, case-insensitive matches of `query` in `text` as
    // "search_match" marks at paragraph offset `runStart`; the comparison
    // never changes lengths, so offsets stay those of `text`.
    static QList<Highlight> _searchMatches(const QString &text, int runStart, const QString &nodeId,
                                           const std::optional<QString> &query);
    // `mark` cut to the paragraph `nodeId` (ends in other paragraphs become
    // 0 and 999999), none when the paragraph lies outside it.
    static std::optional<Highlight> _paragraphLocal(const Highlight &mark, const QString &nodeId);
    // `top` alpha-composited over `bottom`.
    static QColor _over(const QColor &top, const QColor &bottom);

    // How a segment of a text run is drawn.
    struct SegmentLook
    {
        QColor background; // invalid: none
        std::optional<QColor> textColor;
        MarkLineStyle lineStyle = MarkLineStyle::none;
        QColor lineColor;
        qreal lineThickness = 0;

        bool operator==(const SegmentLook &) const = default;
    };
    SegmentLook _segmentLook(const HighlightSegment &segment, const QString &segmentText, const QColor &styleColor,
                             const QList<Highlight> &marks) const;
    // The id a tap on the segment reaches (empty: none).
    QString _tapIdFor(const HighlightSegment &segment) const;

    const InlineTapTargets &tapTargets() const { return _tapTargets; }
    // AI-session colours by state.
    static quint32 aiSessionColor(bool hasError, bool generating);

private:
    void _textRun(ParagraphBox &paragraph, const EpubNode &run, EpubTextStyle style, const Inline &in);
    bool _inlineCode(ParagraphBox &paragraph, const EpubNode &node, const Inline &in);
    QList<Highlight> _marksOfRun(const QString &text, int runStart, const Inline &in, bool withAiAndMentions,
                                 bool italic);
    EpubTextStyle _styleOf(const EpubNode &node, const EpubTextStyle &inherited, const Inline &in) const;
    QTextCharFormat _format(const EpubTextStyle &style, bool asLink) const;
    void _appendMarkers(ParagraphBox &paragraph, const HighlightSegment &segment, const QTextCharFormat &format);

    EpubWidgetBuilder &_builder;
    QList<LayoutMark> _marks;
    InlineTapTargets _tapTargets;
    // The link around the nodes being built (empty outside links).
    QString _linkTarget;
    QString _linkText;
};
