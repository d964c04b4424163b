/*
 * Turns window padding and the reader's page padding into per-side leftovers. The widget entry
 * point fetches the padding and hands it on, so both entry points share one calculation.
 */
#include "layout/views/reader_safe_area_insets.h"

namespace {

qreal excess(qreal system, qreal own)
{
    // A system inset of 20 over a padding of 12 leaves 8; 10 over 12 leaves 0.
    return system > own ? system - own : 0;
}

} // namespace

ReaderSafeAreaInsets ReaderSafeAreaInsets::of(const QWidget *context, qreal horizontalPadding, qreal verticalPadding)
{
    return fromWindowPadding(windowPadding(context), horizontalPadding, verticalPadding);
}

ReaderSafeAreaInsets ReaderSafeAreaInsets::fromWindowPadding(const QMarginsF &windowPadding, qreal horizontalPadding,
                                                             qreal verticalPadding)
{
    return ReaderSafeAreaInsets{excess(windowPadding.left(), horizontalPadding),
                                excess(windowPadding.top(), verticalPadding),
                                excess(windowPadding.right(), horizontalPadding),
                                excess(windowPadding.bottom(), verticalPadding)};
}

QMarginsF ReaderSafeAreaInsets::windowPadding(const QWidget *)
{
    return QMarginsF();
}
