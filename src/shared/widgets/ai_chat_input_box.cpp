/*
 * Wraps a plain text editor in a self-painted rounded frame with a row of controls below the text.
 * The event filter on the editor drives it: it feeds keys to the submit and newline logic, records
 * the input method's unfinished text and turns focus changes into decoration updates.
 * focusDecoration() computes the look from pulse, focus and platform, _updateDecoration() starts
 * animations towards it, and paintEvent() draws the animated scale and border mix with the other
 * values of the moment. Text, width and theme changes come back through _updateEditorHeight() and
 * _refreshHint().
 */
#include "shared/widgets/ai_chat_input_box.h"

#include "core/theme/app_theme.h"
#include "core/theme/check_is_mobile.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/ai_chat_preference_toggle.h"
#include "shared/widgets/google_ai_chat_focus_ring_painter.h"
#include "shared/widgets/immersive_mode_toggle.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// Room around the frame for the glow, the scale and the shadow.
constexpr int kInputBoxOuterMargin = 8;
constexpr int kInputBoxFieldPadH = 12;
constexpr int kInputBoxFieldPadV = 8;

// A Bezier easing curve starts at (0, 0) implicitly and has to end at (1, 1), hence the last
// point.
QEasingCurve inputBoxEaseOutCubic()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QColor inputBoxWithAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

