/*
 * Shows the reading position as texts and a slider, and passes user input on through callbacks.
 * Input does not change the shown state by itself: a drag or click calls onChanged and
 * onChangeEnd, and the texts follow once the owner calls setValues or setDragPreview. Both of
 * these store their values and run _refresh, which rewrites the labels and the slider. The follow
 * and play buttons are redrawn separately by _refreshButtons, which also runs whenever the
 * TtsState reports a change.
 */
#include "features/reader_chrome/book_progress_slider.h"

#include "language/speech/tts_state.h"
#include "features/reader_chrome/chrome_icon_button.h"
#include "core/theme/themed_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using ReaderChromeStyle::Icon;

BookProgressSlider::BookProgressSlider(Callbacks callbacks, TtsState *ttsState, QWidget *parent)
    : QWidget(parent), _callbacks(std::move(callbacks)), _tts(ttsState)
{
    setObjectName(QStringLiteral("BookProgressSlider"));
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(2);

    QFont small = font();
    small.setPointSizeF(11);
    QFont smallBold = small;
    smallBold.setWeight(QFont::DemiBold);

    auto *first = new QHBoxLayout;
    first->setSpacing(4);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("progressChapterTitle"));
    _title->setFont(smallBold);
    // With the Ignored policy a long title cannot widen the row; the label takes the space the
    // other one leaves, and _refresh cuts the text to it.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _parenthesised = new QLabel(this);
    _parenthesised->setObjectName(QStringLiteral("progressParenthesised"));
    _parenthesised->setFont(smallBold);
    connect(_parenthesised, &QLabel::linkActivated, this, [this] {
        if (_callbacks.onPercentageTap)
            _callbacks.onPercentageTap();
    });
    first->addWidget(_title, 1);
    first->addWidget(_parenthesised);
    column->addLayout(first);

    auto *second = new QHBoxLayout;
    second->setSpacing(2);
    _follow = new ChromeIconButton(Icon::FollowOff, QStringLiteral("Follow TTS block"), 22, this);
    _follow->setObjectName(QStringLiteral("ttsFollowButton"));
    connect(_follow, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onFollowToggle)
            _callbacks.onFollowToggle();
    });
    _play = new ChromeIconButton(Icon::Play, QStringLiteral("Play TTS"), 24, this);
    _play->setObjectName(QStringLiteral("ttsPlayButton"));
    connect(_play, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onPlayPause)
            _callbacks.onPlayPause();
    });
    _slider = new QSlider(Qt::Horizontal, this);
    _slider->setObjectName(QStringLiteral("bookProgressSlider"));
    _slider->setRange(0, kSteps);
    // A page step is 50 of the 1000 steps, or 5 % of the book.
    _slider->setPageStep(kSteps / 20);
    _slider->setFocusPolicy(Qt::NoFocus);
    // The style's own groove is a shade of the window colour, which on black
    // is black: the track names its colours so it shows in every theme.
    ThemedStyle::set(_slider, QStringLiteral(
                                  "QSlider::groove:horizontal { height: 4px; background: {outline};"
                                  " border-radius: 2px; }"
                                  "QSlider::sub-page:horizontal { height: 4px; background: {primary};"
                                  " border-radius: 2px; }"
                                  "QSlider::handle:horizontal { background: {primary}; width: 14px; height: 14px;"
                                  " margin: -5px 0; border-radius: 7px; }"));
    _percentage = new QLabel(this);
    _percentage->setObjectName(QStringLiteral("progressPercentage"));
    _percentage->setFont(small);
    second->addWidget(_follow);
    second->addWidget(_play);
    second->addWidget(_slider, 1);
    second->addWidget(_percentage);
    column->addLayout(second);

    connect(_slider, &QSlider::sliderMoved, this, [this](int value) {
        if (_callbacks.onChanged)
            _callbacks.onChanged(double(value) / kSteps);
    });
    connect(_slider, &QSlider::sliderReleased, this, [this] {
        if (_callbacks.onChangeEnd)
            _callbacks.onChangeEnd(_sliderValue());
    });
    // A click on the track or a key moves the value without a drag: that is
    // a change and its end at once.
    connect(_slider, &QSlider::actionTriggered, this, [this](int action) {
        // Drags arrive here as SliderMove and are already handled by sliderMoved and
        // sliderReleased; letting them through would report an end of change at every move.
        if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction)
            return;
        // Qt emits actionTriggered after it has moved sliderPosition but before it updates value,
        // so value() would still give the old place here.
        const double value = double(_slider->sliderPosition()) / kSteps;
        if (_callbacks.onChanged)
            _callbacks.onChanged(value);
        if (_callbacks.onChangeEnd)
            _callbacks.onChangeEnd(value);
    });
    // Without a TtsState the card still works, and the play button stays on its play icon.
    if (_tts)
        connect(_tts, &TtsState::changed, this, &BookProgressSlider::_refreshButtons);
    // Both refreshes use the labels, the slider and the buttons without null checks, so they have
    // to come after all of these are made.
    _refresh();
    _refreshButtons();
}

