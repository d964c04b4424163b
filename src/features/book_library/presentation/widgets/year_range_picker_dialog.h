#pragma once

#include <QDialog>

#include <qcoro/qcorotask.h>

#include <optional>

class QListWidget;
class QPushButton;

// The year picker's answer; both years empty means "clear the year filter".
struct YearRange
{
    std::optional<int> start;
    std::optional<int> end;
    bool operator==(const YearRange &) const = default;
};

// "Select Year Range": a "From" and a "To" list of years, latest first, one
// 48-high row per year. Years in "To" before the chosen start are disabled;
// choosing a start after the chosen end moves the end to it. Clear answers
// an empty range, Cancel nothing, OK the chosen years.
class YearRangePickerDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 48;

    YearRangePickerDialog(std::optional<int> initialStart, std::optional<int> initialEnd, int earliestYear,
                          int latestYear, QWidget *parent = nullptr);

    // Opens the dialog over the parent's window; completes when it closes,
    // with the range (Clear, OK) or none (Cancel, closed).
    static QCoro::Task<std::optional<YearRange>> show(QWidget *parent, std::optional<int> initialStart,
                                                      std::optional<int> initialEnd, int earliestYear, int latestYear);
    using QDialog::show;

    std::optional<int> selectedStart() const { return _start; }
    std::optional<int> selectedEnd() const { return _end; }
    std::optional<YearRange> answer() const { return _answer; }
    // Taps on a row of either list; a disabled "To" year is ignored.
    void tapStart(int year);
    void tapEnd(int year);
    bool isEndYearEnabled(int year) const;

    QListWidget *startList() const { return _startList; }
    QListWidget *endList() const { return _endList; }
    QPushButton *clearButton() const { return _clear; }
    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *okButton() const { return _ok; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QListWidget *_buildList(QWidget *parent, bool startColumn);
    void _refresh();
    int _rowOf(int year) const { return _latest - year; }

    int _earliest;
    int _latest;
    std::optional<int> _start;
    std::optional<int> _end;
    std::optional<YearRange> _answer;
    bool _scrolled = false;
    QListWidget *_startList = nullptr;
    QListWidget *_endList = nullptr;
    QPushButton *_clear = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_ok = nullptr;
};
