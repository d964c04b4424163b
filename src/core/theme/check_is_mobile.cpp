/*
 * Answers from the size of the widget's whole window, so widgets sharing a window agree.
 */
#include "core/theme/check_is_mobile.h"

#include <QWidget>

#include <algorithm>

bool checkIsMobile(const QWidget *context)
{
    if (!context)
        return false;
    const QSize size = context->window()->size();
#if defined(Q_OS_IOS) || defined(Q_OS_ANDROID)
    if (std::min(size.width(), size.height()) < 600)
        return true;
#endif
    // A square window that gets here is not mobile.
    return size.height() > size.width();
}
