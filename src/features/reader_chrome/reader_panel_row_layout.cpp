#include "features/reader_chrome/reader_panel_row_layout.h"

#include <QWidget>

#include <algorithm>

ReaderPanelRowLayout::Fit ReaderPanelRowLayout::fit(int rowWidth, const Request &request)
{
    Fit fit;
    const auto requestOf = [&](Side side) -> const SideRequest & {
        return side == Side::Left ? request.left : request.right;
    };
    const auto fitOf = [&](Side side) -> SideFit & { return side == Side::Left ? fit.left : fit.right; };
    const auto used = [&](Side side) {
        const SideRequest &wanted = requestOf(side);
        if (!wanted.present)
            return 0;
        const SideFit &now = fitOf(side);
        return now.shown ? now.width + request.handleWidth : request.stripWidth;
    };
    const auto reading = [&] { return rowWidth - used(Side::Left) - used(Side::Right); };
    // A shown panel at its wanted width.
    const auto restore = [&](Side side) {
        SideFit &now = fitOf(side);
        now.width = std::max(0, requestOf(side).width);
    };
    // Gives up as much width as the reading area lacks, down to the minimum.
    const auto narrow = [&](Side side) {
        SideFit &now = fitOf(side);
        if (!now.shown)
            return;
        const int floor = std::max(0, std::min(requestOf(side).width, requestOf(side).minimumWidth));
        now.width -= std::clamp(request.minimumReadingWidth - reading(), 0, std::max(0, now.width - floor));
    };

    const Side first = request.yieldsFirst;
    const Side second = first == Side::Left ? Side::Right : Side::Left;
    for (Side side : {first, second}) {
        fitOf(side).shown = requestOf(side).present && requestOf(side).open;
        if (fitOf(side).shown)
            restore(side);
    }
    // The side asked for gives way last, and in the end not at all.
    const bool askedFirst = request.asked == first;
    for (Side hidden : {askedFirst ? second : first, askedFirst ? first : second}) {
        narrow(first);
        narrow(second);
        if (reading() >= request.minimumReadingWidth || request.asked == hidden)
            break;
        // Both at their narrowest and still too wide: one gives way to its
        // strip, and the other may take its wanted width again.
        fitOf(hidden) = SideFit{};
        for (Side side : {first, second})
            if (fitOf(side).shown)
                restore(side);
    }
    fit.readingWidth = std::max(0, reading());
    return fit;
}

ReaderPanelRowLayout::ReaderPanelRowLayout(QWidget *parent) : QHBoxLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

void ReaderPanelRowLayout::setSide(Side side, SideWidgets widgets, int width, int minimumWidth)
{
    SideState &state = _side(side);
    state.panel = widgets.panel;
    state.handle = widgets.handle;
    state.strip = widgets.strip;
    state.width = width;
    state.minimumWidth = minimumWidth;
    // Until the row is laid out, each shows as it would in a wide row.
    if (state.panel) {
        state.panel->setFixedWidth(std::max(0, width));
        if (state.strip)
            state.strip->hide();
    }
    invalidate();
}

void ReaderPanelRowLayout::setPanelWidth(Side side, int width)
{
    SideState &state = _side(side);
    if (state.width == width)
        return;
    state.width = width;
    // The next layout sizes the panel: the row may not have room for it.
    invalidate();
}

void ReaderPanelRowLayout::setMinimumReadingWidth(int width)
{
    if (_minimumReadingWidth == width)
        return;
    _minimumReadingWidth = width;
    invalidate();
}

void ReaderPanelRowLayout::showAsked(Side side)
{
    _asked = side;
    _askedRowWidth = -1;
    invalidate();
}

void ReaderPanelRowLayout::setYieldsFirst(Side side)
{
    if (_yieldsFirst == side)
        return;
    _yieldsFirst = side;
    invalidate();
}

ReaderPanelRowLayout::Request ReaderPanelRowLayout::_request() const
{
    Request request;
    request.minimumReadingWidth = _minimumReadingWidth;
    request.yieldsFirst = _yieldsFirst;
    request.asked = _asked;
    const auto sideRequest = [&](const SideState &state) {
        SideRequest side;
        side.present = state.panel || state.strip;
        side.open = bool(state.panel);
        side.width = state.width;
        side.minimumWidth = state.minimumWidth;
        if (state.handle)
            request.handleWidth = state.handle->minimumWidth();
        if (state.strip)
            request.stripWidth = state.strip->minimumWidth();
        return side;
    };
    request.left = sideRequest(_left);
    request.right = sideRequest(_right);
    return request;
}

void ReaderPanelRowLayout::_apply(const SideState &side, const SideFit &fit)
{
    if (side.panel) {
        if (fit.shown)
            side.panel->setFixedWidth(fit.width);
        side.panel->setVisible(fit.shown);
    }
    if (side.handle)
        side.handle->setVisible(fit.shown);
    if (side.strip)
        side.strip->setVisible(!fit.shown);
}

QSize ReaderPanelRowLayout::minimumSize() const
{
    // The panels yield, so the row holds the window to nothing but its height.
    return QSize(0, QHBoxLayout::minimumSize().height());
}

void ReaderPanelRowLayout::setGeometry(const QRect &rect)
{
    const QMargins margins = contentsMargins();
    const int rowWidth = rect.width() - margins.left() - margins.right();
    // A panel asked for stays until the window is resized: a narrower window
    // then asks the panels to yield again.
    if (_asked) {
        if (_askedRowWidth < 0)
            _askedRowWidth = rowWidth;
        else if (_askedRowWidth != rowWidth)
            _asked.reset();
    }
    _fit = fit(rowWidth, _request());
    // Showing, hiding and sizing the panels invalidates the row; the box
    // layout below then lays out what is shown now.
    _apply(_left, _fit.left);
    _apply(_right, _fit.right);
    QHBoxLayout::setGeometry(rect);
}
