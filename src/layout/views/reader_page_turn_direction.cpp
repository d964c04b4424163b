/*
 * Spells a turn direction as its qualified name; a value outside the two enumerators yields a null
 * QString.
 */
#include "layout/views/reader_page_turn_direction.h"

QString toString(ReaderPageTurnDirection direction)
{
    switch (direction) {
    case ReaderPageTurnDirection::leftToRight:
        return QStringLiteral("ReaderPageTurnDirection.leftToRight");
    case ReaderPageTurnDirection::rightToLeft:
        return QStringLiteral("ReaderPageTurnDirection.rightToLeft");
    }
    return QString();
}
