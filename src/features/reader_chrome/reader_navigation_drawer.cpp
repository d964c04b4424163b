/*
 * Moves the navigation tabs into the sliding drawer's panel and gives the base class its panel
 * colour and easing.
 */
#include "features/reader_chrome/reader_navigation_drawer.h"

#include "features/reader_chrome/reader_chrome_style.h"
#include "features/reader_chrome/reader_navigation_tabs.h"

#include <QLayout>

ReaderNavigationDrawer::ReaderNavigationDrawer(ReaderNavigationTabs *tabs, QWidget *parent)
    : SlidingDrawer([](const QWidget *panel) { return ReaderChromeStyle::of(panel).surfaceContainerLow; },
                    ReaderChromeStyle::easeInOutCubic(), parent),
      _tabs(tabs)
{
    setObjectName(QStringLiteral("ReaderNavigationDrawer"));
    // tabs must not be null; the panel becomes its parent and so its owner.
    tabs->setParent(panel());
    panel()->layout()->addWidget(tabs);
}
