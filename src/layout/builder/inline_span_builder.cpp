/*
 * Turns the inline content of one block into text runs and inline objects of a ParagraphBox, with
 * the reader's marks laid over the text. _buildInlineSpans walks the children and hands each to
 * _buildInlineSpan, which recurses into elements until text reaches _textRun. There _marksOfRun
 * gathers the marks that touch the run, _resolveSegments cuts them into uniform pieces, and
 * _segmentLook and _tapIdFor decide how a piece is drawn and what a tap on it reaches. Painted
 * marks pile up until takeMarks empties the list, while tap targets keep growing for the builder's
 * lifetime. The current link is shared state, set on entering a link and restored on leaving it.
 */
#include "layout/builder/inline_span_builder.h"

#include "epub/reader_utils.h"
#include "layout/builder/epub_widget_builder.h"
#include "layout/ai_session_status_box.h"
#include "layout/inline_code_box.h"
#include "layout/note_dot_box.h"
#include "layout/paragraph_box.h"
#include "services/ai_conversation_session.h"

#include <QFontMetricsF>
#include <QTextCharFormat>

#include <algorithm>
#include <cmath>

namespace {

// These ids and prefixes are how the code tells kinds of mark apart, so a mark's id decides its
// colour rules, line style and tap behaviour.
const QLatin1String kSelectionId("-1");
const QLatin1String kSearchId("search_match");
const QLatin1String kReadAloudId("tts_play_highlight");
const QLatin1String kAiPrefix("ai_session_");
const QLatin1String kMentionPrefix("book_mention_");
const QLatin1String kLookupPrefix("dict_");

// In the true dark theme these two replace a mark's own colour and the text colour on it, whatever
// colour the mark was stored with.
constexpr QRgb kTrueDarkMark = 0xFFFF0000;
constexpr QRgb kTrueDarkText = 0xFF000000;

// Replaces the alpha the colour had rather than scaling it: 0.36 gives alpha 92, even for a colour
// that was opaque or already translucent.
QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlpha(int(std::round(alpha * 255)));
    return colour;
}

// Expects a tag already in lower case; "CODE" would not match.
bool isInlineCodeTag(const QString &lowerTag)
{
    return lowerTag == QLatin1String("code") || lowerTag == QLatin1String("tt") || lowerTag == QLatin1String("kbd") ||
           lowerTag == QLatin1String("samp") || lowerTag == QLatin1String("var");
}

// One CJK character is enough, so a mixed segment counts as CJK.
bool containsCjk(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (ReaderUtils::isCjkAt(text, i))
            return true;
    }
    return false;
}

// Depth-first search for the first text node, empty ones included. Ruby readings are skipped so
// that the offset read from the result belongs to base text. Returns a pointer into the node tree,
// or null when there is no text.
const EpubNode *firstTextRun(const EpubNode &node)
{
    if (node.isText())
        return &node;
    for (const EpubNode &child : node.children) {
        if (child.tag == QLatin1String("rt") || child.tag == QLatin1String("rp"))
            continue;
        if (const EpubNode *run = firstTextRun(child))
            return run;
    }
    return nullptr;
}

} // namespace

// Reads the owner's options during construction, which works because EpubWidgetBuilder declares
// this member after _options. Moving it above them would read an object not yet constructed.
InlineSpanBuilder::InlineSpanBuilder(EpubWidgetBuilder &builder) : _builder(builder)
{
    _tapTargets.highlights = builder._options.highlights;
}

// ---------------------------------------------------------------------------
// Decoration ids

bool InlineSpanBuilder::_isTemporaryHighlightId(const QString &id)
{
    // Lookup ids are left out on purpose of the test: they, and any id not listed here, count as
    // saved highlights in _resolveSegments and _tapIdFor. A new kind of passing mark must be added
    // here or it will be treated as saved.
    return id == kSelectionId || id == kSearchId || id == kReadAloudId || id.startsWith(kAiPrefix) ||
           id.startsWith(kMentionPrefix);
}

bool InlineSpanBuilder::_isSavedHighlightId(const QString &id)
{
    return !_isTemporaryHighlightId(id);
}

bool InlineSpanBuilder::_isAISessionHighlightId(const QString &id)
{
    return id.startsWith(kAiPrefix);
}

