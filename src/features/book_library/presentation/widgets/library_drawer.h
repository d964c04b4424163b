#pragma once

#include "shared/widgets/sliding_drawer.h"

#include <QPointer>

// The compact library's side drawer: a scrim over the screen and a panel
// sliding in from the left that holds a tab's sidebar. The sidebar is
// borrowed: open() moves it into the panel, and it goes back to the place it
// came from (its layout and position there) when the drawer has closed, so
// the filters it shows are the same ones the wide layout shows. A tap on the
// scrim closes the drawer.
class LibraryDrawer : public SlidingDrawer
{
    Q_OBJECT
public:
    // Fills `parent`; starts closed.
    explicit LibraryDrawer(QWidget *parent);
    ~LibraryDrawer() override;

    void open(QWidget *content);
    QWidget *content() const { return _content; }

signals:
    // After a closed drawer has put its content back.
    void contentReturned();

protected:
    void closedFully() override;

private:
    // Answers whether there was content to put back.
    bool _giveBack();

    QPointer<QWidget> _content;
    // Where the borrowed sidebar came from.
    QPointer<QWidget> _home;
    int _homeIndex = -1;
    bool _homeVisible = false;
};
