#pragma once

#include <QPointer>
#include <QWidget>

class QBoxLayout;
class QVariantAnimation;

// The compact library's side drawer: a scrim over the screen and a panel
// sliding in from the left that holds a tab's sidebar. The sidebar is
// borrowed: open() moves it into the panel, and it goes back to the place it
// came from (its layout and position there) when the drawer has closed, so
// the filters it shows are the same ones the wide layout shows. A tap on the
// scrim closes the drawer.
class LibraryDrawer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 304;
    static constexpr int kSlideMs = 250;

    // Fills `parent`; starts closed.
    explicit LibraryDrawer(QWidget *parent);
    ~LibraryDrawer() override;

    void open(QWidget *content);
    void close();
    bool isOpen() const { return _open; }
    QWidget *content() const { return _content; }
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
    void _giveBack();

    QWidget *_panel = nullptr;
    QPointer<QWidget> _content;
    // Where the borrowed sidebar came from.
    QPointer<QWidget> _home;
    int _homeIndex = -1;
    bool _homeVisible = false;
    bool _open = false;
    qreal _fraction = 0.0;
    QPointer<QVariantAnimation> _animation;
};
