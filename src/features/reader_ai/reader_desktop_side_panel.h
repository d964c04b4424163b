#pragma once

#include <functional>

#include <QWidget>

class HoverOpacityButton;

// The desktop layout's right panel frame: the given content (the AI panel)
// and, in a strip beside it, a faint close tab along its left edge.
class ReaderDesktopSidePanel : public QWidget
{
    Q_OBJECT
public:
    ReaderDesktopSidePanel(QWidget *content, std::function<void()> onClose, QWidget *parent = nullptr);
    QWidget *content() const { return _content; }
    HoverOpacityButton *closeToggle() const { return _toggle; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_content;
    HoverOpacityButton *_toggle = nullptr;
};