bool InlineSpanBuilder::_isBookMentionHighlightId(const QString &id)
{
    return id.startsWith(kMentionPrefix);
}

bool InlineSpanBuilder::_isLookupHighlightId(const QString &id)
{
    return id.startsWith(kLookupPrefix);
}

// Failure is tested first, so a session that reports both states gets the failure tint. The alphas
// come out as 36, 38 and 31 of 255, faint enough to lie over another mark.
quint32 InlineSpanBuilder::aiSessionColor(bool hasError, bool generating)
{
    if (hasError)
        return withAlpha(QColor::fromRgb(0xF44336), 0.14).rgba();
    if (generating)
        return withAlpha(QColor::fromRgb(0x9C27B0), 0.15).rgba();
    return withAlpha(QColor::fromRgb(0x009688), 0.12).rgba();
}

// Source-over blending on colours that are not premultiplied, hence the division by the resulting
// alpha. Black at alpha 128 over opaque white gives an opaque grey of 127.
QColor InlineSpanBuilder::_over(const QColor &top, const QColor &bottom)
{
    const double a1 = top.alphaF();
    const double a2 = bottom.alphaF();
    const double a = a1 + a2 * (1 - a1);
    // Two fully transparent colours would otherwise divide by zero.
    if (a <= 0)
        return QColor::fromRgba(0);
    auto channel = [&](double c1, double c2) { return int(std::round((c1 * a1 + c2 * a2 * (1 - a1)) / a)); };
    return QColor(channel(top.red(), bottom.red()), channel(top.green(), bottom.green()),
                  channel(top.blue(), bottom.blue()), int(std::round(a * 255)));
}

// Cuts a mark that may span paragraphs down to one paragraph. A mark from offset 5 in the first of
// three paragraphs to offset 8 in the third becomes 5 to the end, 0 to the end, and 0 to 8. Node
// order comes from compareNodeIds, and an empty node id matches no mark.
std::optional<Highlight> InlineSpanBuilder::_paragraphLocal(const Highlight &mark, const QString &nodeId)
{
    if (nodeId.isEmpty() || compareNodeIds(nodeId, mark.startNodeId) < 0 || compareNodeIds(nodeId, mark.endNodeId) > 0)
        return std::nullopt;
    Highlight local = mark;
    local.startOffset = nodeId == mark.startNodeId ? mark.startOffset : 0;
    local.endOffset = nodeId == mark.endNodeId ? mark.endOffset : kToParagraphEnd;
    return local;
}