// Mixes each channel, alpha included. t is not clamped: 0 gives a, 1 gives b, and callers keep it
// in between.
QColor inputBoxLerp(const QColor &a, const QColor &b, double t)
{
    const auto mix = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

bool isEnterKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

// Called several times for each decoration, so the curve is built once and kept.
double AIChatInputBox::easeOutCubic(double t)
{
    static const QEasingCurve curve = inputBoxEaseOutCubic();
    return curve.valueForProgress(std::clamp(t, 0.0, 1.0));
}

// Depends on its arguments alone. Off the desktop the pulse counts as 0, which leaves no ring,
// glow, shadow or growth, and a scale of exactly 1.
AIChatInputBox::FocusDecoration AIChatInputBox::focusDecoration(double pulse, bool focused, bool desktop)
{
    const double t = desktop ? pulse : 0.0;
    // The ring starts full and fades as the pulse advances. At t = 0 no pulse has run yet; without
    // the test, 1 - 0 would show a full ring on a box that never had focus.
    const double ringProgress = t > 0 ? std::clamp(1.0 - easeOutCubic(t), 0.0, 1.0) : 0.0;
    // The pulse rises over the first 18 % and falls over the rest.
    double envelope = 0;
    // The two moving branches meet at t = 0.18, where the rise ends at 1 and the fall starts from
    // 1 - 0, so the envelope does not jump.
    if (t <= 0 || t >= 1)
        envelope = 0;
    else if (t < 0.18)
        envelope = easeOutCubic(t / 0.18);
    else
        envelope = 1.0 - easeOutCubic(std::clamp((t - 0.18) / 0.82, 0.0, 1.0));
    const double f = desktop && focused ? 1.0 : 0.0;

    FocusDecoration d;
    // With focus the first term holds the ring at 0.95. The fading term matters when focus is lost
    // during the pulse: the ring then dies away instead of vanishing at once.
    d.ringOpacity = desktop ? std::max(0.95 * f, 0.95 * ringProgress) : 0.0;
    d.glowOpacity = desktop ? 0.28 * ringProgress : 0.0;
    d.rotation = 0.62 * easeOutCubic(t) - 0.18;
    // A focused box rests at 1.008 and peaks at 1.008 + 0.006 = 1.014 when the envelope reaches 1.
    d.scale = desktop && (focused || envelope > 0) ? 1.008 + 0.006 * envelope : 1.0;
    d.fillAlpha = 0.15 + (0.22 - 0.15) * envelope;
    d.borderMix = f;
    d.hasShadow = desktop && focused;
    return d;
}

AIChatInputBox::AIChatInputBox(GeneralSettingsManager &settings, QWidget *parent)
    : QWidget(parent)
    , _settings(settings)
{
    setObjectName(QStringLiteral("AIChatInputBox"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    _editor = new QPlainTextEdit(this);
    _editor->setObjectName(QStringLiteral("AIChatInputBoxEditor"));
    _editor->setFrameShape(QFrame::NoFrame);
    _editor->setTabChangesFocus(true);
    // Without a document margin, _updateEditorHeight() can work from the line count alone.
    _editor->document()->setDocumentMargin(0);
    _editor->viewport()->setAutoFillBackground(false);
    _editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _editor->installEventFilter(this);
    connect(_editor->document(), &QTextDocument::contentsChanged, this, &AIChatInputBox::_updateEditorHeight);

    _contextToggle = new AIChatPreferenceToggle(AIChatPreferenceToggle::Kind::ContextAware, settings, this);
    _briefToggle = new AIChatPreferenceToggle(AIChatPreferenceToggle::Kind::BriefAiResponses, settings, this);
    _immersiveToggle = new ImmersiveModeToggle(this);
    _contextToggle->hide();
    _immersiveToggle->hide();

    auto *column = new QVBoxLayout(this);
    column->setSpacing(0);
    // The field's padding is a layout margin: a style sheet would also
    // restyle the editor's scroll bar.
    auto *field = new QVBoxLayout;
    field->setContentsMargins(kInputBoxFieldPadH, kInputBoxFieldPadV, kInputBoxFieldPadH, kInputBoxFieldPadV);
    field->addWidget(_editor);
    column->addLayout(field);
    _row = new QHBoxLayout;
    _row->setContentsMargins(8, 0, 8, 4);
    _row->setSpacing(0);
    _row->addStretch(1); // the accessory goes before it
    _row->addSpacing(8);
    _row->addWidget(_contextToggle);
    _row->addWidget(_briefToggle);
    _row->addWidget(_immersiveToggle);
    _row->addSpacing(8); // the action goes after it
    column->addLayout(_row);
    // Has to follow the creation of the column layout, because it sets the margins through
    // layout().
    setBoxPadding(_padding);

    // Keeps the default linear easing, since focusDecoration() applies its own curve to the raw
    // progress. Its handler uses the two animations created below, so the pulse must not start
    // before they exist.
    _focusPulse = new QVariantAnimation(this);
    _focusPulse->setStartValue(0.0);
    _focusPulse->setEndValue(1.0);
    _focusPulse->setDuration(kPulseMs);
    connect(_focusPulse, &QVariantAnimation::valueChanged, this, &AIChatInputBox::_updateDecoration);

    _scaleAnimation = new QVariantAnimation(this);
    _scaleAnimation->setDuration(kScaleMs);
    _scaleAnimation->setEasingCurve(inputBoxEaseOutCubic());
    connect(_scaleAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _paintedScale = value.toDouble();
        update();
    });

    _boxAnimation = new QVariantAnimation(this);
    _boxAnimation->setDuration(kScaleMs);
    _boxAnimation->setEasingCurve(inputBoxEaseOutCubic());
    connect(_boxAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _paintedFocusMix = value.toDouble();
        update();
    });

    _refreshHint();
    _updateEditorHeight();
}

// The editor is a child and is deleted later, in the QWidget destructor. The filter comes off
// here, while the members it uses still exist.
AIChatInputBox::~AIChatInputBox()
{
    _editor->removeEventFilter(this);
}

QString AIChatInputBox::text() const
{
    return _editor->toPlainText();
}

void AIChatInputBox::setText(const QString &text)
{
    // setPlainText() leaves the cursor at the start, so it is moved for typing to continue after
    // the text.
    _editor->setPlainText(text);
    _editor->moveCursor(QTextCursor::End);
}

void AIChatInputBox::clear()
{
    _editor->clear();
}

// The row's layout makes the accessory a child of the box, and a replaced one is deleted, so
// callers must not keep using it. The early return protects a widget that is set again from being
// deleted while in use. Null just removes the current one. Deletion is deferred, so a widget may
// be replaced from its own signal handler.
void AIChatInputBox::setAccessory(QWidget *accessory)
{
    if (_accessory == accessory)
        return;
    if (_accessory) {
        _row->removeWidget(_accessory);
        _accessory->deleteLater();
    }
    _accessory = accessory;
    if (accessory)
        _row->insertWidget(0, accessory, 0, Qt::AlignVCenter | Qt::AlignLeft);
}

// Follows the same ownership rules as setAccessory(), but appends, which keeps the action last in
// the row.
void AIChatInputBox::setAction(QWidget *action)
{
    if (_action == action)
        return;
    if (_action) {
        _row->removeWidget(_action);
        _action->deleteLater();
    }
    _action = action;
    if (action)
        _row->addWidget(action, 0, Qt::AlignVCenter);
}

void AIChatInputBox::setHintText(const QString &hint)
{
    _hintText = hint;
    _refreshHint();
}

// Depends on the platform, so whatever can change isDesktop() has to be followed by
// _refreshHint().
QString AIChatInputBox::effectiveHint() const
{
    if (!isDesktop())
        return _hintText;
    const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(this);
    return _hintText + QStringLiteral(" (") + l10n.shiftEnterToSwitchLine() + QStringLiteral(")");
}

void AIChatInputBox::setContextSwitchShown(bool shown)
{
    _contextToggle->setVisible(shown);
}

void AIChatInputBox::setInputEnabled(bool enabled)
{
    _enabled = enabled;
    _editor->setEnabled(enabled);
}

// Forces 1 <= min <= max, which std::clamp in _updateEditorHeight() requires: (0, 0) becomes 1 to
// 1, and (3, 2) becomes 3 to 3.
void AIChatInputBox::setLineRange(int minLines, int maxLines)
{
    _minLines = std::max(1, minLines);
    _maxLines = std::max(_minLines, maxLines);
    _updateEditorHeight();
}

// paintEvent() insets the frame by the same outer margin, so the padding counts from the frame's
// edge and not from the widget's.
void AIChatInputBox::setBoxPadding(const QMargins &padding)
{
    _padding = padding;
    const int m = kInputBoxOuterMargin;
    layout()->setContentsMargins(padding + QMargins(m, m, m, m));
}

void AIChatInputBox::setSubmitCallback(std::function<void(const QString &)> callback)
{
    _onSubmit = std::move(callback);
}

void AIChatInputBox::setImmersiveOn(bool on)
{
    _immersiveToggle->setImmersiveOn(on);
}

void AIChatInputBox::setImmersiveLanguage(const std::optional<QString> &language)
{
    _immersiveToggle->setLanguage(language);
}

void AIChatInputBox::setImmersiveToggle(std::function<void()> callback)
{
    // An empty callback hides the toggle. The test must come before the move, which leaves the
    // callback in an unspecified state.
    _immersiveToggle->setVisible(bool(callback));
    _immersiveToggle->setToggleCallback(std::move(callback));
}

void AIChatInputBox::setMobileOverride(std::optional<bool> mobile)
{
    _mobileOverride = mobile;
    _refreshHint();
    _updateDecoration();
}

bool AIChatInputBox::isDesktop() const
{
    return _mobileOverride ? !*_mobileOverride : !checkIsMobile(this);
}

double AIChatInputBox::pulseValue() const
{
    // Falls back to 0, the no-pulse state, while the animation has no valid value.
    const QVariant value = _focusPulse->currentValue();
    return value.isValid() ? value.toDouble() : 0.0;
}

AIChatInputBox::FocusDecoration AIChatInputBox::currentDecoration() const
{
    return focusDecoration(pulseValue(), _focused, isDesktop());
}

// Only Enter is consumed. Input method and focus events are noted and passed on, so the editor
// still handles them itself.
bool AIChatInputBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _editor)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return _handleKeyEvent(static_cast<QKeyEvent *>(event));
    case QEvent::InputMethod:
        _preedit = static_cast<QInputMethodEvent *>(event)->preeditString();
        break;
    case QEvent::FocusIn:
        _handleFocusChanged(true);
        break;
    case QEvent::FocusOut:
        _handleFocusChanged(false);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// The order of the checks matters: an open composition takes Enter before newline or submit can,
