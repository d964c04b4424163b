#pragma once

#include "features/reader_chrome/reader_overlay.h"

#include <functional>

class ChromeIconButton;

// The PDF reader's floating toolbar at the top right of the reading area
// (20 from the top and right edges): a rounded bar with Search, Layout
// Settings and Collapse Toolbar, or, while collapsed, a round 52 x 52 button
// that brings the bar back. The widget never hides itself: the screen holds
// the shown/collapsed state (a preference) and calls setExpanded.
class PdfFloatingToolbar : public ReaderOverlay
{
    Q_OBJECT
public:
    static constexpr int kShadowMargin = 12;
    static constexpr int kEdge = 20;
    static constexpr int kRadius = 30;
    static constexpr int kCollapsedSize = 52;

    struct Callbacks
    {
        std::function<void()> onSearch;
        std::function<void()> onLayoutSettings;
        std::function<void()> onCollapse;
        std::function<void()> onExpand;
    };

    PdfFloatingToolbar(Callbacks callbacks, QWidget *parent);

    void setExpanded(bool expanded);
    bool isExpanded() const { return _expanded; }
    void setSearchOpen(bool open);

    // The bar's buttons in their order, and the collapsed button.
    QList<ChromeIconButton *> buttons() const { return {_search, _layoutSettings, _collapse}; }
    ChromeIconButton *expandButton() const { return _expand; }
    // The bar (or the round button) inside the widget; the rest is room for
    // its shadow.
    QRect pillRect() const;
    // How far down its parent the bar or the round button reaches, whichever
    // is taller, with a gap: the pages keep below this line, so neither form
    // covers a line's end and collapsing moves nothing.
    int clearance() const;

protected:
    QRect placement(const QSize &parentSize, qreal shown) const override;
    QSize sizeHint() const override;
    void paintEvent(QPaintEvent *event) override;

private:
    Callbacks _callbacks;
    bool _expanded = true;
    QWidget *_bar = nullptr;
    ChromeIconButton *_search = nullptr;
    ChromeIconButton *_layoutSettings = nullptr;
    ChromeIconButton *_collapse = nullptr;
    ChromeIconButton *_expand = nullptr;
};
