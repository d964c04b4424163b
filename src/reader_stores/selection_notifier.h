#pragma once

#include "reader_stores/reader_marks.h"

#include <QObject>
#include <QPointer>

#include <optional>

class GuidanceService;

// The one text selection of a window, shared by every reader surface of it
// (the EPUB views, the PDF reader, the selection menu, the AI panel). It holds
// positions only, no text or geometry.
//
// Every update notifies through changed(), also when the state is the same
// (the readers rely on it to redraw during a drag). Writing the tap flag and
// the anchors does not notify.
class SelectionNotifier : public QObject
{
    Q_OBJECT
public:
    // guidance: completes the "click outside cancels the selection" task when
    // a full selection is cleared; may be null.
    explicit SelectionNotifier(GuidanceService *guidance = nullptr, QObject *parent = nullptr);

    const SelectionState &state() const { return _state; }

    // Replaces the state (either end may be none) and notifies.
    void updateSelection(const std::optional<SelectionPosition> &start, const std::optional<SelectionPosition> &end);
    void setState(const SelectionState &state) { updateSelection(state.start, state.end); }
    // Replace one end (charIndex none) and keep the other; notify.
    void updateStart(const QString &nodeId, int offset, const std::optional<QString> &character);
    void updateEnd(const QString &nodeId, int offset, const std::optional<QString> &character);
    // Empties the selection, drops the anchors and the tap flag, notifies;
    // after a full selection it also completes the guidance task.
    void clear();

    // One-shot: a tap handler that has already acted on a tap (a link or a
    // highlight in the text) clears the selection and sets it; the reader's
    // pointer-up handling resets it and does nothing else for that tap.
    bool suppressNextTap() const { return _suppressNextTap; }
    void setSuppressNextTap(bool suppress) { _suppressNextTap = suppress; }

    // Where the current drag began; a drag extends from the fixed side.
    std::optional<SelectionPosition> anchorStart() const { return _anchorStart; }
    std::optional<SelectionPosition> anchorEnd() const { return _anchorEnd; }
    void setAnchors(const std::optional<SelectionPosition> &start, const std::optional<SelectionPosition> &end)
    {
        _anchorStart = start;
        _anchorEnd = end;
    }

signals:
    void changed();

private:
    QPointer<GuidanceService> _guidance;
    SelectionState _state;
    bool _suppressNextTap = false;
    std::optional<SelectionPosition> _anchorStart;
    std::optional<SelectionPosition> _anchorEnd;
};