// and the auto-repeat check comes after the Shift branch, so holding Shift+Enter adds lines while
// holding Enter submits once.
bool AIChatInputBox::_handleKeyEvent(QKeyEvent *event)
{
    if (!isEnterKey(event->key()))
        return false;
    // The release is swallowed like the press, so the editor never sees half a keystroke.
    if (event->type() == QEvent::KeyRelease)
        return true;
    if (!_preedit.isEmpty()) {
        // Enter belongs to the input method: it confirms the composition.
        // Ask the platform's input method first; when none answers, commit
        // the composed text ourselves.
        QGuiApplication::inputMethod()->commit();
        // A commit by the platform passes through eventFilter() and empties _preedit. If it is
        // still filled, this event does the same: it carries the commit string and an empty
        // preedit, and sendEvent() delivers it through the filter before returning.
        if (!_preedit.isEmpty()) {
            QInputMethodEvent commit;
            commit.setCommitString(_preedit);
            QCoreApplication::sendEvent(_editor, &commit);
        }
        return true;
    }
    if (event->modifiers() & Qt::ShiftModifier) {
        if (_enabled) {
            // textCursor() returns a copy, so it is set back after the edit. The newline replaces
            // a selection if there is one.
            QTextCursor cursor = _editor->textCursor();
            cursor.insertText(QStringLiteral("\n"));
            _editor->setTextCursor(cursor);
        }
        return true;
    }
    if (event->isAutoRepeat())
        return true;
    // The callback gets the text as typed, even when it is empty, and the editor is not cleared
    // here.
    if (_enabled && _onSubmit)
        _onSubmit(text());
    return true;
}

