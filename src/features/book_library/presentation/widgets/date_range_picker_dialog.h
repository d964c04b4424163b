#pragma once

#include "features/book_library/presentation/widgets/annotation_filter_controller.h"

#include <QDialog>

#include <qcoro/qcorotask.h>

#include <optional>

class QCalendarWidget;
class QLabel;
class QPushButton;

// The date-range picker of the annotation filters: a "start" and an "end"
// calendar side by side, both limited to firstDate … lastDate. The end
// cannot be before the start (picking a later start moves the end to it).
// OK answers the range, Cancel or closing answers none.
class DateRangePickerDialog : public QDialog
{
    Q_OBJECT
public:
    static inline const QDate kFirstDate = QDate(2000, 1, 1);
    static inline const QDate kLastDate = QDate(2100, 1, 1);

    explicit DateRangePickerDialog(const std::optional<AnnotationDateRange> &initial, QWidget *parent = nullptr);

    // Opens the dialog over the parent's window; completes when it closes.
    static QCoro::Task<std::optional<AnnotationDateRange>> show(QWidget *parent,
                                                                 std::optional<AnnotationDateRange> initial);
    using QDialog::show;

    QCalendarWidget *startCalendar() const { return _start; }
    QCalendarWidget *endCalendar() const { return _end; }
    QPushButton *okButton() const { return _ok; }
    QPushButton *cancelButton() const { return _cancel; }
    AnnotationDateRange range() const;
    std::optional<AnnotationDateRange> answer() const { return _answer; }

private:
    void _refresh();

    QCalendarWidget *_start;
    QCalendarWidget *_end;
    QLabel *_summary;
    QPushButton *_ok;
    QPushButton *_cancel;
    std::optional<AnnotationDateRange> _answer;
};
