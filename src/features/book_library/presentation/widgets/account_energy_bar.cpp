/*
 * Draws the account card by throwing its content away and building it again: rebuild() deletes the
 * old content frame, clears the pointers into it, then makes either the signed-out hint or one
 * metric row per quota. Figures are read from the book service at that moment, so nothing is
 * cached between rebuilds. A change signal from either service, or a language, parent or palette
 * change, leads back to rebuild(). Static helpers turn a used/limit pair into a share, a colour
 * and a text, and each row records its widgets by row index for the accessors. Widgets obtained
 * from those accessors last only until the next rebuild.
 */
#include "features/book_library/presentation/widgets/account_energy_bar.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/auth/auth_service.h"
#include "features/book_library/presentation/widgets/fancy_progress_bar.h"
#include "features/books/book_service.h"
#include "l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Small glyphs for the six rows (and the hint's cloud), drawn so that no
// icon font is needed.
QPixmap rowIcon(int row, const QColor &color, int size)
{
    // Drawn at twice the logical size so that strokes stay sharp on high-density screens: a glyph
    // of size 12 gets a 24×24 pixmap. Because the ratio is set before the painter opens, the
    // coordinates below are logical, from 0 to size.
    const qreal ratio = 2;
    QPixmap pixmap(int(size * ratio), int(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    // A new QPixmap holds undefined pixels, so it has to be filled before anything is painted on
    // it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // s is a qreal, so the division keeps its fraction: size 12 gives a stroke 1.5 wide.
    p.setPen(QPen(color, s / 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (row) {
    case AccountEnergyBar::storageRow: // two stacked drives
        p.drawRoundedRect(QRectF(s * .1, s * .15, s * .8, s * .3), s * .08, s * .08);
        p.drawRoundedRect(QRectF(s * .1, s * .55, s * .8, s * .3), s * .08, s * .08);
        break;
    case AccountEnergyBar::booksRow: // two books and a leaning one
        p.drawLine(QPointF(s * .2, s * .15), QPointF(s * .2, s * .85));
        p.drawLine(QPointF(s * .45, s * .15), QPointF(s * .45, s * .85));
        p.drawLine(QPointF(s * .65, s * .2), QPointF(s * .85, s * .85));
        break;
    case AccountEnergyBar::databaseRow: // a cylinder
        p.drawEllipse(QRectF(s * .15, s * .08, s * .7, s * .25));
        p.drawLine(QPointF(s * .15, s * .2), QPointF(s * .15, s * .8));
        p.drawLine(QPointF(s * .85, s * .2), QPointF(s * .85, s * .8));
        // QPainter counts angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 180° and sweeping 180° draws the lower half of the ellipse, the rim at the
        // bottom.
        p.drawArc(QRectF(s * .15, s * .67, s * .7, s * .25), 180 * 16, 180 * 16);
        break;
    case AccountEnergyBar::aiCreditsRow: { // a spark
        QPainterPath spark;
        // Four curves run from tip to tip with their control points near the centre, which pulls
        // the sides inwards into a four-pointed star. The shape is filled without a pen, since a
        // stroke would thicken the tips.
        spark.moveTo(s * .5, s * .05);
        spark.quadTo(s * .55, s * .45, s * .95, s * .5);
        spark.quadTo(s * .55, s * .55, s * .5, s * .95);
        spark.quadTo(s * .45, s * .55, s * .05, s * .5);
        spark.quadTo(s * .45, s * .45, s * .5, s * .05);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(spark);
        break;
    }
    case AccountEnergyBar::embeddingRow: // three vectors from a corner
        p.drawLine(QPointF(s * .15, s * .85), QPointF(s * .85, s * .2));
        p.drawLine(QPointF(s * .15, s * .85), QPointF(s * .9, s * .75));
        p.drawLine(QPointF(s * .15, s * .85), QPointF(s * .3, s * .1));
        break;
    case AccountEnergyBar::translationRow: { // "文A"
        QFont font;
        font.setPixelSize(int(s * .6));
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QStringLiteral("文A"));
        break;
    }
    // Any value that is not one of the rows ends here; rebuild() passes rowCount on purpose to get
    // this glyph for the hint.
    default: // a cloud
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(s * .1, s * .4, s * .4, s * .4));
        p.drawEllipse(QRectF(s * .3, s * .2, s * .45, s * .5));
        p.drawEllipse(QRectF(s * .5, s * .4, s * .4, s * .4));
        // Fills the space between the outer circles down to their common lower edge at 0.8, giving
        // the shape a flat base.
        p.drawRect(QRectF(s * .3, s * .55, s * .4, s * .25));
        break;
    }
    return pixmap;
}

} // namespace

// Both pointers may be null: without a book service the figures read as 0, without an account the
// hint is shown. They are kept as raw pointers and read again on each rebuild, so the objects must
// stay alive as long as the card can rebuild.
AccountEnergyBar::AccountEnergyBar(BookService *bookService, SignedInAccount *account, QWidget *parent)
    : QFrame(parent)
    , _bookService(bookService)
    , _account(account)
{
    setObjectName(QStringLiteral("AccountEnergyBar"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The signal comes from AuthService, so an account of another type is still read on each
    // rebuild but a change in it does not start one. A null account gives a null cast and is
    // skipped too.
    if (auto *auth = dynamic_cast<AuthService *>(_account))
        connect(auth, &AuthService::changed, this, &AccountEnergyBar::rebuild);
    if (_bookService)
        connect(_bookService, &BookService::changed, this, &AccountEnergyBar::rebuild);
    rebuild();
}

void AccountEnergyBar::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // Each of these changes what a rebuild would produce: the texts, the theme and localisation
    // that are looked up from this widget, and the scheme colours already painted into the glyphs.
    // Qt drops the queued call if the card is destroyed first, and queuing keeps rebuild() from
    // deleting child widgets while the event is still being delivered.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange
        || event->type() == QEvent::PaletteChange)
        // The window's theme is stored after its palette: read it a turn later.
        QMetaObject::invokeMethod(this, &AccountEnergyBar::rebuild, Qt::QueuedConnection);
}

std::optional<double> AccountEnergyBar::fraction(qint64 used, qint64 limit)
{
    // Tested first because dividing by 0 would give NaN or infinity. Otherwise 30 of 50 gives 0.6,
    // while 70 of 50 is clamped to 1.0, so an overdrawn quota shows a full bar.
    if (limit == 0)
        return std::nullopt;
    return std::clamp(double(used) / double(limit), 0.0, 1.0);
}

QColor AccountEnergyBar::barColor(const QColor &base, std::optional<double> fraction)
{
    if (!fraction)
        return base;
    // The higher bound has to be tested first, or nothing would ever turn red. Both bounds are
    // exclusive: exactly 0.85 is still orange and exactly 0.6 keeps the base colour.
    if (*fraction > 0.85)
        return redAccent;
    if (*fraction > 0.6)
        return orangeAccent;
    return base;
}

QString AccountEnergyBar::_formatStoragePairMB(qint64 usedBytes, qint64 limitBytes)
{
    const double mib = 1024.0 * 1024.0;
    // Rounding up keeps a small use from reading as 0.0: one byte shows as 0.1, 104,857 bytes
    // still show 0.1 and 104,858 show 0.2. Zero or a negative figure shows 0.0. The limit is only
    // formatted: 52,428,800 bytes give 50.0.
    const double used = usedBytes <= 0 ? 0.0 : std::ceil(double(usedBytes) / mib * 10.0) / 10.0;
    const double limit = double(limitBytes) / mib;
    return QString::number(used, 'f', 1) + QLatin1Char('/') + QString::number(limit, 'f', 1) + QStringLiteral(" MB");
}

QString AccountEnergyBar::_quotaText(qint64 used, qint64 limit, qint64 usedWeek, qint64 limitWeek,
                                     const QString &unit) const
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    // A weekly limit above 0 adds the week's pair and names both periods, in English for example
    // "day: 3/20 · week: 10/100 requests". Without one there is a single period, so the text is
    // just "3/20 requests".
    if (limitWeek > 0) {
        return (texts ? texts->quotaDayShort() : QStringLiteral("day")) + QStringLiteral(": ") + QString::number(used)
               + QLatin1Char('/') + QString::number(limit) + QStringLiteral(" · ")
               + (texts ? texts->quotaWeekShort() : QStringLiteral("week")) + QStringLiteral(": ")
               + QString::number(usedWeek) + QLatin1Char('/') + QString::number(limitWeek) + QLatin1Char(' ') + unit;
    }
    return QString::number(used) + QLatin1Char('/') + QString::number(limit) + QLatin1Char(' ') + unit;
}

