#pragma once

#include "features/reader_chrome/reader_chrome_style.h"

#include <QAbstractButton>
#include <optional>

// An icon-only button of the reader chrome: a round hover ink, an icon of
// the given size in its colour (onSurface unless set), a tooltip.
class ChromeIconButton : public QAbstractButton
{
    Q_OBJECT
public:
    ChromeIconButton(ReaderChromeStyle::Icon icon, const QString &tooltip, int iconSize, QWidget *parent = nullptr);

    void setIcon(ReaderChromeStyle::Icon icon);
    // Changes the icon with a cross-fade of the old into the new one.
    void setIconCrossFading(ReaderChromeStyle::Icon icon, int ms);
    ReaderChromeStyle::Icon icon() const { return _icon; }
    void setIconColor(std::optional<QColor> color);
    std::optional<QColor> iconColor() const { return _color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    ReaderChromeStyle::Icon _icon;
    int _iconSize;
    std::optional<QColor> _color;
    bool _hovered = false;
    std::optional<ReaderChromeStyle::Icon> _previous;
    qreal _fade = 1.0; // share of the new icon while cross-fading
};
