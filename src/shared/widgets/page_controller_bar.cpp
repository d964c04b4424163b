/*
 * Builds a row of page buttons between two arrows, replacing all its widgets whenever the content
 * could differ. The width gives a button count, the count and the current page give the list of
 * pages, and _rebuild turns that list into widgets. A resize that leaves the count unchanged keeps
 * the existing widgets. A click only emits pageChanged; the highlight moves when the owner answers
 * with setPages.
 */
#include "shared/widgets/page_controller_bar.h"

#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <cmath>

namespace {

// Previous/next: a bare 40 × 40 icon button with a chevron.
class ArrowButton : public QAbstractButton
{
public:
    ArrowButton(MaterialGlyphs::Glyph glyph, const QString &tooltip, QWidget *parent)
        : QAbstractButton(parent)
        , _glyph(glyph)
    {
        setFixedSize(PageControllerBar::arrowSize, PageControllerBar::arrowSize);
        setToolTip(tooltip);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const SchemeColors colors = SchemeColors::of(this);
        const QColor color = isEnabled() ? colors.onSurfaceVariant : SchemeColors::withOpacity(colors.onSurface, 0.38);
        // Centres the 24-unit glyph in the 40-pixel button: (40 - 24) / 2 = 8 on each side.
        MaterialGlyphs::paint(p, QRectF(8, 8, 24, 24), _glyph, color);
    }

private:
    MaterialGlyphs::Glyph _glyph;
};

// One page: the number in a 36 × 36 button with rounded corners; the current
// page is filled and disabled.
class PageButton : public QAbstractButton
{
public:
    // Pages count from 0 inside and from 1 on screen, so page 0 reads "1". The current page is
    // disabled, which keeps a click on it from emitting pageChanged.
    PageButton(int page, bool current, QWidget *parent)
        : QAbstractButton(parent)
        , _current(current)
    {
        setText(QString::number(page + 1));
        setFixedSize(PageControllerBar::pageSize, PageControllerBar::pageSize);
        setEnabled(!current);
        if (!current)
            setCursor(Qt::PointingHandCursor);
        setObjectName(current ? QStringLiteral("currentPage") : QStringLiteral("page"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const SchemeColors colors = SchemeColors::of(this);
        if (_current) {
            p.setPen(Qt::NoPen);
            p.setBrush(colors.primaryContainer);
            p.drawRoundedRect(QRectF(rect()), 8, 8);
        } else if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(SchemeColors::withOpacity(colors.onSurface, 0.08));
            p.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        QFont f = font();
        f.setPixelSize(12); // medium label style
        f.setWeight(_current ? QFont::ExtraBold : QFont::Medium);
        p.setFont(f);
        p.setPen(_current ? colors.onPrimaryContainer : colors.onSurface);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

    // paintEvent picks the hover fill from underMouse(), so entering and leaving must both ask for
    // a repaint.
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    bool _current;
};

} // namespace

PageControllerBar::PageControllerBar(int currentPage, int totalPages, QWidget *parent)
    : QWidget(parent)
    , _currentPage(currentPage)
    , _totalPages(totalPages)
    , _row(new QHBoxLayout(this))
{
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(0);
    // The button count follows the width, so the row must never push the
    // width up (which would add buttons, which would widen it again).
    _row->setSizeConstraint(QLayout::SetNoConstraint);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _rebuild();
}

// The current page is built into the buttons, so a new page needs a rebuild even when the button
// count stays the same; -1 matches no count and forces it. updateGeometry() follows because the
// size hints are empty without pages.
void PageControllerBar::setPages(int currentPage, int totalPages)
{
    if (currentPage == _currentPage && totalPages == _totalPages)
        return;
    _currentPage = currentPage;
    _totalPages = totalPages;
    _builtForButtons = -1;
    _rebuild();
    updateGeometry();
}

// Takes the arrows and gaps off the width and counts whole page buttons in the rest: at 340
// pixels, (340 - 80 - 8) / 36 = 7. With no pages the upper bound stays at 1, so that qBound gets a
// valid range.
int PageControllerBar::_maxButtonsForWidth(int width, int totalPages)
{
    const int fit = int(std::floor((width - 2 * arrowSize - 2 * gap) / double(pageSize)));
    return qBound(1, fit, qMax(1, totalPages));
}

// When not all pages fit, a window of k pages between the first and the last is centred on the
// current page and shifted inwards near either end. With 10 pages and 7 buttons, k is 5: page 5
// gives 0, 3 to 7, 9; page 0 gives 0, 1 to 5, 9; page 9 gives 0, 4 to 8, 9.
QList<int> PageControllerBar::_computePages(int currentPage, int totalPages, int maxButtons)
{
    const int n = totalPages;
    QList<int> pages;
    if (n <= 0)
        return pages;
    if (n <= maxButtons) {
        for (int i = 0; i < n; ++i)
            pages.append(i);
        return pages;
    }
    // Two pages have no inner page for a window; leaving here also keeps n - 2 at 1 or more for
    // the qBound calls below.
    if (n - 2 < 1)
        return {0, n - 1};
    const int k = qBound(1, maxButtons - 2, n - 2);
    int start = currentPage - k / 2;
    int end = start + k - 1;
    if (start <= 1) {
        start = 1;
        end = qBound(1, k, n - 2);
    }
    if (end >= n - 2) {
        end = n - 2;
        start = qBound(1, n - 1 - k, n - 2);
    }
    pages.append(0);
    for (int i = start; i <= end; ++i)
        pages.append(i);
    pages.append(n - 1);
    return pages;
}

QSize PageControllerBar::sizeHint() const
{
    if (_totalPages <= 0)
        return QSize(0, 0);
    return QSize(2 * arrowSize + 2 * gap + 7 * pageSize, arrowSize);
}

QSize PageControllerBar::minimumSizeHint() const
{
    if (_totalPages <= 0)
        return QSize(0, 0);
    return QSize(2 * arrowSize + 2 * gap + pageSize, arrowSize);
}

void PageControllerBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _rebuild();
}

void PageControllerBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The ellipsis labels got their colour when they were built, so an unchanged button count
        // must not skip this rebuild.
        _builtForButtons = -1;
        _rebuild();
    }
}

