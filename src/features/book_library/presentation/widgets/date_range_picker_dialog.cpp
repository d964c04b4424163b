/*
 * Runs a window with two linked calendars and hands the chosen range back to a coroutine. The
 * constructor builds the calendars before connecting their signals; from then on a selection
 * change updates the summary, and a new start also limits the end. OK stores the range before
 * accepting, while Cancel or closing leaves the stored answer empty. The static show() opens the
 * dialog, waits for its finished signal and returns a copy of that answer.
 */
#include "features/book_library/presentation/widgets/date_range_picker_dialog.h"

#include "core/theme/app_theme.h"
#include "core/utils/signal_waiter.h"
#include "l10n/app_localizations.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

DateRangePickerDialog::DateRangePickerDialog(const std::optional<AnnotationDateRange> &initial, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dateRangePickerDialog"));
    const AppLocalizations *texts = AppLocalizations::of(parent);
    setWindowTitle(texts ? texts->selectRange() : QStringLiteral("Select Range"));
    auto *column = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    const QDate today = QDate::currentDate();
    // The preselected day has to lie within the calendars' limits: a clock set to 2105 gives 1
    // January 2100.
    const QDate fallback = today < kFirstDate ? kFirstDate : (today > kLastDate ? kLastDate : today);
    auto makeCalendar = [this, row](const QString &name, const QDate &selected) {
        auto *calendar = new QCalendarWidget(this);
        calendar->setObjectName(name);
        calendar->setDateRange(kFirstDate, kLastDate);
        calendar->setSelectedDate(selected);
        calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        calendar->setGridVisible(false);
        row->addWidget(calendar);
        return calendar;
    };
    _start = makeCalendar(QStringLiteral("startCalendar"), initial ? initial->start : fallback);
    _end = makeCalendar(QStringLiteral("endCalendar"), initial ? initial->end : fallback);
    column->addLayout(row);
    _summary = new QLabel(this);
    _summary->setObjectName(QStringLiteral("dateRangeSummary"));
    _summary->setAlignment(Qt::AlignCenter);
    column->addWidget(_summary);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel = new QPushButton(texts ? texts->cancel() : QStringLiteral("Cancel"), this);
    _ok = new QPushButton(texts ? texts->ok() : QStringLiteral("OK"), this);
    _ok->setDefault(true);
    buttons->addWidget(_cancel);
    buttons->addWidget(_ok);
    column->addLayout(buttons);
    // Raising the minimum makes the end calendar move an earlier selection up: with the end on 5
    // March, picking 10 March as start puts both on 10 March. The explicit refresh covers an end
    // that stays put.
    connect(_start, &QCalendarWidget::selectionChanged, this, [this] {
        _end->setMinimumDate(_start->selectedDate());
        _refresh();
    });
    connect(_end, &QCalendarWidget::selectionChanged, this, &DateRangePickerDialog::_refresh);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_ok, &QPushButton::clicked, this, [this] {
        // Stored before accept(), because accept() emits finished and the handler in show() reads
        // the answer at that moment.
        _answer = range();
        accept();
    });
    // The handler above runs only on later changes, so the limit is set once by hand, which also
    // lifts an initial end lying before its start.
    _end->setMinimumDate(_start->selectedDate());
    _refresh();
    // A window of its own inherits no theme. Applied once the dialog is
    // built, the opener's palette reaches everything in it.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));
}

AnnotationDateRange DateRangePickerDialog::range() const
{
    return {_start->selectedDate(), _end->selectedDate()};
}

void DateRangePickerDialog::_refresh()
{
    _summary->setText(range().label());
}

QCoro::Task<std::optional<AnnotationDateRange>> DateRangePickerDialog::show(QWidget *parent,
                                                                           std::optional<AnnotationDateRange> initial)
{
    QPointer<DateRangePickerDialog> dialog = new DateRangePickerDialog(initial, parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The answer is read when the dialog finishes, before it is deleted.
    auto *answer = new std::optional<AnnotationDateRange>();
    // Connected ahead of the waiter, so the answer is copied out before the coroutine goes on.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int) { *answer = dialog->answer(); });
    dialog->open();
    co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    const std::optional<AnnotationDateRange> result = *answer;
    delete answer;
    co_return result;
}
