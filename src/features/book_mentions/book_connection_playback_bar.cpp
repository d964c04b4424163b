/*
 * Drives the graph's playback from a button and a slider and shows the date reached. State lives
 * in the graph and its model: user input goes to the graph, and its signals come back to redraw
 * the bar. Because redrawing moves the slider too, _syncing marks those moves so that they are not
 * taken for the user's.
 */
#include "features/book_mentions/book_connection_playback_bar.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/book_mentions/book_connection_graph.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/scheme_colors.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <cmath>

// The graph must not be null, since the closing refresh() reads its model at once to set the first
// range, label and date.
BookConnectionPlaybackBar::BookConnectionPlaybackBar(BookConnectionGraph *graph, QWidget *parent)
    : QWidget(parent)
    , _graph(graph)
{
    setObjectName(QStringLiteral("bookConnectionPlaybackBar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 4, 16, 8);
    layout->setSpacing(10);
    _button = new QPushButton(this);
    _button->setObjectName(QStringLiteral("playbackButton"));
    _button->setMinimumWidth(84);
    ThemedStyle::set(_button, QStringLiteral("QPushButton { color: {onSecondaryContainer}; background: {secondaryContainer};"
                                             " border: none; border-radius: 15px; padding: 5px 14px; font-weight: 600; }"));
    layout->addWidget(_button);
    _slider = new QSlider(Qt::Horizontal, this);
    _slider->setObjectName(QStringLiteral("playbackSlider"));
    layout->addWidget(_slider, 1);
    _date = new QLabel(this);
    _date->setObjectName(QStringLiteral("playbackDate"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    _date->setFont(mono);
    ThemedStyle::set(_date, QStringLiteral("QLabel { color: {onSurfaceVariant}; }"));
    layout->addWidget(_date);

    connect(_button, &QPushButton::clicked, this, &BookConnectionPlaybackBar::_onButton);
    connect(_slider, &QSlider::valueChanged, this, &BookConnectionPlaybackBar::_onSliderValue);
    connect(_graph, &BookConnectionGraph::playbackDateChanged, this, &BookConnectionPlaybackBar::_showDate);
    connect(_graph, &BookConnectionGraph::playingChanged, this, &BookConnectionPlaybackBar::_showDate);
    connect(_graph, &BookConnectionGraph::loaded, this, &BookConnectionPlaybackBar::refresh);
    refresh();
}

// Converts to local time before cutting off the clock time, so 23:30 UTC on 1 March reads as 2
// March in a zone two hours ahead.
QString BookConnectionPlaybackBar::dateText(const QDateTime &date)
{
    return date.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Share of the playback range that lies before the date: 4 days into a 10-day range gives 0.4, and
// dates outside are clamped. Without a range, or with one of no length, it is 1.0, which also
// avoids dividing by zero.
double BookConnectionPlaybackBar::_progressOf(const QDateTime &date) const
{
    const auto &range = _graph->model().playbackRange();
    if (!range)
        return 1.0;
    const qint64 span = range->start.msecsTo(range->end);
    if (span <= 0)
        return 1.0;
    return std::clamp(double(range->start.msecsTo(date)) / double(span), 0.0, 1.0);
}

// False when no playback date is set, so the button then offers Play and not Replay.
bool BookConnectionPlaybackBar::isAtEnd() const
{
    const std::optional<QDateTime> date = _graph->model().playbackDate();
    const auto &range = _graph->model().playbackRange();
    return date && range && *date >= range->end;
}

void BookConnectionPlaybackBar::refresh()
{
    const auto &range = _graph->model().playbackRange();
    // One slider step per millisecond, capped at kMaxSteps. The lower bound of 1 keeps the maximum
    // above zero for a missing or zero-length range.
    const qint64 span = range ? std::max<qint64>(range->start.msecsTo(range->end), 1) : 1;
    // A new range can move the slider's value and emit valueChanged, which would otherwise stop
    // the playback.
    _syncing = true;
    _slider->setRange(0, int(std::min(span, kMaxSteps)));
    _syncing = false;
    setEnabled(range.has_value());
    _showDate();
}

void BookConnectionPlaybackBar::_showDate()
{
    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(this);
    if (_graph->isPlaying())
        _button->setText(texts.bookConnectionsPause());
    else if (isAtEnd())
        _button->setText(texts.bookConnectionsReplay());
    else
        _button->setText(texts.bookConnectionsPlay());
    const std::optional<QDateTime> shown = _graph->model().effectiveDate();
    _date->setText(shown ? dateText(*shown) : QString());
    _syncing = true;
    // Progress 0.4 on a maximum of 1000 puts the handle at 400; with no date it rests at the far
    // end.
    _slider->setValue(shown ? int(std::round(_progressOf(*shown) * _slider->maximum())) : _slider->maximum());
    _syncing = false;
}

void BookConnectionPlaybackBar::_onButton()
{
    if (_graph->isPlaying()) {
        _graph->stopPlayback();
        return;
    }
    // Without a date, or at the end of the range, play starts from 0.0.
    const std::optional<QDateTime> date = _graph->model().playbackDate();
    // Play goes on from a date the slider chose; Replay starts over.
    _graph->play(date && !isAtEnd() ? _progressOf(*date) : 0.0);
}

void BookConnectionPlaybackBar::_onSliderValue(int value)
{
    if (_syncing || _slider->maximum() <= 0)
        return;
    // Playback is stopped first so that it does not run on over the chosen date. The value is
    // divided as a double: 250 of 1000 gives 0.25, not 0.
    _graph->stopPlayback();
    _graph->setPlaybackDate(_graph->model().dateAtProgress(double(value) / _slider->maximum()));
}
