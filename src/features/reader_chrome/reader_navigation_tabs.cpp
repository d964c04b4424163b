/*
 * Builds a header row with the tab bar and the add button above a stack of two panels. The tab bar
 * holds the current index and its currentChanged signal turns the stack's page, so a click and
 * setCurrentIndex take the same path. Tabs and pages must be added in the same order: contents at
 * 0, highlights at 1.
 */
#include "features/reader_chrome/reader_navigation_tabs.h"

#include "features/reader_chrome/chrome_icon_button.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

ReaderNavigationTabs::ReaderNavigationTabs(QWidget *contentsPanel, QWidget *highlightsPanel, bool inDrawer,
                                           std::function<void()> onAddToContents, QWidget *parent)
    : QWidget(parent), _inDrawer(inDrawer), _contents(contentsPanel), _highlights(highlightsPanel)
{
    setObjectName(QStringLiteral("ReaderNavigationTabs"));
    const AppLocalizations *texts = AppLocalizations::of(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 4, 0);
    _tabs = new QTabBar(this);
    _tabs->setExpanding(true);
    _tabs->setDrawBase(true);
    // The English texts are used when no localizations are found for the parent.
    _tabs->addTab(texts ? texts->readerTocTab() : QStringLiteral("ToC"));
    _tabs->addTab(texts ? texts->readerHighlightsTab() : QStringLiteral("Highlights"));
    header->addWidget(_tabs, 1);
    auto *add = new ChromeIconButton(ReaderChromeStyle::Icon::AddToContents, QStringLiteral("Add to Table of Contents"),
                                     20, this);
    add->setObjectName(QStringLiteral("addToContentsButton"));
    connect(add, &QAbstractButton::clicked, this, [onAddToContents] {
        if (onAddToContents)
            onAddToContents();
    });
    header->addWidget(add);
    column->addLayout(header);
    _stack = new QStackedWidget(this);
    // An empty widget stands in for a null panel, so the highlights stay at index 1 even without
    // contents. The stack takes ownership of the panels.
    for (QWidget *panel : {contentsPanel, highlightsPanel})
        _stack->addWidget(panel ? panel : new QWidget);
    if (contentsPanel)
        contentsPanel->setProperty("inDrawer", inDrawer);
    column->addWidget(_stack, 1);
    // Connecting this late misses no change: the first tab and the first page added became current
    // by themselves, so both start at 0.
    connect(_tabs, &QTabBar::currentChanged, _stack, &QStackedWidget::setCurrentIndex);
}

int ReaderNavigationTabs::currentIndex() const
{
    return _tabs->currentIndex();
}

void ReaderNavigationTabs::setCurrentIndex(int index)
{
    _tabs->setCurrentIndex(index);
}
