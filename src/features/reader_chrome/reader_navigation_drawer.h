#pragma once

#include "shared/widgets/sliding_drawer.h"

class ReaderNavigationTabs;

// The compact layout's contents drawer: a scrim over the reader and a panel
// sliding in from the left with the navigation tabs (drawer flag set). A tap
// on the scrim closes it.
class ReaderNavigationDrawer : public SlidingDrawer
{
    Q_OBJECT
public:
    // Fills `parent`; starts closed.
    ReaderNavigationDrawer(ReaderNavigationTabs *tabs, QWidget *parent);

    void open() { slideOpen(); }
    ReaderNavigationTabs *tabs() const { return _tabs; }

private:
    ReaderNavigationTabs *_tabs;
};
