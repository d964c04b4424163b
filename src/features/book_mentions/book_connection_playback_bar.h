#pragma once

#include <QDateTime>
#include <QWidget>

#include <optional>

class BookConnectionGraph;
class QLabel;
class QPushButton;
class QSlider;

// Plays the growth of the connection graph by date: a Play / Pause /
// Replay button, a slider over the graph's date range (moving it stops the
// playback and shows that date) and the shown date.
class BookConnectionPlaybackBar : public QWidget
{
    Q_OBJECT
public:
    // The slider's steps: milliseconds for a short range, coarser beyond
    // (a slider counts in int).
    static constexpr qint64 kMaxSteps = 1000000;

    explicit BookConnectionPlaybackBar(BookConnectionGraph *graph, QWidget *parent = nullptr);

    // "2024-03-05".
    static QString dateText(const QDateTime &date);

    QPushButton *button() const { return _button; }
    QSlider *slider() const { return _slider; }
    QLabel *dateLabel() const { return _date; }
    // Whether the shown date is the end of the range.
    bool isAtEnd() const;

public slots:
    // After the graph loaded: a new range.
    void refresh();

private:
    void _onButton();
    void _onSliderValue(int value);
    void _showDate();
    double _progressOf(const QDateTime &date) const;

    BookConnectionGraph *_graph;
    QPushButton *_button = nullptr;
    QSlider *_slider = nullptr;
    QLabel *_date = nullptr;
    bool _syncing = false;
};