// _focused is set first because _updateDecoration() reads it. The pulse restarts from 0 on each
// focus gain and is left running when focus goes, which lets the ring fade out.
void AIChatInputBox::_handleFocusChanged(bool hasFocus)
{
    _focused = hasFocus;
    if (hasFocus && isDesktop()) {
        _focusPulse->stop();
        _focusPulse->setCurrentTime(0);
        _focusPulse->start();
    }
    _updateDecoration();
}

void AIChatInputBox::_updateDecoration()
{
    const double mix = currentDecoration().borderMix;
    const QVariant mixEnd = _boxAnimation->endValue();
    // Restarts only when the target differs from the one already being approached; otherwise
    // repeated calls during the pulse would keep resetting the border fade. Starting from the
    // painted value lets a reversal halfway continue without a jump.
    if (!mixEnd.isValid() || mixEnd.toDouble() != mix) {
        _boxAnimation->stop();
        _boxAnimation->setStartValue(_paintedFocusMix);
        _boxAnimation->setEndValue(mix);
        _boxAnimation->start();
    }
    const double target = currentDecoration().scale;
    const QVariant end = _scaleAnimation->endValue();
    // Unlike the border mix, the scale target moves with the envelope, so during a pulse this
    // restarts again and again and follows it from the scale last painted.
    if (!end.isValid() || end.toDouble() != target) {
        _scaleAnimation->stop();
        _scaleAnimation->setStartValue(_paintedScale);
        _scaleAnimation->setEndValue(target);
        _scaleAnimation->start();
    }
    update();
}

