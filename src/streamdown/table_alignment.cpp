/*
 * Maps each alignment to a fixed lower-case name; `none` and a value outside the enumeration both
 * end at the last return.
 */
#include "streamdown/table_alignment.h"

QString tableAlignmentName(TableAlignment alignment)
{
    switch (alignment) {
    case TableAlignment::left:
        return QStringLiteral("left");
    case TableAlignment::center:
        return QStringLiteral("center");
    case TableAlignment::right:
        return QStringLiteral("right");
    case TableAlignment::none:
        break;
    }
    return QStringLiteral("none");
}
