/*
 * Turns a hit on laid-out text into a handler call, a sheet or a pointer shape. The tap-down step
 * only claims saved highlights, so that the selection is out of the way before the tap-up step
 * runs the action. Targets and handlers are fixed at construction, and both steps look highlights
 * up in the same list.
 */
#include "features/reader/presentation/widgets/views/inline_tap_dispatcher.h"

#include "features/book_mentions/book_mention_sheet.h"
#include "reader_stores/selection_notifier.h"
#include "layout/builder/book_mention_marker.h"

namespace {
const QLatin1String kTapAiPrefix("ai_session_");
}

InlineTapDispatcher::InlineTapDispatcher(InlineTapTargets targets, std::optional<QString> bookUuid, Handlers handlers)
    : _targets(std::move(targets)), _bookUuid(std::move(bookUuid)), _handlers(std::move(handlers))
{
}

// The result points into _targets, so it must not outlive the dispatcher. An id that is not in the
// list gives null, which both tap steps treat as no highlight.
const Highlight *InlineTapDispatcher::_highlight(const QString &id) const
{
    for (const Highlight &h : _targets.highlights) {
        if (h.id == id)
            return &h;
    }
    return nullptr;
}

bool InlineTapDispatcher::tapDown(const LayoutHit &hit)
{
    // Requires the handler and a known id, as tapUp does, so a highlight that tapUp would not
    // report leaves the selection alone.
    if (hit.target != LayoutHitTarget::highlight || !_handlers.onHighlightTap || !_highlight(hit.decorationId))
        return false;
    if (_handlers.selection) {
        _handlers.selection->clear();
        _handlers.selection->setSuppressNextTap(true);
    }
    return true;
}

bool InlineTapDispatcher::tapUp(const LayoutHit &hit, const QPointF &position)
{
    switch (hit.target) {
    case LayoutHitTarget::aiSession: {
        if (!hit.decorationId.startsWith(kTapAiPrefix))
            return false;
        // "ai_session_42" yields the session id "42".
        const QString sessionId = hit.decorationId.mid(kTapAiPrefix.size());
        if (_handlers.expandAISession)
            _handlers.expandAISession(sessionId);
        if (_handlers.onAISessionTap)
            _handlers.onAISessionTap(sessionId);
        return true;
    }
    case LayoutHitTarget::highlight:
        if (const Highlight *highlight = _highlight(hit.decorationId); highlight && _handlers.onHighlightTap) {
            _handlers.onHighlightTap(*highlight, position);
            return true;
        }
        // An unhandled highlight leaves the switch instead of returning, so a link beneath it
        // still gets the tap.
        break;
    case LayoutHitTarget::bookMention:
        if (const auto *range = InlineTapTargets::find(_targets.mentions, hit.nodeId, hit.offset, hit.decorationId)) {
            // Without a stored paragraph for the node, the mention's own text stands in.
            const QString paragraph = _targets.paragraphTexts.value(hit.nodeId, range->text);
            showBookMentionSheet(_handlers.sheetContext, _bookUuid, paragraph,
                                 BookMentionMarker::_stripBookMentionMarks(range->text));
            return true;
        }
        break;
    default:
        break;
    }
    // Anything else inside a link follows the link.
    if (!hit.linkHref.isEmpty() && _handlers.onLinkTap) {
        const auto *link = InlineTapTargets::find(_targets.links, hit.nodeId, hit.offset);
        _handlers.onLinkTap(hit.linkHref, link ? link->text : QString(), position);
        return true;
    }
    return false;
}

// Being static, it judges by the hit alone, not by which handlers are set.
Qt::CursorShape InlineTapDispatcher::cursorFor(const LayoutHit &hit)
{
    switch (hit.target) {
    case LayoutHitTarget::link:
    case LayoutHitTarget::highlight:
    case LayoutHitTarget::aiSession:
    case LayoutHitTarget::bookMention:
    case LayoutHitTarget::copyButton:
        return Qt::PointingHandCursor;
    case LayoutHitTarget::image:
        return hit.imageOpenable ? Qt::PointingHandCursor : Qt::ArrowCursor;
    case LayoutHitTarget::text:
        return hit.linkHref.isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor;
    default:
        return Qt::ArrowCursor;
    }
}