void PageControllerBar::_rebuild()
{
    const int buttons = _totalPages > 0 ? _maxButtonsForWidth(width(), _totalPages) : 0;
    if (buttons == _builtForButtons)
        return;
    _builtForButtons = buttons;
    while (QLayoutItem *item = _row->takeAt(0)) {
        // Deleting a layout item leaves its widget alive, so the widget is deleted separately; for
        // spacers widget() is null and this does nothing.
        delete item->widget();
        delete item;
    }
    _listed.clear();
    if (_totalPages <= 0)
        return;
    _listed = _computePages(_currentPage, _totalPages, buttons);

    _row->addStretch(1);
    auto *previous = new ArrowButton(MaterialGlyphs::ChevronLeft, QStringLiteral("Previous page"), this);
    previous->setObjectName(QStringLiteral("previousPage"));
    previous->setEnabled(_currentPage > 0);
    connect(previous, &QAbstractButton::clicked, this, [this] { emit pageChanged(_currentPage - 1); });
    _row->addWidget(previous);
    _row->addSpacing(gap);
    int previousListed = -1;
    for (int page : std::as_const(_listed)) {
        // A step of more than 1 means pages were left out: 0 then 3 gets an ellipsis, 0 then 1
        // does not.
        if (previousListed >= 0 && page - previousListed > 1) {
            auto *ellipsis = new QLabel(QStringLiteral("…"), this);
            ellipsis->setObjectName(QStringLiteral("pageGap"));
            ellipsis->setFixedWidth(ellipsisWidth);
            ellipsis->setAlignment(Qt::AlignCenter);
            QPalette palette = ellipsis->palette();
            palette.setColor(QPalette::WindowText, SchemeColors::of(this).onSurfaceVariant);
            ellipsis->setPalette(palette);
            _row->addWidget(ellipsis);
        }
        auto *button = new PageButton(page, page == _currentPage, this);
        connect(button, &QAbstractButton::clicked, this, [this, page] { emit pageChanged(page); });
        _row->addWidget(button);
        previousListed = page;
    }
    _row->addSpacing(gap);
    auto *next = new ArrowButton(MaterialGlyphs::ChevronRight, QStringLiteral("Next page"), this);
    next->setObjectName(QStringLiteral("nextPage"));
    next->setEnabled(_currentPage < _totalPages - 1);
    connect(next, &QAbstractButton::clicked, this, [this] { emit pageChanged(_currentPage + 1); });
    _row->addWidget(next);
    _row->addStretch(1);
}