// Finds matches inside a single text run, so a phrase split over two inline elements is not
// matched. The offsets are shifted to paragraph offsets: "cat" in "a cat" with runStart 10 gives
// 12 to 15.
QList<Highlight> InlineSpanBuilder::_searchMatches(const QString &text, int runStart, const QString &nodeId,
                                                   const std::optional<QString> &query)
{
    QList<Highlight> matches;
    // Trimming serves only this test; the search itself uses the query with its spaces. A query
    // that passes is at least one unit long, so the loop below advances on every match.
    if (!query || query->trimmed().isEmpty() || text.isEmpty())
        return matches;
    // Case folding one code unit at a time keeps every length, unlike
    // lower-casing both texts (U+0130 lower-cases to two code units).
    qsizetype from = 0;
    while (from <= text.size()) {
        const qsizetype at = text.indexOf(*query, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        Highlight match;
        match.id = kSearchId;
        match.startNodeId = nodeId;
        match.endNodeId = nodeId;
        match.startOffset = runStart + int(at);
        match.endOffset = runStart + int(at + query->size());
        match.color = kSearchColor;
        matches << match;
        // Going on after the whole match keeps matches from overlapping: "aa" in "aaa" is found
        // once, at 0.
        from = at + query->size();
    }
    return matches;
}

// Cuts start..end at every mark edge and gives each covered piece one look. For 0..10 with marks
// 2..6 and 4..8 the bounds are 0, 2, 4, 6, 8, 10, and the pieces 2..4, 4..6 and 6..8 are covered.
// The result is sorted, without overlaps, and leaves gaps where no mark lies.
QList<HighlightSegment> InlineSpanBuilder::_resolveSegments(const QList<Highlight> &marks, int start, int end)
{
    QList<HighlightSegment> segments;
    if (start >= end)
        return segments;
    QList<int> bounds{start, end};
    for (const Highlight &m : marks) {
        // Marks reaching past the run are clipped to it, and those outside it collapse to nothing
        // and add no bound. The early return above guarantees the start <= end that std::clamp
        // requires.
        const int a = std::clamp(m.startOffset, start, end);
        const int b = std::clamp(m.endOffset, start, end);
        if (a < b)
            bounds << a << b;
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const int a = bounds[i];
        const int b = bounds[i + 1];
        const Highlight *selection = nullptr;
        const Highlight *search = nullptr;
        const Highlight *readAloud = nullptr;
        const Highlight *saved = nullptr;
        const Highlight *ai = nullptr;
        const Highlight *mention = nullptr;
        bool covered = false;
        for (const Highlight &m : marks) {
            // Every clipped edge is a bound, so a mark covers a piece wholly or not at all; no
            // partial case is lost here.
            if (m.startOffset > a || m.endOffset < b)
                continue;
            covered = true;
            // The first mark of each kind wins, so the order of `marks` matters: where two saved
            // highlights overlap, the earlier one gives the colour, the tap id and the note.
            if (m.id == kSelectionId) {
                if (!selection)
                    selection = &m;
            } else if (m.id == kSearchId) {
                if (!search)
                    search = &m;
            } else if (m.id == kReadAloudId) {
                if (!readAloud)
                    readAloud = &m;
            } else if (_isAISessionHighlightId(m.id)) {
                if (!ai)
                    ai = &m;
            } else if (_isBookMentionHighlightId(m.id)) {
                if (!mention)
                    mention = &m;
            } else if (!saved) {
                saved = &m;
            }
        }
        // Uncovered pieces are dropped; the callers fill these gaps with undecorated text.
        if (!covered)
            continue;

        HighlightSegment segment;
        segment.start = a;
        segment.end = b;
        QColor colour = QColor::fromRgba(0);
        // Dereferences `saved`, so it may be called only in the branches that have tested it.
        const auto savedAt36 = [&] { return withAlpha(QColor::fromRgba(saved->color), 0.36); };
        if (selection && saved) {
            // The highlight stays recognisable (and its tap target), with the
            // selection laid over it so that what is being selected shows.
            colour = _isLookupHighlightId(saved->id) ? QColor::fromRgba(saved->color)
                                                     : _over(QColor::fromRgba(selection->color), savedAt36());
            segment.id = saved->id;
        } else if (selection && search) {
            colour = _over(QColor::fromRgba(selection->color), QColor::fromRgba(search->color));
            segment.id = kSearchId;
        } else if (selection) {
            colour = QColor::fromRgba(selection->color);
            segment.id = kSelectionId;
        } else if (saved && search) {
            colour = _over(QColor::fromRgba(search->color), savedAt36());
            segment.id = saved->id;
        } else if (saved) {
            colour = savedAt36();
            segment.id = saved->id;
        } else if (search) {
            colour = QColor::fromRgba(search->color);
            segment.id = kSearchId;
        } else {
            // Only read-aloud, AI or mention marks cover this piece. Borrowing the selection id
            // keeps it from counting as a saved highlight; isSelected below tells whether there is
            // a real selection.
            segment.id = kSelectionId;
        }
        if (saved) {
            segment.hasNote = saved->note && !saved->note->isEmpty();
            // The dot belongs only to the piece where the highlight itself ends, not to where
            // another mark cuts it.
            segment.isNoteEnd = segment.hasNote && saved->endOffset == b;
        }
        // The order is the stacking order: read-aloud goes on first, then the AI tint, and a
        // mention ends up on top.
        for (const Highlight *overlay : {readAloud, ai, mention}) {
            if (!overlay)
                continue;
            const QColor over = QColor::fromRgba(overlay->color);
            colour = colour.rgba() == 0 ? over : _over(over, colour);
        }
        if (ai) {
            segment.aiSessionId = ai->id;
            segment.aiIsEnd = ai->endOffset == b;
        }
        if (mention)
            segment.mentionId = mention->id;
        segment.isSelected = selection != nullptr;
        segment.color = colour.rgba();

        // Joins neighbours that look and act the same. With saved highlights 0..10 and 3..6, the
        // first wins in all three pieces, so they become one run again.
        if (!segments.isEmpty()) {
            HighlightSegment &previous = segments.last();
            if (previous.end == segment.start && previous.color == segment.color && previous.id == segment.id &&
                previous.aiSessionId == segment.aiSessionId && previous.mentionId == segment.mentionId &&
                previous.isSelected == segment.isSelected) {
                previous.end = segment.end;
                // The end flags are carried over, or the note dot and the status icon would vanish
                // with the piece that was merged.
                previous.isNoteEnd = previous.isNoteEnd || segment.isNoteEnd;
                previous.aiIsEnd = previous.aiIsEnd || segment.aiIsEnd;
                previous.hasNote = previous.hasNote || segment.hasNote;
                continue;
            }
        }
        segments << segment;
    }
    return segments;
}

// ---------------------------------------------------------------------------
// Segment looks and taps

InlineSpanBuilder::SegmentLook InlineSpanBuilder::_segmentLook(const HighlightSegment &segment,
                                                               const QString &segmentText, const QColor &styleColor,
                                                               const QList<Highlight> &marks) const
{
    const ReaderThemePalette &palette = _builder._context.palette;
    const bool trueDark = palette.isTrueDark;
    const bool cjk = containsCjk(segmentText);
    const qreal thickness = cjk ? 2.2 : 1.5;
    const QColor textColour = styleColor.isValid() ? styleColor : palette.text;
    SegmentLook look;
    if (_isLookupHighlightId(segment.id)) {
        // A lookup has no fill of its own, so the fill is set only to show that the text is being
        // selected.
        if (segment.isSelected)
            look.background = QColor::fromRgba(segment.color);
        look.lineStyle = MarkLineStyle::dashed;
        look.lineThickness = thickness;
        if (cjk)
            look.lineColor = QColor::fromRgba(trueDark ? 0xFFFF6600u : palette.isDark ? 0xFF64B5F6u : 0xFF1E88E5u);
        else
            look.lineColor = withAlpha(palette.secondaryText, 0.55);
    } else {
        // The mark is blended with the page behind it first, because the contrast test below needs
        // the colour the reader will really see, not a translucent one.
        const QColor under = _builder._rootBackground ? *_builder._rootBackground : palette.background;
        const QColor mark = trueDark ? QColor::fromRgba(kTrueDarkMark) : QColor::fromRgba(segment.color);
        look.background = _over(mark, under);
        if (trueDark) {
            // With the fixed mark colour the text colour is fixed too, so no contrast is measured.
            look.textColor = QColor::fromRgba(kTrueDarkText);
        } else if (EpubWidgetBuilder::_contrastRatio(look.background, textColour) < 3.5) {
            look.textColor = ReaderThemePalette::relativeLuminance(look.background) > 0.5 ? QColor::fromRgba(0xDD000000u)
                                                                                           : QColor(Qt::white);
        }
    }
    if (segment.aiSessionId) {
        bool error = false;
        bool generating = false;
        for (const auto &session : _builder._options.aiSessions) {
            // The list holds QPointers, which turn null when a session is destroyed. If none
            // matches, both flags stay false and the line takes its neutral colour.
            if (session && kAiPrefix + session->id() == *segment.aiSessionId) {
                error = session->hasFailed();
                generating = session->isGenerating();
                break;
            }
        }
        look.lineStyle = MarkLineStyle::dashed;
        look.lineThickness = thickness;
        look.lineColor = QColor::fromRgba(error ? 0xFFEF5350u : generating ? 0xFFBA68C8u : 0xFF4DB6ACu);
    }
    if (segment.mentionId) {
        // The favoured state is read from the mark itself, since segment.color has already been
        // blended with the layers below.
        quint32 mentionColour = 0;
        for (const Highlight &m : marks) {
            if (m.id == *segment.mentionId) {
                mentionColour = m.color;
                break;
            }
        }
        look.lineStyle = MarkLineStyle::dotted;
        look.lineThickness = thickness;
        look.lineColor = mentionColour == BookMentionMarker::kFavoredColor ? withAlpha(QColor::fromRgb(0xFF6600), 0.6)
                                                                            : withAlpha(textColour, 0.6);
    }
    return look;
}

// Picks the one target of a piece where several marks overlap: AI session first, then saved
// highlight, then mention. An empty string means no mark target.
QString InlineSpanBuilder::_tapIdFor(const HighlightSegment &segment) const
{
    if (segment.aiSessionId)
        return *segment.aiSessionId;
    if (_isSavedHighlightId(segment.id) && _builder._options.highlightTapEnabled) {
        // A saved id counts only if it is in the options' highlights; otherwise the mention, if
        // there is one, gets the tap.
        const auto &highlights = _builder._options.highlights;
        if (std::any_of(highlights.begin(), highlights.end(), [&](const Highlight &h) { return h.id == segment.id; }))
            return segment.id;
    }
    if (segment.mentionId)
        return *segment.mentionId;
    return QString();
}

// ---------------------------------------------------------------------------
// Spans

QList<LayoutMark> InlineSpanBuilder::takeMarks()
{
    // Hands the list over and leaves it empty. The marks hold paragraph offsets, so they must be
    // taken before the next paragraph is built, or they would land on the wrong text.
    return std::exchange(_marks, {});
}

// Reads the current _linkTarget, so `asLink` makes sense only while the walk is inside a link.
QTextCharFormat InlineSpanBuilder::_format(const EpubTextStyle &style, bool asLink) const
{
    QTextCharFormat format = _builder._charFormat(style);
    if (asLink) {
        format.setAnchor(true);
        format.setAnchorHref(_linkTarget);
    }
    return format;
}

EpubTextStyle InlineSpanBuilder::_styleOf(const EpubNode &node, const EpubTextStyle &inherited, const Inline &in) const
{
    // Nodes without a style of their own ("unknown") take the span around.
    if (!node.style)
        return inherited;
    EpubTextStyle style = _builder._getTextStyle(node, in.insidePre, in.insideTable, in.isHeader);
    // A base style overrides the node's size, line height, family and background, while the rest,
    // such as colour and italics, stays the node's own.
    if (in.baseStyle) {
        style.fontSize = in.baseStyle->fontSize;
        style.lineHeight = in.baseStyle->lineHeight;
        style.fontFamily = in.baseStyle->fontFamily;
        style.background = in.baseStyle->background;
    }
    return style;
}

void InlineSpanBuilder::_buildInlineSpans(ParagraphBox &paragraph, const EpubNode &node, const EpubTextStyle &style,
                                          const Inline &in)
{
    const auto pseudo = node.pseudoStyles.constFind(QStringLiteral("first-letter"));
    const EpubNode *firstRun = nullptr;
    if (pseudo != node.pseudoStyles.constEnd()) {
        // Only direct text children are looked at. When the block opens with an element, the
        // styled letter is that of the first non-empty text after it at this level.
        for (const EpubNode &child : node.children) {
            if (child.isText() && child.text && !child.text->isEmpty()) {
                firstRun = &child;
                break;
            }
        }
    }
    for (const EpubNode &child : node.children) {
        if (&child != firstRun) {
            _buildInlineSpan(paragraph, child, style, in);
            continue;
        }
        // The first letter in the pseudo-element's style, the rest in the
        // run's own; neither carries marks or links. A surrogate pair stays
        // whole.
        const QString &text = *child.text;
        const int firstLength = text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate() ? 2 : 1;
        EpubTextStyle letterStyle = _builder._getCustomTextStyle(node, *pseudo, in.insideTable, in.isHeader);
        // The font size is left alone here, unlike in _styleOf, so that an enlarged first letter
        // keeps its size.
        if (in.baseStyle) {
            letterStyle.lineHeight = in.baseStyle->lineHeight;
            letterStyle.fontFamily = in.baseStyle->fontFamily;
        }
        // The two parts keep consecutive offsets: a run at 40 that opens with a surrogate pair
        // puts the rest at 42.
        const std::optional<int> offset = child.textStartOffset;
        paragraph.appendText(text.left(firstLength), _builder._charFormat(letterStyle), offset);
        if (text.size() > firstLength)
            paragraph.appendText(text.mid(firstLength), _builder._charFormat(style),
                                 offset ? std::optional<int>(*offset + firstLength) : std::nullopt);
    }
}

void InlineSpanBuilder::_buildInlineSpan(ParagraphBox &paragraph, const EpubNode &node, const EpubTextStyle &style,
                                         const Inline &in)
{
    if (node.isText()) {
        _textRun(paragraph, node, style, in);
        return;
    }
    const QString &tag = node.tag;
    const QString lower = tag.toLower();
    // Ruby readings are not drawn in the horizontal views: only the base.
    if (tag == QLatin1String("rt") || tag == QLatin1String("rp"))
        return;
    if (tag == QLatin1String("br")) {
        paragraph.appendLineBreak(_format(_styleOf(node, style, in), false));
        return;
    }
    if (tag == QLatin1String("wbr")) {
        // A zero-width space permits a line break without showing anything. It is not part of the
        // chapter's text, so it gets no offset.
        paragraph.appendText(QString(QChar(0x200B)), _format(_styleOf(node, style, in), false), std::nullopt);
        return;
    }
    if (tag == QLatin1String("img") || tag == QLatin1String("image") || tag == QLatin1String("svg")) {
        const bool svg = tag == QLatin1String("svg");
        auto box = svg ? _builder._buildSvg(node, in.insideTable) : _builder._buildImage(node, in.insideTable);
        if (box->kind() == LayoutBox::Kind::column)
            return; // no picture: an empty 0x0 box
        paragraph.appendObject(std::move(box), _format(style, false));
        return;
    }
    // Inside "pre" these tags are built as ordinary spans. Elsewhere _inlineCode returns false for
    // an element without text, which then takes the general path below.
    if (isInlineCodeTag(lower) && !in.insidePre && _inlineCode(paragraph, node, in))
        return;

    const EpubTextStyle own = _styleOf(node, style, in);
    const QString href = node.attributes.value(QStringLiteral("href")).trimmed();
    if (tag == QLatin1String("a") && _builder._options.linkTapEnabled && !href.isEmpty() && !in.plain) {
        // The outer link is kept so that text following a nested "a" belongs to it again. At top
        // level this restores the empty target, which ends the link.
        const QString outerTarget = _linkTarget;
        const QString outerText = _linkText;
        _linkTarget = href;
        _linkText = epubNodeText(node);
        _buildInlineSpans(paragraph, node, own, in);
        _linkTarget = outerTarget;
        _linkText = outerText;
        return;
    }
    _buildInlineSpans(paragraph, node, own, in);
}

// Collects every mark touching a run, already in paragraph offsets. Ranges are half-open, so a
// highlight ending at 20 does not touch a run starting at 20. Without a node id, highlights and AI
// sessions are left out, but the selection and search matches still apply.
QList<Highlight> InlineSpanBuilder::_marksOfRun(const QString &text, int runStart, const Inline &in,
                                                bool withAiAndMentions, bool italic)
{
    QList<Highlight> marks;
    const int runEnd = runStart + int(text.size());
    auto overlaps = [&](const Highlight &m) { return m.startOffset < runEnd && m.endOffset > runStart; };
    const bool hasNode = !in.nodeId.isEmpty();
    if (hasNode) {
        for (const Highlight &h : _builder._options.highlights) {
            if (auto local = _paragraphLocal(h, in.nodeId); local && overlaps(*local))
                marks << *local;
        }
    }
    if (hasNode && withAiAndMentions) {
        for (const auto &session : _builder._options.aiSessions) {
            if (!session || !session->start() || !session->end())
                continue;
            const SelectionPosition *first = &*session->start();
            const SelectionPosition *last = &*session->end();
            const int order = compareNodeIds(first->nodeId, last->nodeId);
            // The two anchors may be stored in either order. One running from offset 30 back to 12
            // in the same node is swapped to 12..30; unswapped it would overlap nothing or give an
            // empty range.
            if (order > 0 || (order == 0 && last->offset < first->offset))
                std::swap(first, last);
            Highlight anchor;
            // _segmentLook and _appendMarkers rebuild this same id to find the session again, so
            // the three must stay alike.
            anchor.id = kAiPrefix + session->id();
            anchor.startNodeId = first->nodeId;
            anchor.startOffset = first->offset;
            anchor.endNodeId = last->nodeId;
            anchor.endOffset = last->offset;
            anchor.color = aiSessionColor(session->hasFailed(), session->isGenerating());
            anchor.note = QStringLiteral("ai_session");
            if (auto local = _paragraphLocal(anchor, in.nodeId); local && overlaps(*local))
                marks << *local;
        }
    }
    // The selection is not cut to the paragraph here; it must arrive in this paragraph's offsets.
    if (in.selectionMark && overlaps(*in.selectionMark))
        marks << *in.selectionMark;
    marks << _searchMatches(text, runStart, in.nodeId, _builder._options.searchQuery);
    if (withAiAndMentions)
        marks << _builder._mentions._detectBookMentions(text, runStart, in.nodeId, italic, _builder._isJapanese,
                                                        _builder._currentParagraphText);
    return marks;
}

// Must run right after the segment's text is appended, since objects land at the paragraph's
// current end. The font's ascent and descent are passed on so that the marker can fit the line.
void InlineSpanBuilder::_appendMarkers(ParagraphBox &paragraph, const HighlightSegment &segment,
                                       const QTextCharFormat &format)
{
    const QFontMetricsF metrics(format.font());
    if (segment.hasNote && segment.isNoteEnd && !_isAISessionHighlightId(segment.id) &&
        !_isLookupHighlightId(segment.id)) {
        const QColor colour = _builder._context.palette.isTrueDark ? QColor::fromRgba(kTrueDarkMark)
                                                                    : QColor::fromRgba(segment.color);
        paragraph.appendObject(std::make_unique<NoteDotBox>(colour, metrics.ascent(), metrics.descent()), format);
    }
    if (segment.aiSessionId && segment.aiIsEnd) {
        for (const auto &session : _builder._options.aiSessions) {
            if (session && kAiPrefix + session->id() == *segment.aiSessionId) {
                paragraph.appendObject(
                    std::make_unique<AiSessionStatusBox>(session.data(), metrics.ascent(), metrics.descent()), format);
                break;
            }
        }
    }
}

// Appends one text node, splitting it where marks begin and end. `style` is a copy because links
// and blank runs change it for this run only.
void InlineSpanBuilder::_textRun(ParagraphBox &paragraph, const EpubNode &run, EpubTextStyle style, const Inline &in)
{
    const QString text = run.text.value_or(QString());
    if (text.isEmpty())
        return;
    // White space between words of a link gets neither accent colour nor line, but its range is
    // still recorded as part of the link.
    const bool blank = text.trimmed().isEmpty();
    if (blank)
        style.underline = false;
    const bool inLink = !_linkTarget.isEmpty() && !in.plain;
    if (inLink && !blank)
        style.color = _builder._context.palette.accent;
    const std::optional<int> offset = run.textStartOffset;
    const int s = offset.value_or(0);
    const int e = s + int(text.size());

    if (in.plain) {
        style.background.reset();
        style.underline = false;
        paragraph.appendText(text, _builder._charFormat(style), offset);
        return;
    }
    const QTextCharFormat format = _format(style, inLink);
    if (inLink)
        _tapTargets.links << InlineTapTargets::Range{in.nodeId, s, e, _linkTarget, _linkText};
    // A template for the line under links, with no id and no fill; linkLineOver copies it and sets
    // the range.
    const LayoutMark linkLine{QString(), 0, 0, QColor(), MarkLineStyle::solid,
                              withAlpha(_builder._context.palette.accent, 0.45), 1.0};
    auto linkLineOver = [&](int a, int b) {
        if (inLink && !blank && a < b && offset) {
            LayoutMark line = linkLine;
            line.start = a;
            line.end = b;
            _marks << line;
        }
    };

    // Marks are placed by paragraph offset, so a run without one is drawn undecorated.
    const QList<Highlight> marks = offset ? _marksOfRun(text, s, in, true, style.italic) : QList<Highlight>();
    if (marks.isEmpty()) {
        paragraph.appendText(text, format, offset);
        linkLineOver(s, e);
        return;
    }
    if (!in.nodeId.isEmpty())
        _tapTargets.paragraphTexts.insert(in.nodeId, _builder._currentParagraphText.isEmpty()
                                                         ? text
                                                         : _builder._currentParagraphText);
    // Walks the segments and fills the gaps between them. For "Hello world" at 100 with a segment
    // 106..111, "Hello " goes in at 100 and "world" at 106; position is then 111, equal to e, so
    // no tail follows.
    int position = s;
    for (const HighlightSegment &segment : _resolveSegments(marks, s, e)) {
        if (segment.start > position) {
            paragraph.appendText(text.mid(position - s, segment.start - position), format, position);
            linkLineOver(position, segment.start);
        }
        const QString segmentText = text.mid(segment.start - s, segment.end - segment.start);
        const SegmentLook look = _segmentLook(segment, segmentText, style.color, marks);
        QTextCharFormat segmentFormat = format;
        if (look.textColor)
            segmentFormat.setForeground(*look.textColor);
        paragraph.appendText(segmentText, segmentFormat, segment.start);
        LayoutMark mark{_tapIdFor(segment), segment.start, segment.end, look.background, look.lineStyle,
                        look.lineColor, look.lineThickness};
        // A mark that only fills would hide that the text is a link, so it takes on the link's
        // line. Dashed and dotted lines are kept.
        if (mark.lineStyle == MarkLineStyle::none && inLink && !blank) {
            mark.lineStyle = linkLine.lineStyle;
            mark.lineColor = linkLine.lineColor;
            mark.lineThickness = linkLine.lineThickness;
        }
        _marks << mark;
        if (segment.mentionId)
            _tapTargets.mentions << InlineTapTargets::Range{in.nodeId, segment.start, segment.end, *segment.mentionId,
                                                            segmentText};
        _appendMarkers(paragraph, segment, segmentFormat);
        position = segment.end;
    }
    if (position < e) {
        paragraph.appendText(text.mid(position - s), format, position);
        linkLineOver(position, e);
    }
}

// Builds the element's text as a box of its own, set into the paragraph as a single object. Nested
// formatting is flattened, because only the plain text is used.
bool InlineSpanBuilder::_inlineCode(ParagraphBox &paragraph, const EpubNode &node, const Inline &in)
{
    const QString plain = _builder._plainTextWithoutRuby(node);
    if (plain.isEmpty())
        return false;
    // Starts from a default style, so a code element without a style of its own does not take over
    // that of the surrounding text.
    const EpubTextStyle style = _styleOf(node, EpubTextStyle{}, in);
    const EpubNode *run = firstTextRun(node);
    // Offsets are counted on from the first base text run, as though the plain text followed it
    // without gaps.
    const std::optional<int> offset = run ? run->textStartOffset : std::nullopt;
    const int s = offset.value_or(0);
    const int e = s + int(plain.size());

    EpubTextStyle inner = style;
    // The background is drawn by the box's decoration; left in the character format it would be
    // painted a second time behind the letters.
    inner.background.reset();
    const QTextCharFormat format = _builder._charFormat(inner);
    auto box = std::make_unique<InlineCodeBox>(format.font(), style.color, plain);
    box->setNodeId(in.nodeId);
    box->padding = BoxEdges{1, 5, 1, 5};
    box->decoration.cornerRadius = 4;
    box->decoration.background = style.background ? *style.background
                                 : _builder._context.darkAppTheme ? QColor(255, 255, 255, int(std::round(0.12 * 255)))
                                                                  : QColor(0, 0, 0, int(std::round(0.06 * 255)));

    // AI sessions and book mentions are not looked for in code; highlights, the selection and
    // search matches are.
    const QList<Highlight> marks = offset ? _marksOfRun(plain, s, in, false, false) : QList<Highlight>();
    QList<LayoutMark> codeMarks;
    int position = s;
    const bool trueDark = _builder._context.palette.isTrueDark;
    for (const HighlightSegment &segment : _resolveSegments(marks, s, e)) {
        if (segment.start > position)
            box->appendText(plain.mid(position - s, segment.start - position), format, position);
        QTextCharFormat segmentFormat = format;
        if (trueDark)
            segmentFormat.setForeground(QColor::fromRgba(kTrueDarkText));
        box->appendText(plain.mid(segment.start - s, segment.end - segment.start), segmentFormat, segment.start);
        // The fill is the segment's own colour, neither blended with the page nor tested for
        // contrast as in _segmentLook, and no line is drawn.
        codeMarks << LayoutMark{_tapIdFor(segment), segment.start, segment.end,
                                trueDark ? QColor::fromRgba(kTrueDarkMark) : QColor::fromRgba(segment.color),
                                MarkLineStyle::none, QColor(), 0};
        position = segment.end;
    }
    // Without an offset there are no segments, so the whole text goes in here, unpositioned.
    if (position < e)
        box->appendText(plain.mid(position - s), format, offset ? std::optional<int>(position) : std::nullopt);
    // These marks belong to the box and stay out of _marks, which describes text laid out by the
    // paragraph itself.
    box->setMarks(codeMarks);
    paragraph.appendObject(std::move(box), _format(style, false));
    return true;
}