QString AccountEnergyBar::rowLabel(Row row) const
{
    // The entry is null while the hint is shown, hence the empty string.
    return _labels[row] ? _labels[row]->text() : QString();
}

QString AccountEnergyBar::rowValue(Row row) const
{
    return _values[row] ? _values[row]->text() : QString();
}

FancyProgressBar *AccountEnergyBar::rowBar(Row row) const
{
    // Null while the hint is shown; otherwise the bar belongs to the current content and is
    // deleted with it at the next rebuild.
    return _bars[row];
}

QWidget *AccountEnergyBar::_buildCompactMetricRow(const QColor &barColour, std::optional<double> fraction, int icon,
                                                  const QColor &iconColour, const QString &value,
                                                  const QString &label)
{
    // _content must exist already, as it becomes the row's parent and so its owner. The icon
    // argument both selects the glyph and indexes the three pointer arrays at the end, so it must
    // be a real row below rowCount.
    auto *row = new QWidget(_content);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(5);
    auto *glyph = new QLabel(row);
    // The glyph takes the row's base colour and keeps it when the bar turns orange or red.
    QColor faded = iconColour;
    faded.setAlphaF(0.85);
    glyph->setPixmap(rowIcon(icon, faded, 12));
    glyph->setFixedSize(12, 12);
    line->addWidget(glyph, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto *texts = new QHBoxLayout();
    texts->setSpacing(6);
    QFont small = font();
    small.setPixelSize(9);
    const QString textStyle = QStringLiteral("color: {onSurfaceVariant/0.7};");
    auto *labelText = new QLabel(label, row);
    labelText->setFont(small);
    ThemedStyle::set(labelText, textStyle);
    auto *valueText = new QLabel(value, row);
    valueText->setFont(small);
    ThemedStyle::set(valueText, textStyle);
    valueText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Ignored lets the value shrink below the width of its text, so a long quota text cannot widen
    // the card. The tooltip holds the full text for when it is cut off.
    valueText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    valueText->setToolTip(value);
    texts->addWidget(labelText);
    texts->addWidget(valueText, 1);
    column->addLayout(texts);
    auto *bar = new FancyProgressBar(fraction, barColour, row);
    column->addWidget(bar);
    line->addLayout(column, 1);
    _labels[icon] = labelText;
    _values[icon] = valueText;
    _bars[icon] = bar;
    return row;
}

void AccountEnergyBar::rebuild()
{
    // Deleting the frame also deletes the rows or the hint inside it, so every pointer into it is
    // cleared right here; otherwise the accessors would hand out dangling ones. The delete is
    // immediate, and the layout drops the widget by itself, so old and new content never stand in
    // it together. On the first call _content is null and the delete does nothing.
    delete _content;
    _content = nullptr;
    _hint = nullptr;
    std::fill(std::begin(_labels), std::end(_labels), nullptr);
    std::fill(std::begin(_values), std::end(_values), nullptr);
    std::fill(std::begin(_bars), std::end(_bars), nullptr);

    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const AppLocalizations *texts = AppLocalizations::of(this);
    _content = new QFrame(this);
    // The style rules below select the frame by this name, which keeps its background and border
    // off the labels inside.
    _content->setObjectName(QStringLiteral("accountEnergyContent"));
    layout()->addWidget(_content);
    // A missing account counts as signed out.
    _signedOutHint = !_account || !_account->isSignedIn();
    if (_signedOutHint) {
        ThemedStyle::set(_content, QStringLiteral("#accountEnergyContent { background: {primaryContainer/0.1};"
                                                  " border: 1px solid {primary/0.15}; border-radius: 10px; }"));
        auto *row = new QHBoxLayout(_content);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(8);
        auto *icon = new QLabel(_content);
        icon->setPixmap(rowIcon(rowCount, scheme.primary, 14));
        icon->setFixedSize(14, 14);
        row->addWidget(icon, 0, Qt::AlignTop);
        _hint = new QLabel(texts ? texts->signInToSyncDesc()
                                 : QStringLiteral("Sign in to sync your books to the cloud and backup library."),
                           _content);
        _hint->setObjectName(QStringLiteral("signedOutHint"));
        _hint->setWordWrap(true);
        QFont small = font();
        small.setPixelSize(11);
        _hint->setFont(small);
        ThemedStyle::set(_hint, QStringLiteral("color: {onSurfaceVariant/0.8};"));
        row->addWidget(_hint, 1);
        // The row arrays stay null in this state, so rowLabel() and rowValue() give empty strings
        // and rowBar() gives null.
        return;
    }

    ThemedStyle::set(_content, QStringLiteral("#accountEnergyContent { background: {surfaceContainerHighest/0.15};"
                                              " border: 1px solid {outlineVariant/0.15}; border-radius: 12px; }"));
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);

    const QString locale = texts ? texts->localeName() : QString();
    const bool chinese = locale.startsWith(QLatin1String("zh"));
    const bool japanese = locale.startsWith(QLatin1String("ja"));
    // The labels for storage, books and database are chosen here by the start of the locale name:
    // "zh_TW" takes the first text, "ja" the second, and any other locale, or none, the English
    // one.
    const auto pick = [&](const char *zh, const char *ja, const char *en) {
        return QString::fromUtf8(chinese ? zh : (japanese ? ja : en));
    };
    const BookService *b = _bookService;
    // Calls the given getter, or yields 0 without a service. In that case the limits are 0 as
    // well, so fraction() gives no share and each bar keeps its base colour.
    const auto figure = [b](qint64 (BookService::*getter)() const) { return b ? (b->*getter)() : 0; };

    const auto add = [&](Row row, const QColor &base, qint64 used, qint64 limit, const QString &value,
                         const QString &label) {
        // The same share sets both the bar's length and its colour. It comes from the pair passed
        // in here, so for the credit and character rows the weekly figures appear in the text but
        // do not move the bar.
        const std::optional<double> share = fraction(used, limit);
        column->addWidget(_buildCompactMetricRow(barColor(base, share), share, row, base, value, label));
    };
    const qint64 usedBytes = figure(&BookService::usedBytes);
    const qint64 maxBytes = figure(&BookService::maxBytes);
    add(storageRow, scheme.primary, usedBytes, maxBytes, _formatStoragePairMB(usedBytes, maxBytes),
        pick("存储", "ストレージ", "Storage"));
    const qint64 usedBooks = figure(&BookService::usedBooks);
    const qint64 maxBooks = figure(&BookService::maxBooks);
    add(booksRow, scheme.tertiary, usedBooks, maxBooks,
        QString::number(usedBooks) + QLatin1Char('/') + QString::number(maxBooks) + QLatin1Char(' ')
            + (texts ? texts->booksCountLabel() : QStringLiteral("books")),
        pick("图书", "書籍", "Books"));
    const qint64 dbUsed = figure(&BookService::dbUsedBytes);
    const qint64 dbMax = figure(&BookService::dbMaxBytes);
    add(databaseRow, scheme.secondary, dbUsed, dbMax, _formatStoragePairMB(dbUsed, dbMax),
        pick("数据库", "データベース", "Database"));
    const qint64 ai = figure(&BookService::usedAiCredits);
    const qint64 aiLimit = figure(&BookService::aiCreditsLimit);
    add(aiCreditsRow, scheme.primary, ai, aiLimit,
        _quotaText(ai, aiLimit, figure(&BookService::usedAiCreditsWeek), figure(&BookService::aiCreditsLimitWeek),
                   texts ? texts->quotaRequestsUnit() : QStringLiteral("requests")),
        texts ? texts->aiCredit() : QStringLiteral("AI Credit"));
    const qint64 embedding = figure(&BookService::usedEmbeddingCredits);
    const qint64 embeddingLimit = figure(&BookService::embeddingCreditsLimit);
    add(embeddingRow, scheme.secondary, embedding, embeddingLimit,
        _quotaText(embedding, embeddingLimit, figure(&BookService::usedEmbeddingCreditsWeek),
                   figure(&BookService::embeddingCreditsLimitWeek),
                   texts ? texts->quotaCreditsUnit() : QStringLiteral("credits")),
        texts ? texts->embeddingQuotaTitle() : QStringLiteral("Text Vectorization"));
    const qint64 chars = figure(&BookService::usedDeeplChars);
    const qint64 charsLimit = figure(&BookService::deeplCharsLimit);
    add(translationRow, scheme.tertiary, chars, charsLimit,
        _quotaText(chars, charsLimit, figure(&BookService::usedDeeplCharsWeek), figure(&BookService::deeplCharsLimitWeek),
                   texts ? texts->quotaCharsUnit() : QStringLiteral("chars")),
        texts ? texts->menuDeepL() : QStringLiteral("Translation"));
}