QString BookProgressSlider::percent(double fraction)
{
    // Rounds to one decimal and does not clamp: 0.4257 gives "42.6%" and 1.2 gives "120.0%".
    return QString::number(fraction * 100.0, 'f', 1) + QLatin1Char('%');
}

double BookProgressSlider::_sliderValue() const
{
    return double(_slider->sliderPosition()) / kSteps;
}

void BookProgressSlider::setValues(double chapterProgress, double progress, const std::optional<QString> &pageLabel)
{
    _chapterProgress = chapterProgress;
    _progress = progress;
    _pageLabel = pageLabel;
    _refresh();
}

void BookProgressSlider::setDragPreview(std::optional<double> preview)
{
    // While a preview is set it takes the place of the book progress in the title, the percentage
    // and the slider; passing nullopt brings the stored progress back.
    _preview = preview;
    _refresh();
}

void BookProgressSlider::setFollowing(bool following)
{
    _following = following;
    _refreshButtons();
}

void BookProgressSlider::setReadAloudUnavailable(bool unavailable)
{
    _unavailable = unavailable;
    _refreshButtons();
}

double BookProgressSlider::shownValue() const
{
    // With progress 0.4 and a preview of 0.7 this is 0.7, and 0.4 again once the preview is gone.
    return _preview.value_or(_progress);
}

QString BookProgressSlider::chapterTitleText() const
{
    return _callbacks.detailsForValue ? _callbacks.detailsForValue(shownValue()).chapterTitle : QString();
}

QString BookProgressSlider::parenthesisedText() const
{
    // The stored page label and chapter progress belong to the actual position, so during a
    // preview the chapter progress is asked for at the previewed value. Without a detailsForValue
    // callback a default ProgressDetails is used.
    if (_preview) {
        const ProgressDetails details = _callbacks.detailsForValue ? _callbacks.detailsForValue(*_preview) : ProgressDetails{};
        return QLatin1Char('(') + percent(details.chapterProgress) + QLatin1Char(')');
    }
    // A page label wins over the chapter percentage: label "12" shows "(12)", and without a label
    // a chapter progress of 0.5 shows "(50.0%)".
    return QLatin1Char('(') + _pageLabel.value_or(percent(_chapterProgress)) + QLatin1Char(')');
}

bool BookProgressSlider::parenthesisedIsLink() const
{
    // Only a page label can be tapped, and only outside a preview; without an onPercentageTap
    // callback the text stays plain.
    return !_preview && _callbacks.onPercentageTap && _pageLabel.has_value();
}

QString BookProgressSlider::percentageText() const
{
    return percent(shownValue());
}

