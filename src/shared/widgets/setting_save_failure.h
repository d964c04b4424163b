#pragma once

#include "core/utils/write_failure.h"

class CopyableSnackBar;
class QWidget;

// How a settings screen or sheet tells that a change could not be saved:
// "The setting could not be saved and is back to its value in force." and
// why, as a failure snack bar in the window of where. A slider dragged over
// a full disk fails at every step: while the same sentence is on screen it
// is left there rather than shown again.
class SettingSaveFailure
{
public:
    // Answers the bar that shows it (the one already there, or a new one).
    static CopyableSnackBar *tell(QWidget *where, const WriteFailure &failure);
};
