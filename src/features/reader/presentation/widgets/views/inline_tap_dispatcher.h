#pragma once

#include "layout/builder/inline_tap_targets.h"
#include "layout/layout_values.h"

#include <QPointF>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;
class SelectionNotifier;

// Routes taps on a laid-out chapter to the view's handlers. The view hit
// tests the tree (LayoutBox::hitTest) and hands the hit here on tap-down and
// tap-up; what a hit reaches is decided at build time (the id of the mark
// under the point), in this order: an AI-session anchor or its status icon,
// a saved highlight (when the view handles highlight taps), a book mention,
// a link.
class InlineTapDispatcher
{
public:
    struct Handlers
    {
        std::function<void(const Highlight &highlight, const QPointF &position)> onHighlightTap;
        std::function<void(const QString &sessionId)> onAISessionTap;
        // AIConversationManager::expandSession of the window.
        std::function<void(const QString &sessionId)> expandAISession;
        std::function<void(const QString &href, const QString &linkText, const QPointF &position)> onLinkTap;
        QPointer<SelectionNotifier> selection;
        // The widget the book-mention sheet opens over.
        QPointer<QWidget> sheetContext;
    };

    InlineTapDispatcher(InlineTapTargets targets, std::optional<QString> bookUuid, Handlers handlers);

    // Tap-down: a saved highlight clears the selection and tells the reader
    // screen to skip this tap. Answers whether the hit was taken.
    bool tapDown(const LayoutHit &hit);
    // Tap-up: calls the handler the hit reaches. Answers whether one was.
    bool tapUp(const LayoutHit &hit, const QPointF &position);

    // The pointer shape over a hit: the "click" hand over anything tappable.
    static Qt::CursorShape cursorFor(const LayoutHit &hit);

private:
    const Highlight *_highlight(const QString &id) const;

    InlineTapTargets _targets;
    std::optional<QString> _bookUuid;
    Handlers _handlers;
};
