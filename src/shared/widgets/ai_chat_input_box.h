#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AIChatPreferenceToggle;
class GeneralSettingsManager;
class ImmersiveModeToggle;
class QHBoxLayout;
class QPlainTextEdit;
class QVariantAnimation;

// The question field of every chat screen: a multi-line editor over a row
// with the caller's accessory (the model picker), the AI preference switches
// and the caller's action (send, stop or progress).
//
// Keys: Enter sends the whole text through the submit callback (once, however
// long it is held), Shift+Enter breaks the line, and Enter while an input
// method is composing only confirms the composition. The box never clears the
// text itself.
//
// On desktop, each gain of focus plays an 800 ms pulse that flashes a glow
// and sweeps a four-colour ring into place; the ring stays while focused.
class AIChatInputBox : public QWidget
{
    Q_OBJECT
public:
    // What the frame looks like at one moment: a pure function of the pulse,
    // the focus and the platform, so it can be checked by numbers.
    struct FocusDecoration
    {
        double ringOpacity = 0;
        double glowOpacity = 0;
        double rotation = 0; // turns
        double scale = 1.0;
        double fillAlpha = 0.15;
        // 0: the divider colour border; 1: the primary colour border.
        double borderMix = 0;
        bool hasShadow = false;

        bool operator==(const FocusDecoration &) const = default;
    };

    static constexpr int kPulseMs = 800;
    static constexpr int kScaleMs = 180;

    static double easeOutCubic(double t);
    static FocusDecoration focusDecoration(double pulse, bool focused, bool desktop);

    explicit AIChatInputBox(GeneralSettingsManager &settings, QWidget *parent = nullptr);
    ~AIChatInputBox() override;

    // The text field; callers read, clear and focus it.
    QPlainTextEdit *editor() const { return _editor; }
    QString text() const;
    void setText(const QString &text);
    void clear();

    void setAccessory(QWidget *accessory);
    void setAction(QWidget *action);
    void setHintText(const QString &hint);
    QString hintText() const { return _hintText; }
    // The placeholder shown: on desktop the hint with the Shift+Enter note.
    QString effectiveHint() const;
    void setContextSwitchShown(bool shown);
    void setInputEnabled(bool enabled);
    bool inputEnabled() const { return _enabled; }
    void setLineRange(int minLines, int maxLines);
    void setBoxPadding(const QMargins &padding);
    void setSubmitCallback(std::function<void(const QString &)> callback);
    void setImmersiveOn(bool on);
    void setImmersiveLanguage(const std::optional<QString> &language);
    // Shows the immersive switch; an empty callback hides it.
    void setImmersiveToggle(std::function<void()> callback);

    // Overrides the platform check (checkIsMobile of the window) when set.
    void setMobileOverride(std::optional<bool> mobile);
    bool isDesktop() const;

    QVariantAnimation *focusPulse() const { return _focusPulse; }
    double pulseValue() const;
    // The decoration for the current pulse and focus.
    FocusDecoration currentDecoration() const;
    // The scale the frame is painted at (follows the decoration's over 180 ms).
    double paintedScale() const { return _paintedScale; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool _handleKeyEvent(QKeyEvent *event);
    void _handleFocusChanged(bool hasFocus);
    void _updateDecoration();
    void _updateEditorHeight();
    void _refreshHint();

    GeneralSettingsManager &_settings;
    QPlainTextEdit *_editor = nullptr;
    QHBoxLayout *_row = nullptr;
    QPointer<QWidget> _accessory;
    QPointer<QWidget> _action;
    AIChatPreferenceToggle *_contextToggle = nullptr;
    AIChatPreferenceToggle *_briefToggle = nullptr;
    ImmersiveModeToggle *_immersiveToggle = nullptr;
    QVariantAnimation *_focusPulse = nullptr;
    QVariantAnimation *_scaleAnimation = nullptr;
    // Border colour and shadow ease towards the focus over 180 ms.
    QVariantAnimation *_boxAnimation = nullptr;
    double _paintedFocusMix = 0;
    QString _hintText;
    QString _preedit;
    bool _enabled = true;
    bool _focused = false;
    int _minLines = 1;
    int _maxLines = 3;
    QMargins _padding{4, 4, 4, 4};
    std::optional<bool> _mobileOverride;
    std::function<void(const QString &)> _onSubmit;
    double _paintedScale = 1.0;
};
