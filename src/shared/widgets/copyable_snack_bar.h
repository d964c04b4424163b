#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

class CopyableSnackBarContent;
class QTimer;

// The one way the app shows a transient message, above all a failure: a
// floating bar at the bottom of the window for 4 seconds. Errors get a copy
// button so that users can paste them into a report; plain notices do not.
// A window shows one snack bar at a time: a newer message replaces the
// older one at once.
class CopyableSnackBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int displayMs = 4000;
    // A failure stays longer, and as long as the pointer rests on it.
    static constexpr int failureDisplayMs = 10000;
    static constexpr int cornerRadius = 12;
    static constexpr int bottomMargin = 10;

    // Shows the message in the window of the context widget; nothing happens
    // when the context is gone. Answers the new bar.
    static CopyableSnackBar *show(QWidget *context, const QString &message,
                                  std::optional<QColor> backgroundColor = std::nullopt, bool copyable = true);
    // A failure in plain words, with the technical text behind a Details
    // control (copied with the message), shown for failureDisplayMs.
    static CopyableSnackBar *showFailure(QWidget *context, const QString &message, const QString &details);
    // The same failure, shown until the user closes it with its close
    // control (or a newer message takes its place): for what cannot be read
    // in passing, such as an import that did not happen.
    static CopyableSnackBar *showFailureUntilDismissed(QWidget *context, const QString &message,
                                                       const QString &details);
    // Keeps the bar until the user closes it with its close control (or a
    // newer message takes its place).
    void stayUntilDismissed();
    // Whether the bar stays until closed.
    bool staysUntilDismissed() const { return _untilDismissed; }
    // The bar currently shown in the context's window, or null.
    static CopyableSnackBar *current(QWidget *context);
    // 400 on screens wider than 600, otherwise 90 % of the width; an unknown
    // width (0 or less) counts as 800.
    static int widthFor(int screenWidth);

    using QWidget::show;

    QString message() const;
    CopyableSnackBarContent *content() const { return _content; }
    // The caller's colour, else the snack-bar colours of the window's
    // current theme (read when painted, so a theme switch reaches the bar).
    QColor backgroundColor() const;
    QColor textColor() const;
    // The bar itself, inside the room kept for its shadow.
    QRect barGeometry() const;
    // Hides the bar and deletes it later.
    void dismiss();
    // Shows the bar for `ms` from now instead (short notices).
    void setDisplayMs(int ms);
    int displayDurationMs() const;
    // A short notice of a fixed width (px) shown for `ms` instead of the
    // width by the window's and the usual 4 seconds.
    void setBarWidthAndDuration(int width, int ms);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    CopyableSnackBar(QWidget *window, const QString &message, std::optional<QColor> background, bool copyable);
    void _place();
    void _applyColours();

    CopyableSnackBarContent *_content;
    std::optional<QColor> _background;
    QTimer *_timer;
    int _fixedWidth = 0;
    // Held while the pointer is on the bar (failures): what is left to show.
    bool _holdOnHover = false;
    bool _untilDismissed = false;
};
