#pragma once

#include "features/reader_chrome/reader_overlay.h"

#include <functional>

// The pill that offers to go back to where a series of jumps began: the
// return label (left, a tap returns) and a close button (right). It is
// centred near the bottom of the reading area and scales and fades in and
// out (300 ms, linear).
class ReturnProgressBubble : public ReaderOverlay
{
    Q_OBJECT
public:
    ReturnProgressBubble(std::function<void()> onTap, std::function<void()> onDismiss, QWidget *parent);

    void setProgress(double progress);
    double progress() const { return _progress; }
    // Distance of the pill's bottom from the area's bottom.
    void setBottom(int bottom);
    // An overlay of the same area (the progress card) that the pill keeps
    // clear of while that overlay is shown: where they would meet, the pill
    // rises above it; elsewhere it keeps its place.
    void setKeepClearOf(ReaderOverlay *overlay);
    // The interface language code ("zh", "ja", "fr", ...); the locale's by default.
    void setLanguageCode(const QString &code);

    QString label() const { return labelFor(_progress, _languageCode); }
    QRect returnPartRect() const;
    QRect closePartRect() const;

    // The wording for the UI language and the progress as a whole percent.
    static QString labelFor(double progress, const QString &languageCode);

protected:
    QRect placement(const QSize &parentSize, qreal shown) const override;
    QSize sizeHint() const override;
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QRectF _pillRect() const;
    QFont _labelFont() const;

    std::function<void()> _onTap;
    std::function<void()> _onDismiss;
    double _progress = 0.0;
    int _bottom = 30;
    QPointer<ReaderOverlay> _keepClearOf;
    QString _languageCode;
    int _hoverPart = 0; // 1 return, 2 close
};
