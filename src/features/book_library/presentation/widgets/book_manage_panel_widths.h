#pragma once

// The desktop widths of the library screen's side panels. Displayed widths
// are recomputed from the window width W on every layout; the stored widths
// are only clamped for display. A drag changes the stored width within its
// own bounds.
class BookManagePanelWidths
{
public:
    static constexpr double kDefaultSidebar = 250;
    static constexpr double kDefaultDetail = 300;
    static constexpr double kDefaultChat = 400;

    struct Pair
    {
        double sidebar = 0;
        double right = 0;
        bool operator==(const Pair &) const = default;
    };

    // Library tab: A = max(W − 360, 450); sidebar within 200 .. A − 250,
    // detail panel within 250 .. A − sidebar.
    static Pair library(double windowWidth, double sidebar, double detail);
    // Annotations and Corpus tabs: A = max(W − 360, 500); sidebar within
    // 200 .. A − 300, chat panel within 300 .. A − sidebar.
    static Pair chat(double windowWidth, double sidebar, double chatWidth);
    // Explore tab with a catalogue page open.
    static double explore(double windowWidth, double sidebar);

    // New stored widths after a horizontal drag by dx.
    static double dragLibrarySidebar(double windowWidth, double sidebar, double detail, double dx);
    static double dragLibraryDetail(double windowWidth, double sidebar, double detail, double dx);
    static double dragChatSidebar(double windowWidth, double sidebar, double chatWidth, double dx);
    static double dragChatPanel(double windowWidth, double sidebar, double chatWidth, double dx);
    static double dragExploreSidebar(double windowWidth, double sidebar, double dx);

    // std::clamp that tolerates an upper bound below the lower one (the
    // lower bound wins).
    static double clamp(double value, double low, double high);
};
