#pragma once

#include "features/books/book_reading_stats.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <optional>

// The reading time per day of one book over the last sixteen weeks: one
// column per week (oldest first, the current week last), Monday at the top
// to Sunday at the bottom. Days after today are blank; every other day is a
// 9 × 9 cell in the theme's primary colour at one of four opacities, scaled
// against the largest day of all the days given (also those outside the
// grid), or in the empty colour without reading time.
//
// The grid is narrow (176 × 77); where the space is narrower still it is
// scrolled to its end so the current week shows, and scrolls sideways by
// the wheel without a scroll bar. A cell with a stat shows its tooltip
// ("2024-03-05 · 1h 12m · ×3") after the pointer rests 300 ms on it.
class ReadingHeatmap : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWeeks = 16;
    static constexpr int kCell = 9;
    static constexpr int kGap = 2;
    static constexpr int kBlankHeight = 11;
    static constexpr int kTooltipDelayMs = 300;

    // One place of the grid.
    struct Cell
    {
        QDate date;
        bool blank = false; // a day after today
        std::optional<ReadingDayStat> stat;

        bool operator==(const Cell &) const = default;
    };

    // The Monday of today's week minus 15 weeks.
    static QDate firstMonday(const QDate &today);
    // kWeeks columns of seven cells; a later day entry with the same text
    // replaces an earlier one.
    static QList<QList<Cell>> layoutCells(const QList<ReadingDayStat> &days, const QDate &today);
    // The largest reading time of all the days, never below 0.
    static qint64 maxSeconds(const QList<ReadingDayStat> &days);
    // The primary colour's opacity for a reading time, or none for the
    // empty colour (no reading time).
    static std::optional<double> cellOpacity(qint64 seconds, qint64 maxSeconds);
    // "YYYY-MM-DD": the year as a plain number, month and day two digits.
    static QString dayKey(const QDate &date);
    static QString tooltipText(const ReadingDayStat &stat);

    explicit ReadingHeatmap(QWidget *parent = nullptr);

    void setDays(const QList<ReadingDayStat> &days, const QDate &today);
    QDate today() const { return _today; }
    const QList<QList<Cell>> &columns() const { return _columns; }
    qint64 scaleMax() const { return _max; }

    // The cell's box in widget coordinates (after the scroll), and the
    // cell under a point.
    QRect cellRect(int week, int day) const;
    std::optional<Cell> cellAt(const QPoint &point) const;
    // How far the grid is scrolled from its start (its end shows at first).
    int scrollOffset() const;
    int contentWidth() const;
    // The tooltip shown now, or empty.
    QString shownTooltip() const { return _shownTooltip; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    int _maxScroll() const;
    void _hideTooltip();
    void _showPendingTooltip();

    QList<QList<Cell>> _columns;
    QDate _today;
    qint64 _max = 0;
    // How far the view stands before the grid's end (0: the end shows).
    int _scrollFromEnd = 0;
    QTimer _tooltipTimer;
    std::optional<Cell> _hovered;
    QPoint _hoverGlobal;
    QString _shownTooltip;
};
