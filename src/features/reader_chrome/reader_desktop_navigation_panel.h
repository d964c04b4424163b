#pragma once

#include <functional>

#include <QWidget>

class HoverOpacityButton;
class ReaderNavigationTabs;

// The desktop layout's left panel: the navigation tabs at the width the
// reader gives, and a faint close tab along its right edge.
class ReaderDesktopNavigationPanel : public QWidget
{
    Q_OBJECT
public:
    ReaderDesktopNavigationPanel(ReaderNavigationTabs *tabs, int width, std::function<void()> onClose,
                                 QWidget *parent = nullptr);
    void setPanelWidth(int width);
    ReaderNavigationTabs *tabs() const { return _tabs; }
    HoverOpacityButton *closeToggle() const { return _toggle; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    ReaderNavigationTabs *_tabs;
    HoverOpacityButton *_toggle = nullptr;
};
