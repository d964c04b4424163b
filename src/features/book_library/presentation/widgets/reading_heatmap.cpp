/*
 * Paints reading time per day as a grid with one column per week, shaded relative to the busiest
 * day. setDays turns the day list into _columns; painting and hit testing both place those cells
 * through cellRect, so scrolling shifts them alike. The scroll position is kept as a distance from
 * the right end, which holds the newest week in place when the width changes. Mouse moves pick the
 * hovered cell and start a timer that shows its tooltip, while new data, scrolling or leaving
 * cancels it.
 */
#include "features/book_library/presentation/widgets/reading_heatmap.h"

#include "core/theme/app_theme.h"
#include "features/book_library/presentation/widgets/reading_track_section.h"
#include "shared/widgets/scheme_colors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr int kColumnWidth = ReadingHeatmap::kCell + ReadingHeatmap::kGap;
constexpr int kRowHeight = ReadingHeatmap::kCell + ReadingHeatmap::kGap;

} // namespace

QDate ReadingHeatmap::firstMonday(const QDate &today)
{
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so a Wednesday goes back 2 days. Going
    // back kWeeks - 1 further weeks makes the current week the last column.
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    return monday.addDays(-7 * (kWeeks - 1));
}

QList<QList<ReadingHeatmap::Cell>> ReadingHeatmap::layoutCells(const QList<ReadingDayStat> &days, const QDate &today)
{
    QHash<QString, ReadingDayStat> byDay;
    // Entries are found by their day text, which must have the form dayKey produces. If a day
    // occurs twice, the later entry wins.
    for (const ReadingDayStat &day : days)
        byDay.insert(day.day, day);
    const QDate start = firstMonday(today);
    QList<QList<Cell>> columns;
    columns.reserve(kWeeks);
    for (int week = 0; week < kWeeks; ++week) {
        QList<Cell> column;
        column.reserve(7);
        for (int day = 0; day < 7; ++day) {
            Cell cell;
            cell.date = start.addDays(7 * week + day);
            // Days after today stay blank and are neither painted nor hit. On a Wednesday these
            // are the last four cells of the last column.
            cell.blank = cell.date > today;
            if (!cell.blank) {
                const auto found = byDay.constFind(dayKey(cell.date));
                if (found != byDay.constEnd())
                    cell.stat = *found;
            }
            column.append(cell);
        }
        columns.append(column);
    }
    return columns;
}

// Covers every entry passed in, also days outside the grid, and gives 0 for an empty list.
qint64 ReadingHeatmap::maxSeconds(const QList<ReadingDayStat> &days)
{
    qint64 max = 0;
    for (const ReadingDayStat &day : days)
        max = std::max(max, day.readingSeconds);
    return max;
}

// No value means nothing was read, and the caller paints the empty colour. The limits are strict:
// with a maximum of 3600, 2700 seconds give 0.75 but 2701 give 1.0, and 900 still give 0.3.
std::optional<double> ReadingHeatmap::cellOpacity(qint64 seconds, qint64 maxSeconds)
{
    if (seconds <= 0)
        return std::nullopt;
    const double ratio = maxSeconds > 0 ? double(seconds) / double(maxSeconds) : 1.0;
    if (ratio > 0.75)
        return 1.0;
    if (ratio > 0.5)
        return 0.75;
    if (ratio > 0.25)
        return 0.5;
    return 0.3;
}

QString ReadingHeatmap::dayKey(const QDate &date)
{
    // Month and day are padded to two digits, so month 3 and day 5 become 03 and 05.
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString ReadingHeatmap::tooltipText(const ReadingDayStat &stat)
{
    return stat.day + QStringLiteral(" · ") + ReadingTrackSection::_formatDuration(stat.readingSeconds)
           + QStringLiteral(" · ×") + QString::number(stat.openCount);
}

ReadingHeatmap::ReadingHeatmap(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("readingHeatmap"));
    // Without tracking, move events would arrive only while a button is held, and hovering would
    // show no tooltip.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _tooltipTimer.setSingleShot(true);
    _tooltipTimer.setInterval(kTooltipDelayMs);
    connect(&_tooltipTimer, &QTimer::timeout, this, &ReadingHeatmap::_showPendingTooltip);
}

void ReadingHeatmap::setDays(const QList<ReadingDayStat> &days, const QDate &today)
{
    _today = today;
    _columns = layoutCells(days, today);
    _max = maxSeconds(days);
    _hideTooltip();
    // New data brings the view back to the newest week.
    _scrollFromEnd = 0;
    update();
}

