/*
 * Loads the reading statistics of one book and shows them as two chips and a heat map, or hides
 * when there is nothing to show. setBookUuid() and reload() start _load(), which awaits the
 * loader, checks that its answer is still wanted and passes it to _apply(). The answer is kept in
 * _shown, from which _retranslate() writes the chip texts, so a theme or language change needs no
 * new load. The counter _generation decides which of several overlapping loads may reach the
 * screen.
 */
#include "features/book_library/presentation/widgets/reading_track_section.h"

#include "core/theme/themed_style.h"
#include "services/window_services.h"
#include "features/auth/auth_service.h"
#include "core/config/app_config.h"
#include "core/theme/app_theme.h"
#include "core/utils/clock.h"
#include "core/utils/log_categories.h"
#include "features/book_library/presentation/widgets/reading_heatmap.h"
#include "features/books/book_service.h"
#include "features/books/reading_stats_api.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/material_glyphs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Reads what the request needs from the window before the await and does not touch the window
// afterwards, because it can close meanwhile. A window that is gone, a missing database or book
// service and a thrown error all end as none, which hides the section.
QCoro::Task<std::optional<BookReadingStats>> loadWindowBookStats(QPointer<WindowServices> context, QString bookUuid)
{
    if (!context || !context->database() || !context->bookService())
        co_return std::nullopt;
    AuthService *auth = context->authService();
    AppDatabase *database = context->database();
    const QString userId = context->bookService()->currentUserId();
    const QString apiBaseUrl = context->appConfig().apiBaseUrl();
    QString failure;
    std::optional<BookReadingStats> stats;
    try {
        stats = co_await ReadingStatsApi::fetchBookStats(auth, bookUuid, database, userId, apiBaseUrl);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to load reading stats: ") + failure;
    co_return stats;
}

} // namespace

// The window is held by a QPointer, so a load begun after it is gone gives none. The clock is held
// by a plain pointer and read for each shown answer, so it has to outlive the section.
ReadingTrackSection::ReadingTrackSection(WindowServices &context, QWidget *parent)
    : ReadingTrackSection(
          [window = QPointer<WindowServices>(&context)](QString uuid) { return loadWindowBookStats(window, uuid); },
          [clock = &context.clock()] { return clock->now().toLocalTime().date(); }, parent)
{
}

ReadingTrackSection::ReadingTrackSection(StatsLoader loader, Today today, QWidget *parent)
    : QWidget(parent)
    , _loader(std::move(loader))
    , _today(std::move(today))
{
    setObjectName(QStringLiteral("readingTrackSection"));
    _build();
    setVisible(false);
}

ReadingTrackSection::~ReadingTrackSection() = default;

void ReadingTrackSection::_build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("readingActivityTitle"));
    QFont titleFont = _title->font();
    titleFont.setPixelSize(12);
    titleFont.setWeight(QFont::Medium);
    _title->setFont(titleFont);
    column->addWidget(_title);
    column->addSpacing(8);

    auto *chips = new QWidget(this);
    auto *wrap = new FlowLayout(chips, 6, 6);
    wrap->addWidget(_statChip(MaterialGlyphs::Visibility, &_opensLabel));
    wrap->addWidget(_statChip(MaterialGlyphs::Schedule, &_timeLabel));
    _opensLabel->setObjectName(QStringLiteral("readingOpensChip"));
    _timeLabel->setObjectName(QStringLiteral("readingTimeChip"));
    column->addWidget(chips);
    column->addSpacing(10);

    _heatmap = new ReadingHeatmap(this);
    column->addWidget(_heatmap);
    _retranslate();
}

// A rounded box: the icon at 13 points, a 4-wide gap and the label.
QWidget *ReadingTrackSection::_statChip(int glyph, QLabel **label)
{
    auto *chip = new QFrame(this);
    // The glyph number is kept on the chip so that _retranslate() can draw the icon again in the
    // colour of a new theme.
    chip->setProperty("glyph", glyph);
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    auto *icon = new QLabel(chip);
    icon->setFixedSize(13, 13);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    *label = new QLabel(chip);
    QFont font = (*label)->font();
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    (*label)->setFont(font);
    row->addWidget(*label, 0, Qt::AlignVCenter);
    // Icon and chip are appended together; _retranslate() relies on equal indexes in both lists.
    _chipIcons.append(icon);
    _chips.append(chip);
    return chip;
}

void ReadingTrackSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Theme and texts are looked up starting from this widget, so a new parent can change them as
    // well.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange
        || event->type() == QEvent::ParentChange)
        _retranslate();
}

void ReadingTrackSection::_retranslate()
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const AppLocalizations *texts = AppLocalizations::of(this);
    _title->setText(texts ? texts->readingActivity() : QStringLiteral("Reading activity"));
    ThemedStyle::set(_title, QStringLiteral("color: {onSurfaceVariant};"));
    for (int i = 0; i < _chips.size(); ++i) {
        ThemedStyle::set(_chips[i], QStringLiteral("QFrame { background: {surfaceContainerHighest/0.6}; border-radius: 12px; }"
                                                   "QLabel { background: transparent; color: {onSurfaceVariant}; }"));
        const auto glyph = MaterialGlyphs::Glyph(_chips[i]->property("glyph").toInt());
        _chipIcons[i]->setPixmap(MaterialGlyphs::pixmap(glyph, 13, scheme.onSurfaceVariant));
    }
    if (_shown) {
        _opensLabel->setText(texts ? texts->readingOpensChip(int(_shown->totalOpenCount))
                                   : QStringLiteral("%1 opens").arg(_shown->totalOpenCount));
        _timeLabel->setText(_formatDuration(_shown->totalReadingSeconds));
    }
    _heatmap->update();
}

// Whole hours and the remaining whole minutes, rounded down: 4320 s is 4320 / 3600 = 1 hour and
// 720 / 60 = 12 minutes, "1h 12m". 3599 s gives "59m", 45 s "<1m", and zero or a negative value
// "0m".
QString ReadingTrackSection::_formatDuration(qint64 seconds)
{
    const qint64 hours = seconds > 0 ? seconds / 3600 : 0;
    const qint64 minutes = seconds > 0 ? (seconds % 3600) / 60 : 0;
    if (hours > 0)
        return QStringLiteral("%1h %2m").arg(hours).arg(minutes);
    if (minutes > 0)
        return QStringLiteral("%1m").arg(minutes);
    if (seconds > 0)
        return QStringLiteral("<1m");
    return QStringLiteral("0m");
}

void ReadingTrackSection::setBookUuid(const QString &uuid)
{
    // _bookUuid starts empty, so without _started a first call with an empty uuid would be taken
    // for a repeat and would not load.
    if (_started && uuid == _bookUuid)
        return;
    _bookUuid = uuid;
    _started = true;
    // A QCoro task runs at once and goes on after its Task object is dropped, so the load does not
    // depend on this local.
    auto load = _load(uuid);
}

void ReadingTrackSection::reload()
{
    _started = true;
    auto load = _load(_bookUuid);
}

QCoro::Task<> ReadingTrackSection::_load(QString uuid)
{
    QPointer<ReadingTrackSection> self(this);
    // Example: book A loads as generation 1, then book B as 2. When A answers, 1 differs from 2,
    // so A changes nothing and emits no loadFinished(); _loading stays true until B ends.
    const quint64 generation = ++_generation;
    _loading = true;
    std::optional<BookReadingStats> stats;
    if (_loader) {
        // A copy in the coroutine's frame keeps the callable and its captures alive during the
        // await even if the section is destroyed.
        StatsLoader loader = _loader;
        QString failure;
        try {
            stats = co_await loader(uuid);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!failure.isNull())
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to load reading stats: ") + failure;
    }
    // A replaced load is never shown.
    if (!self || generation != _generation)
        co_return;
    _loading = false;
    _apply(stats);
    emit loadFinished(uuid);
}

void ReadingTrackSection::_apply(const std::optional<BookReadingStats> &stats)
{
    if (!stats || stats->totalOpenCount == 0) {
        _shown.reset();
        setVisible(false);
        return;
    }
    // Set before _retranslate(), which reads the chip texts from it.
    _shown = stats;
    _heatmap->setDays(stats->days, _today ? _today() : QDate::currentDate());
    _retranslate();
    setVisible(true);
}
