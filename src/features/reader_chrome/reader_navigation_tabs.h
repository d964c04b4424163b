#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedWidget;
class QTabBar;

// The contents and highlights tabs of the reader: a tab bar with an
// add-to-contents button, and the two panels below it. The contents panel
// learns whether it sits in the drawer through its "inDrawer" property (it
// chooses a bottom sheet or a popup menu for its entries by it).
class ReaderNavigationTabs : public QWidget
{
    Q_OBJECT
public:
    ReaderNavigationTabs(QWidget *contentsPanel, QWidget *highlightsPanel, bool inDrawer,
                         std::function<void()> onAddToContents, QWidget *parent = nullptr);

    bool isInDrawer() const { return _inDrawer; }
    QTabBar *tabBar() const { return _tabs; }
    int currentIndex() const;
    void setCurrentIndex(int index);
    QWidget *contentsPanel() const { return _contents; }
    QWidget *highlightsPanel() const { return _highlights; }

private:
    bool _inDrawer;
    QTabBar *_tabs = nullptr;
    QStackedWidget *_stack = nullptr;
    QPointer<QWidget> _contents;
    QPointer<QWidget> _highlights;
};
