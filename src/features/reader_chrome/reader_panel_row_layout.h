#pragma once

#include <QHBoxLayout>
#include <QPointer>

#include <optional>

// The readers' desktop row: [left panel | handle] reading area [handle |
// right panel], a closed panel leaving its toggle strip. The panels yield
// to the reading area at layout time: when the row is too narrow for both
// at their wanted widths and the reading area's minimum, the panel that
// yields first narrows to its minimum, then the other one, then the first
// one gives way to its strip, then the other one. The wanted widths (the
// user's stored ones) are never changed here, so the panels come back at
// them when the row is wide again. A panel's minimum is the fixed one it is
// given, the width at which its content is laid out whole; it is not read
// from the content's size hint, which changes with what the panel shows (a
// selection, a rebuilt panel after a theme switch) and would make the panel
// come and go with it. A panel the user asked for (its strip tapped, an AI
// answer to show) is shown at its minimum even where the reading area then
// falls below its own, until the row's width next changes: a tap on the
// strip never does nothing. The row asks no minimum width of the window for
// its panels: fixed-width panels would hold a window wide.
class ReaderPanelRowLayout : public QHBoxLayout
{
public:
    enum class Side
    {
        Left,
        Right
    };

    // What one side holds. An open panel comes with its resize handle and
    // the strip that stands in for it while it yields; a closed panel only
    // with its strip; a side without a panel holds nothing.
    struct SideWidgets
    {
        QWidget *panel = nullptr;
        QWidget *handle = nullptr;
        QWidget *strip = nullptr;
    };

    // The fit's inputs for one side, in pixels.
    struct SideRequest
    {
        bool present = false; // the side has a panel, open or closed
        bool open = false;
        int width = 0;        // the wanted (stored) width
        int minimumWidth = 0; // the narrowest it yields to (a narrower wanted width stays as it is)
    };
    struct Request
    {
        SideRequest left;
        SideRequest right;
        int handleWidth = 8;
        int stripWidth = 36;
        int minimumReadingWidth = 0;
        Side yieldsFirst = Side::Right;
        // The side the user asked for: it never gives way to its strip.
        std::optional<Side> asked;
    };
    struct SideFit
    {
        bool shown = false; // the panel is shown (else its strip, when the side has one)
        int width = 0;      // the panel's width while shown
        bool operator==(const SideFit &) const = default;
    };
    struct Fit
    {
        SideFit left;
        SideFit right;
        int readingWidth = 0;
        bool operator==(const Fit &) const = default;
    };
    // The layout of a row rowWidth wide.
    static Fit fit(int rowWidth, const Request &request);

    explicit ReaderPanelRowLayout(QWidget *parent = nullptr);

    // The side's widgets, already in the row (empty: the side has no
    // panel); width is the panel's wanted width, minimumWidth the narrowest
    // it yields to.
    void setSide(Side side, SideWidgets widgets, int width, int minimumWidth);
    void setPanelWidth(Side side, int width);
    void setMinimumReadingWidth(int width);
    int minimumReadingWidth() const { return _minimumReadingWidth; }
    // The panel that gives way first; the other one is kept longest.
    void setYieldsFirst(Side side);
    Side yieldsFirst() const { return _yieldsFirst; }
    // The user asked to see the side's panel: it stays on screen at the
    // row's present width (the other one yields first), the reading area
    // taking what is left; the next change of the row's width ends this.
    void showAsked(Side side);
    std::optional<Side> asked() const { return _asked; }
    // The fit of the last layout.
    const Fit &currentFit() const { return _fit; }

    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    struct SideState
    {
        QPointer<QWidget> panel;
        QPointer<QWidget> handle;
        QPointer<QWidget> strip;
        int width = 0;
        int minimumWidth = 0;
    };
    SideState &_side(Side side) { return side == Side::Left ? _left : _right; }
    Request _request() const;
    static void _apply(const SideState &side, const SideFit &fit);

    SideState _left;
    SideState _right;
    int _minimumReadingWidth = 0;
    Side _yieldsFirst = Side::Right;
    std::optional<Side> _asked;
    // The row width the asked side was laid out at; -1 before its layout.
    int _askedRowWidth = -1;
    Fit _fit;
};
