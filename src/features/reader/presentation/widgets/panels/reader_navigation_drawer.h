#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QVariantAnimation;
class ReaderNavigationTabs;

// The compact layout's contents drawer: a scrim over the reader and a panel
// sliding in from the left with the navigation tabs (drawer flag set). A tap
// on the scrim closes it.
class ReaderNavigationDrawer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 304;
    static constexpr int kSlideMs = 250;

    // Fills `parent`; starts closed.
    ReaderNavigationDrawer(ReaderNavigationTabs *tabs, QWidget *parent);

    void open();
    void close();
    bool isOpen() const { return _open; }
    ReaderNavigationTabs *tabs() const { return _tabs; }
    QWidget *panel() const { return _panel; }

signals:
    void opened();
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _animateTo(qreal target);
    void _place();

    ReaderNavigationTabs *_tabs;
    QWidget *_panel = nullptr;
    bool _open = false;
    qreal _fraction = 0.0;
    QPointer<QVariantAnimation> _animation;
};
