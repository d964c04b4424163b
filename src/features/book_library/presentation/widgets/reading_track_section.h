#pragma once

#include "features/books/book_reading_stats.h"

#include <QDate>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class ReadingHeatmap;
class WindowServices;

// How much one book has been read: the opens, the total reading time and
// the heat map of the last sixteen weeks. It only displays. A book without
// recorded opens shows nothing at all (the section hides and takes no
// room), and so does a load that failed or is still running the first time.
//
// Loads: one per book uuid, numbered. Setting another uuid starts a new
// load; the answer of a replaced load is dropped, so a slow answer for the
// previous book never shows over the new one. Until the new answer arrives
// the statistics last shown stay. The section does not follow later
// reading sessions or a change of user: it loads again only for a new uuid.
class ReadingTrackSection : public QWidget
{
    Q_OBJECT
public:
    // The statistics of a book; none when they cannot be had (a failed
    // local query). May finish after the section is gone.
    using StatsLoader = std::function<QCoro::Task<std::optional<BookReadingStats>>(QString bookUuid)>;
    using Today = std::function<QDate()>;

    // Loads through ReadingStatsApi::fetchBookStats with the window's
    // account, database and current user; today from the window's clock.
    explicit ReadingTrackSection(WindowServices &context, QWidget *parent = nullptr);
    ReadingTrackSection(StatsLoader loader, Today today, QWidget *parent = nullptr);
    ~ReadingTrackSection() override;

    QString bookUuid() const { return _bookUuid; }
    // Starts a load when the uuid differs from the current one (or none
    // was started yet).
    void setBookUuid(const QString &uuid);
    // Loads again for the current uuid (a new day, a test).
    void reload();

    // The statistics on screen (none while nothing is shown).
    std::optional<BookReadingStats> shownStats() const { return _shown; }
    bool isLoading() const { return _loading; }
    ReadingHeatmap *heatmap() const { return _heatmap; }
    QLabel *opensChip() const { return _opensLabel; }
    QLabel *timeChip() const { return _timeLabel; }

    // "1h 0m", "59m", "<1m", "0m".
    static QString _formatDuration(qint64 seconds);

signals:
    // A load ended and its answer was applied (for the uuid given).
    void loadFinished(const QString &bookUuid);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _build();
    QCoro::Task<> _load(QString uuid);
    void _apply(const std::optional<BookReadingStats> &stats);
    void _retranslate();
    QWidget *_statChip(int glyph, QLabel **label);

    StatsLoader _loader;
    Today _today;
    QString _bookUuid;
    bool _started = false;
    bool _loading = false;
    quint64 _generation = 0;
    std::optional<BookReadingStats> _shown;

    QLabel *_title = nullptr;
    QLabel *_opensLabel = nullptr;
    QLabel *_timeLabel = nullptr;
    QList<QLabel *> _chipIcons;
    QList<QWidget *> _chips;
    ReadingHeatmap *_heatmap = nullptr;
};
