#pragma once

#include "core/theme/reader_theme_palette.h"

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QTimer>
#include <QTransform>
#include <QWidget>

#include <optional>

// The page the reader screen shows when a picture of the book is tapped:
// the picture fitted inside the window (contain) on black, zoomable from
// 1x to 5x (wheel, pinch, double click), pannable while zoomed; a click
// (that is not part of a double click or a drag), the round close button
// in the top-left corner or the Escape key asks to close it. In the true-dark reader theme
// the picture is drawn red on black (opacity = alpha minus luminance).
//
// The zoom and pan are one matrix applied to the whole picture area (as a
// pan-and-zoom area does); it starts at the identity for every opening.
class FullScreenImageViewer : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal kMinScale = 1.0;
    static constexpr qreal kMaxScale = 5.0;
    static constexpr qreal kDoubleTapScale = 2.5;
    static constexpr qreal kCloseButtonInset = 16.0;
    static constexpr qreal kCloseIconSize = 24.0;
    static constexpr qreal kCloseButtonPadding = 12.0;

    FullScreenImageViewer(QByteArray imageBytes, const ReaderThemePalette &palette, QWidget *parent = nullptr);

    const QByteArray &imageBytes() const { return _imageBytes; }
    // Whether the bytes decoded (decoding by the fallback codec ends later).
    bool hasImage() const { return !_image.isNull(); }
    QSize imageSize() const { return _image.size(); }
    // The picture as painted (the true-dark tint applied when it is on).
    const QImage &displayedImage() const { return _displayed; }

    // The zoom-and-pan matrix (picture area -> widget).
    QTransform transformation() const { return _transformation; }
    // Sets the matrix, keeping its scale in [1, 5] and the picture area
    // covering the widget.
    void setTransformation(const QTransform &matrix);
    qreal scale() const { return _transformation.m11(); }

    // The picture's box in picture-area coordinates: fitted inside the
    // widget and centred.
    QRectF imageRect() const;
    QRectF closeButtonRect() const;
    // `image` scaled to fit inside `box` (keeping its aspect ratio), centred.
    static QRectF containRect(const QSizeF &image, const QRectF &box);

    // Double tap: zoom to 2.5x keeping the last double-tap point in place,
    // or back to the identity from any zoom or pan.
    void _handleDoubleTap();

signals:
    // A single click on the picture area, the close button or Escape; the
    // owner closes the page.
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _setImage(const QImage &image);
    void _zoomAt(const QPointF &point, qreal factor);
    QTransform _bounded(const QTransform &matrix) const;
    void _paintCloseButton(QPainter *painter) const;

    QByteArray _imageBytes;
    bool _trueDark;
    QImage _image;
    QImage _displayed;
    QTransform _transformation;                 // the pan-and-zoom matrix
    std::optional<QPointF> _doubleTapDetails;   // last double-tap-down position
    QTimer _singleTapTimer;                     // a click waits for a possible second one
    std::optional<QPointF> _pressPosition;
    QPointF _lastDragPosition;
    bool _dragged = false;
    bool _pressOnCloseButton = false;
    bool _secondClickOfDouble = false;
};
