#pragma once

#include <QString>

// The direction in which a page leaves when the reader moves forward.
enum class ReaderPageTurnDirection { leftToRight = 0, rightToLeft = 1 };

// "ReaderPageTurnDirection.leftToRight" / "ReaderPageTurnDirection.rightToLeft".
QString toString(ReaderPageTurnDirection direction);
