/*
 * Lets the user choose a first and a last year from two lists and hands the choice back to an
 * awaiting caller. The chosen years live in _start and _end; a tap changes them and calls
 * _refresh(), which repaints both lists from them, so the lists hold no selection of their own.
 * The buttons turn this state into _answer and close the dialog. The static show() builds the
 * dialog, waits for finished() and returns the answer read at that moment.
 */
#include "features/book_library/presentation/widgets/year_range_picker_dialog.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "core/utils/signal_waiter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

// _latest is raised to earliestYear when it lies below, so each list has at least one row: an
// earliest year of 2024 with a latest of 2020 gives the single year 2024. An initial year outside
// the range is kept but matches no row.
YearRangePickerDialog::YearRangePickerDialog(std::optional<int> initialStart, std::optional<int> initialEnd,
                                             int earliestYear, int latestYear, QWidget *parent)
    : QDialog(parent)
    , _earliest(earliestYear)
    , _latest(std::max(earliestYear, latestYear))
    , _start(initialStart)
    , _end(initialEnd)
{
    setObjectName(QStringLiteral("YearRangePickerDialog"));
    setWindowTitle(QStringLiteral("Select Year Range"));
    setModal(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto *title = new QLabel(windowTitle(), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);

    auto *content = new QWidget(this);
    content->setFixedSize(320, 250);
    auto *columns = new QHBoxLayout(content);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(12);
    for (int side = 0; side < 2; ++side) {
        auto *box = new QVBoxLayout();
        box->setSpacing(8);
        auto *heading = new QLabel(side == 0 ? QStringLiteral("From") : QStringLiteral("To"), content);
        QFont headingFont = heading->font();
        headingFont.setWeight(QFont::DemiBold);
        heading->setFont(headingFont);
        box->addWidget(heading);
        QListWidget *list = _buildList(content, side == 0);
        ThemedStyle::set(list, QStringLiteral("QListWidget { border: 1px solid {outlineVariant/0.5}; border-radius: 8px;"
                                              " background: transparent; outline: none; }"));
        box->addWidget(list, 1);
        columns->addLayout(box, 1);
        (side == 0 ? _startList : _endList) = list;
    }
    column->addWidget(content);

    auto *actions = new QHBoxLayout();
    actions->addStretch(1);
    _clear = new QPushButton(QStringLiteral("Clear"), this);
    _clear->setObjectName(QStringLiteral("yearClearButton"));
    _clear->setFlat(true);
    _cancel = new QPushButton(QStringLiteral("Cancel"), this);
    _cancel->setObjectName(QStringLiteral("yearCancelButton"));
    _cancel->setFlat(true);
    _ok = new QPushButton(QStringLiteral("OK"), this);
    _ok->setObjectName(QStringLiteral("yearOkButton"));
    _ok->setDefault(true);
    ThemedStyle::set(_ok, QStringLiteral("QPushButton { background: {primary}; color: {onPrimary}; border-radius: 18px;"
                                         " padding: 8px 20px; }"));
    actions->addWidget(_clear);
    actions->addWidget(_cancel);
    actions->addWidget(_ok);
    column->addLayout(actions);
    connect(_clear, &QPushButton::clicked, this, [this] {
        // Clear must give an engaged answer with both years empty; none would read as Cancel.
        _answer = YearRange{};
        accept();
    });
    // Closing the window without a button also ends as none, since _answer is empty until Clear or
    // OK sets it.
    connect(_cancel, &QPushButton::clicked, this, [this] {
        _answer.reset();
        reject();
    });
    connect(_ok, &QPushButton::clicked, this, [this] {
        _answer = YearRange{_start, _end};
        accept();
    });
    // Needs both lists and runs before the theme is applied below, which is why _refresh() takes
    // its colours from the parent when there is one.
    _refresh();
    // A window of its own inherits no theme. Applied once the dialog is
    // built, the opener's palette reaches everything in it.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));
}

QListWidget *YearRangePickerDialog::_buildList(QWidget *parent, bool startColumn)
{
    auto *list = new QListWidget(parent);
    list->setObjectName(startColumn ? QStringLiteral("yearStartList") : QStringLiteral("yearEndList"));
    // Makes the scroll bar count pixels, which showEvent() relies on when it multiplies a row by
    // rowHeight.
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setUniformItemSizes(true);
    // Latest year first, without gaps: _rowOf() computes the row as _latest - year and depends on
    // this order.
    for (int year = _latest; year >= _earliest; --year) {
        auto *item = new QListWidgetItem(QString::number(year), list);
        item->setTextAlignment(Qt::AlignCenter);
        item->setSizeHint(QSize(0, rowHeight));
        item->setData(Qt::UserRole, year);
    }
    connect(list, &QListWidget::itemClicked, this, [this, startColumn](QListWidgetItem *item) {
        const int year = item->data(Qt::UserRole).toInt();
        if (startColumn)
            tapStart(year);
        else
            tapEnd(year);
    });
    return list;
}

// With an end of 2015, a tap on 2018 moves the end to 2018 too, so the tap leaves no end before
// the start; an end of 2020 stays.
void YearRangePickerDialog::tapStart(int year)
{
    _start = year;
    if (_end && *_end < year)
        _end = year;
    _refresh();
}

bool YearRangePickerDialog::isEndYearEnabled(int year) const
{
    // Without a start each year is open as an end. The start year itself is allowed and gives a
    // range of one year.
    return !_start || year >= *_start;
}

void YearRangePickerDialog::tapEnd(int year)
{
    if (!isEndYearEnabled(year))
        return;
    _end = year;
    _refresh();
}

void YearRangePickerDialog::_refresh()
{
    const ColorScheme scheme = AppTheme::of(parentWidget() ? parentWidget() : this).colorScheme;
    for (int side = 0; side < 2; ++side) {
        QListWidget *list = side == 0 ? _startList : _endList;
        const std::optional<int> selected = side == 0 ? _start : _end;
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem *item = list->item(row);
            const int year = item->data(Qt::UserRole).toInt();
            const bool isSelected = selected && *selected == year;
            const bool enabled = side == 0 || isEndYearEnabled(year);
            QFont font = list->font();
            font.setPixelSize(14);
            font.setWeight(isSelected ? QFont::Bold : QFont::Normal);
            item->setFont(font);
            item->setFlags(enabled ? Qt::ItemIsEnabled : Qt::NoItemFlags);
            item->setBackground(isSelected ? QBrush(scheme.primaryContainer) : QBrush(Qt::transparent));
            QColor text = isSelected ? scheme.onPrimaryContainer : scheme.onSurface;
            if (!enabled)
                text.setAlphaF(0.3);
            item->setForeground(text);
        }
    }
}

void YearRangePickerDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A scroll bar cuts a value to its current range, so the position is set at the first show and
    // not in the constructor; later shows keep the place the user scrolled to. With a latest year
    // of 2024, a start of 2020 is row 4 and scrolls to 4 × 48 = 192 pixels, or to the end of the
    // list if that comes sooner.
    if (_scrolled)
        return;
    _scrolled = true;
    // Each list starts with its selected year as the first visible row.
    _startList->verticalScrollBar()->setValue(_start ? _rowOf(*_start) * rowHeight : 0);
    _endList->verticalScrollBar()->setValue(_end ? _rowOf(*_end) * rowHeight : 0);
}

QCoro::Task<std::optional<YearRange>> YearRangePickerDialog::show(QWidget *parent, std::optional<int> initialStart,
                                                                   std::optional<int> initialEnd, int earliestYear,
                                                                   int latestYear)
{
    QPointer<YearRangePickerDialog> dialog =
        new YearRangePickerDialog(initialStart, initialEnd, earliestYear, latestYear, parent ? parent->window() : nullptr);
    // Deletes the dialog after closing, so below the await only the copied answer is used.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // The answer is read when the dialog finishes, before it is deleted.
    std::optional<YearRange> *answer = new std::optional<YearRange>();
    // Connected before the waiter below: Qt calls slots in the order of connection, so the answer
    // is stored before the coroutine resumes.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int) { *answer = dialog->answer(); });
    co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    const std::optional<YearRange> result = *answer;
    delete answer;
    co_return result;
}
