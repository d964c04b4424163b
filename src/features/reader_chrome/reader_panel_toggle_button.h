#pragma once

#include "features/reader_chrome/reader_chrome_style.h"

#include <QWidget>

// The tab on a side panel's edge that opens or closes it: 36 x 90, rounded
// on its outer side, a chevron in the primary colour.
class ReaderPanelToggleButton : public QWidget
{
    Q_OBJECT
public:
    // roundRight: the right corners are rounded (the left panel's toggle).
    ReaderPanelToggleButton(ReaderChromeStyle::Icon chevron, bool roundRight, QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(36, 90); }
    bool roundsRight() const { return _roundRight; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ReaderChromeStyle::Icon _chevron;
    bool _roundRight;
};