// Counts wrapped lines, not paragraphs: two blocks, one wrapped onto two lines, make 3 lines,
// which at a spacing of 20 px and no frame is 3 * 20 + 2 = 62 px, if the line range allows 3. Past
// the maximum the editor scrolls.
void AIChatInputBox::_updateEditorHeight()
{
    const int lineSpacing = _editor->fontMetrics().lineSpacing();
    int lines = 0;
    // A block that has not been laid out yet reports no lines and counts as one.
    for (QTextBlock block = _editor->document()->begin(); block.isValid(); block = block.next())
        lines += block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
    lines = std::clamp(lines, _minLines, _maxLines);
    _editor->setFixedHeight(lines * lineSpacing + 2 * _editor->frameWidth() + 2);
}

// Also renews the editor's colours from the theme. The palette is set on the editor and not on
// this widget, so changeEvent() does not call back into here.
void AIChatInputBox::_refreshHint()
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    QPalette palette = _editor->palette();
    palette.setColor(QPalette::PlaceholderText, inputBoxWithAlpha(scheme.onSurfaceVariant, 0.7));
    palette.setColor(QPalette::Text, scheme.onSurface);
    palette.setColor(QPalette::Base, Qt::transparent);
    _editor->setPalette(palette);
    const QString hint = effectiveHint();
    if (_editor->placeholderText() != hint) {
        _editor->setPlaceholderText(hint);
        // The editor repaints only when the hint starts or stops showing,
        // not when a shown hint changes ("AI is replying..." would stay).
        _editor->viewport()->update();
    }
}

void AIChatInputBox::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::LanguageChange)
        _refreshHint();
}

void AIChatInputBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Wrapped lines count towards the height; the window may also have
    // turned mobile.
    _updateEditorHeight();
    _refreshHint();
}

void AIChatInputBox::paintEvent(QPaintEvent *)
{
    const AppThemeData theme = AppTheme::of(this);
    const ColorScheme &scheme = theme.colorScheme;
    const FocusDecoration d = currentDecoration();
    const int m = kInputBoxOuterMargin;
    const QRectF frame = QRectF(rect()).adjusted(m, m, -m, -m);
    if (frame.width() <= 0 || frame.height() <= 0)
        return;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Widgets cannot be scaled: the frame, ring and shadow are painted at the
    // scale around the editor, which keeps its size.
    painter.translate(frame.center());
    // Scaling between the two translations keeps the frame's centre fixed, so the box grows evenly
    // on all sides.
    painter.scale(_paintedScale, _paintedScale);
    painter.translate(-frame.center());

    if (isDesktop() && _paintedFocusMix > 0) {
        // A soft shadow 8 px below: concentric rounded rects of fading alpha.
        painter.setPen(Qt::NoPen);
        const int steps = 8;
        // Goes from the largest rect to the smallest, with corner radii from 20 down to 13. The
        // layers overlap, so the shadow is densest towards the middle.
        for (int i = steps; i >= 1; --i) {
            const double grow = i * 1.0;
            painter.setBrush(QColor(0, 0, 0, int(255 * 0.05 * _paintedFocusMix / steps)));
            painter.drawRoundedRect(frame.translated(0, 8).adjusted(-grow, -grow, grow, grow), 12 + grow, 12 + grow);
        }
    }

    QPainterPath box;
    // The half-pixel inset puts the 1 px border on pixel centres, so its straight edges stay sharp
    // at scale 1.
    box.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(box, inputBoxWithAlpha(scheme.surfaceContainerHighest, d.fillAlpha));
    const QColor border = inputBoxLerp(inputBoxWithAlpha(theme.dividerColor, 0.3), inputBoxWithAlpha(scheme.primary, 0.22),
                                       _paintedFocusMix);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(box);

    if (isDesktop() && d.ringOpacity > 0) {
        // The ring painter is given only a size, so the origin moves to the frame's corner first.
        // The scale set above still applies, which keeps the ring on the border.
        painter.translate(frame.topLeft());
        GoogleAIChatFocusRingPainter(d.ringOpacity, d.glowOpacity, d.rotation).paint(painter, frame.size());
    }
}