void BookProgressSlider::_refresh()
{
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const QString title = chapterTitleText();
    // The title is cut to the label's width at this moment, so a change of width needs another
    // _refresh. The full title remains in the tooltip.
    _title->setText(_title->fontMetrics().elidedText(title, Qt::ElideRight, std::max(20, _title->width())));
    _title->setToolTip(title);
    QPalette variant = _title->palette();
    variant.setColor(QPalette::WindowText, colors.scheme.onSurfaceVariant);
    _title->setPalette(variant);
    const QString text = parenthesisedText();
    if (parenthesisedIsLink()) {
        _parenthesised->setTextFormat(Qt::RichText);
        // The label is shown as rich text here, so it is escaped to keep characters such as "<"
        // literal. The two-argument arg() fills both places in one pass, so a "%1" inside the
        // label is not replaced again.
        _parenthesised->setText(QStringLiteral("<a href=\"page\" style=\"color:%1; text-decoration: underline;\">%2</a>")
                                    .arg(colors.scheme.primary.name(), text.toHtmlEscaped()));
        _parenthesised->setCursor(Qt::PointingHandCursor);
    } else {
        // The format, cursor and palette are set back as well, because the same label may have
        // been a link before.
        _parenthesised->setTextFormat(Qt::PlainText);
        _parenthesised->setText(text);
        _parenthesised->unsetCursor();
        _parenthesised->setPalette(variant);
    }
    _percentage->setText(percentageText());
    // The user's thumb is not moved under them.
    if (!_slider->isSliderDown()) {
        // Signals are blocked so that a position set by the program does not reach listeners as a
        // valueChanged.
        const QSignalBlocker block(_slider);
        // Clamped first, then rounded to the nearest step: 0.4267 becomes 427, and 1.2 becomes
        // 1000.
        _slider->setValue(int(std::lround(std::clamp(shownValue(), 0.0, 1.0) * kSteps)));
    }
}

void BookProgressSlider::_refreshButtons()
{
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const QColor faded = SchemeColors::withOpacity(colors.scheme.onSurfaceVariant, 0.40);
    _follow->setIcon(_following ? Icon::FollowOn : Icon::FollowOff);
    _follow->setToolTip(_following ? QStringLiteral("Disable TTS auto-follow") : QStringLiteral("Follow TTS block"));
    // Unavailable outranks following in the choice of colour. The buttons are only faded, not
    // disabled, so their clicks still reach the callbacks.
    _follow->setIconColor(_unavailable ? faded : (_following ? colors.scheme.primary : colors.scheme.onSurfaceVariant));
    // _tts is a QPointer, so a TtsState that has been destroyed counts as not playing.
    const bool playing = _tts && _tts->isPlaying();
    // The button ignores an icon it already shows, so refreshes for other reasons do not restart
    // the fade.
    _play->setIconCrossFading(playing ? Icon::Pause : Icon::Play, 150);
    _play->setToolTip(playing ? QStringLiteral("Pause TTS") : QStringLiteral("Play TTS"));
    _play->setIconColor(_unavailable ? faded : colors.scheme.primary);
}

void BookProgressSlider::setCardWidth(int width)
{
    // A request for 150 becomes 200 and one for 500 becomes 340.
    width = std::clamp(width, kMinimumWidth, kWidth);
    // The current width alone is not proof that it is fixed, so the minimum width, which
    // setFixedWidth also sets, is compared too.
    if (width == this->width() && width == minimumWidth())
        return;
    setFixedWidth(width);
    // The title's label takes its new width with the layout's next pass.
    if (layout())
        layout()->activate();
    _refresh();
}

void BookProgressSlider::changeEvent(QEvent *event)
{
    // The buttons and labels hold colours of the theme they were made in; a
    // card made before its window took a theme, or kept across a switch,
    // takes the window's colours when its palette changes.
    if (event->type() == QEvent::PaletteChange) {
        // _refresh sets palettes on child labels only, and Qt does not pass a child's palette
        // change up to its parent, so this does not call itself again.
        _refresh();
        _refreshButtons();
    }
    QWidget::changeEvent(event);
}

void BookProgressSlider::paintEvent(QPaintEvent *)
{
    // The overlay card: the surface, radius 16, a divider border at 50 %.
    // Opaque: at 80 % the page's text ran through its title and slider, the
    // worse the more the text stands out from the surface (true dark).
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    // Inset by half a pixel so the 1-pixel border falls on whole pixels: a 340-pixel card is
    // outlined from 0.5 to 339.5.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor surface = colors.scheme.surface;
    surface.setAlpha(255);
    painter.setBrush(surface);
    painter.setPen(QPen(SchemeColors::withOpacity(colors.divider, 0.50), 1));
    painter.drawRoundedRect(card, 16, 16);
}