int ReadingHeatmap::contentWidth() const
{
    return kWeeks * kColumnWidth;
}

QSize ReadingHeatmap::sizeHint() const
{
    return {contentWidth(), 7 * kRowHeight};
}

QSize ReadingHeatmap::minimumSizeHint() const
{
    return {kColumnWidth, 7 * kRowHeight};
}

int ReadingHeatmap::_maxScroll() const
{
    return std::max(0, contentWidth() - width());
}

int ReadingHeatmap::scrollOffset() const
{
    // With a maximum scroll of 300 and a distance of 100 from the end, the offset is 200. It is 0
    // when the whole grid fits.
    return std::max(0, _maxScroll() - _scrollFromEnd);
}

QRect ReadingHeatmap::cellRect(int week, int day) const
{
    // The rectangle leaves out the gap, so a point between two cells hits neither.
    return {week * kColumnWidth - scrollOffset(), day * kRowHeight, kCell, kCell};
}

std::optional<ReadingHeatmap::Cell> ReadingHeatmap::cellAt(const QPoint &point) const
{
    for (int week = 0; week < _columns.size(); ++week) {
        for (int day = 0; day < _columns[week].size(); ++day) {
            if (!_columns[week][day].blank && cellRect(week, day).contains(point))
                return _columns[week][day];
        }
    }
    return std::nullopt;
}

void ReadingHeatmap::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const QColor empty = SchemeColors::withOpacity(scheme.surfaceContainerHighest, 0.5);
    for (int week = 0; week < _columns.size(); ++week) {
        for (int day = 0; day < _columns[week].size(); ++day) {
            const Cell &cell = _columns[week][day];
            if (cell.blank)
                continue;
            const std::optional<double> opacity = cellOpacity(cell.stat ? cell.stat->readingSeconds : 0, _max);
            painter.setBrush(opacity ? SchemeColors::withOpacity(scheme.primary, *opacity) : empty);
            painter.drawRoundedRect(QRectF(cellRect(week, day)), 2, 2);
        }
    }
}

void ReadingHeatmap::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A wider widget lowers the maximum scroll, so a stored distance beyond it is cut back.
    _scrollFromEnd = std::clamp(_scrollFromEnd, 0, _maxScroll());
}

void ReadingHeatmap::wheelEvent(QWheelEvent *event)
{
    const int max = _maxScroll();
    if (max == 0) {
        // With nothing to scroll, the event is left for a parent widget to use.
        event->ignore();
        return;
    }
    const QPoint delta = event->angleDelta();
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    // A positive delta moves towards older weeks: a wheel step of 120 lowers the offset by 30.
    const int offset = std::clamp(scrollOffset() - step / 4, 0, max);
    _scrollFromEnd = max - offset;
    _hideTooltip();
    update();
    event->accept();
}

void ReadingHeatmap::mouseMoveEvent(QMouseEvent *event)
{
    QWidget::mouseMoveEvent(event);
    const std::optional<Cell> cell = cellAt(event->position().toPoint());
    // Updated on each move, even within the same cell, so the tooltip appears where the pointer is
    // when the timer fires.
    _hoverGlobal = event->globalPosition().toPoint();
    if (cell && cell->stat) {
        if (_hovered && *_hovered == *cell)
            return;
        // Must come before _hovered is set, because it clears that field and stops the timer.
        _hideTooltip();
        _hovered = cell;
        _tooltipTimer.start();
    } else {
        _hideTooltip();
    }
}

void ReadingHeatmap::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    _hideTooltip();
}

bool ReadingHeatmap::event(QEvent *event)
{
    // The tooltips follow their own delay, not the style's.
    if (event->type() == QEvent::ToolTip)
        return true;
    return QWidget::event(event);
}

void ReadingHeatmap::_hideTooltip()
{
    _tooltipTimer.stop();
    _hovered.reset();
    // QToolTip is shared by the whole application, so it is only told to hide after this widget
    // has shown a text.
    if (!_shownTooltip.isEmpty()) {
        _shownTooltip.clear();
        QToolTip::hideText();
    }
}

void ReadingHeatmap::_showPendingTooltip()
{
    if (!_hovered || !_hovered->stat)
        return;
    _shownTooltip = tooltipText(*_hovered->stat);
    QToolTip::showText(_hoverGlobal, _shownTooltip, this);
}
