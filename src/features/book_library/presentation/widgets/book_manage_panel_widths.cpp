/*
 * Plain arithmetic on the arguments, with no stored state. The display functions settle the
 * sidebar first and then fit the right panel into what it leaves, while a drag function changes
 * one panel and treats the other's width as given.
 */
#include "features/book_library/presentation/widgets/book_manage_panel_widths.h"

#include <algorithm>

double BookManagePanelWidths::clamp(double value, double low, double high)
{
    return std::max(low, std::min(value, high));
}

BookManagePanelWidths::Pair BookManagePanelWidths::library(double windowWidth, double sidebar, double detail)
{
    const double available = std::max(windowWidth - 360, 450.0);
    Pair pair;
    // With a window of 1000, 640 is available: a stored sidebar of 500 shows as 390, which leaves
    // exactly the minimum of 250 for a detail of 300.
    pair.sidebar = clamp(sidebar, 200, available - 250);
    pair.right = clamp(detail, 250, available - pair.sidebar);
    return pair;
}

BookManagePanelWidths::Pair BookManagePanelWidths::chat(double windowWidth, double sidebar, double chatWidth)
{
    const double available = std::max(windowWidth - 360, 500.0);
    Pair pair;
    pair.sidebar = clamp(sidebar, 200, available - 300);
    pair.right = clamp(chatWidth, 300, available - pair.sidebar);
    return pair;
}

double BookManagePanelWidths::explore(double windowWidth, double sidebar)
{
    return clamp(sidebar, 200, std::max(windowWidth - 360, 200.0));
}

double BookManagePanelWidths::dragLibrarySidebar(double windowWidth, double sidebar, double detail, double dx)
{
    return clamp(sidebar + dx, 200, clamp(windowWidth - detail - 360, 200, 400));
}

double BookManagePanelWidths::dragLibraryDetail(double windowWidth, double sidebar, double detail, double dx)
{
    // A positive dx narrows this panel. With a window of 1000 and a sidebar of 250 the limit is
    // 390, so 300 dragged by -150 stops at 390, not 450.
    return clamp(detail - dx, 250, clamp(windowWidth - sidebar - 360, 250, 500));
}

double BookManagePanelWidths::dragChatSidebar(double windowWidth, double sidebar, double chatWidth, double dx)
{
    return clamp(sidebar + dx, 200, clamp(windowWidth - chatWidth - 360, 200, 400));
}

double BookManagePanelWidths::dragChatPanel(double windowWidth, double sidebar, double chatWidth, double dx)
{
    return clamp(chatWidth - dx, 300, clamp(windowWidth - sidebar - 360, 300, 600));
}

double BookManagePanelWidths::dragExploreSidebar(double windowWidth, double sidebar, double dx)
{
    return clamp(sidebar + dx, 200, clamp(windowWidth - 360, 200, 400));
}
