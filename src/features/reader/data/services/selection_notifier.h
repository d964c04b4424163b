#pragma once

#include "features/reader/presentation/widgets/builder/reader_marks.h"

#include <QObject>

// The live selection of a window. changed() fires when the selection
// actually changes. The highlight-tap flag lets a tap on a saved highlight
// tell the reader screen to skip its own handling of the same tap.
class SelectionNotifier : public QObject
{
    Q_OBJECT
public:
    explicit SelectionNotifier(QObject *parent = nullptr) : QObject(parent) {}

    const SelectionState &state() const { return _state; }
    void setState(const SelectionState &state);
    // Empties the selection; never fails.
    void clear();

    bool highlightTapped() const { return _highlightTapped; }
    void setHighlightTapped(bool tapped) { _highlightTapped = tapped; }

signals:
    void changed();

private:
    SelectionState _state;
    bool _highlightTapped = false;
};
