/*
 * Loads an image once at construction and paints it, stretched to the widget's square, through a
 * rounded clip.
 */
#include "features/book_library/presentation/widgets/library_asset_icon.h"

#include "shared/widgets/scheme_colors.h"

#include <QPainter>
#include <QPainterPath>

LibraryAssetIcon::LibraryAssetIcon(const QString &resourcePath, int size, QWidget *parent)
    : QWidget(parent)
    , _path(resourcePath)
    , _image(resourcePath)
{
    setFixedSize(size, size);
}

void LibraryAssetIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // The radius follows the size: a 28-pixel icon gets corners of about 6.2.
    clip.addRoundedRect(QRectF(rect()), width() * 0.22, height() * 0.22);
    // The fallback fills the same path, so both cases have one outline.
    if (_image.isNull()) {
        p.fillPath(clip, SchemeColors::of(this).secondaryContainer);
        return;
    }
    p.setClipPath(clip);
    p.drawPixmap(rect(), _image);
}
