/*
 * Lends a caller's widget to the sliding panel and puts it back afterwards. open() notes the
 * widget's parent, its index in that parent's box layout and its visibility before reparenting it.
 * _giveBack() restores these once the drawer has fully closed, and also on destruction, so that
 * the borrowed widget is not deleted together with the panel.
 */
#include "features/book_library/presentation/widgets/library_drawer.h"

#include "core/theme/app_theme.h"

#include <QBoxLayout>

LibraryDrawer::LibraryDrawer(QWidget *parent)
    : SlidingDrawer([](const QWidget *panel) { return AppTheme::of(panel).colorScheme.surfaceContainerLow; },
                    QEasingCurve(QEasingCurve::InOutCubic), parent)
{
    setObjectName(QStringLiteral("LibraryDrawer"));
    panel()->setObjectName(QStringLiteral("libraryDrawerPanel"));
    // The safe area: clear of the window's edges.
    panel()->layout()->setContentsMargins(0, 8, 0, 8);
}

LibraryDrawer::~LibraryDrawer()
{
    _giveBack();
}

void LibraryDrawer::open(QWidget *content)
{
    if (isOpen() || !content)
        return;
    _giveBack();
    _content = content;
    _home = content->parentWidget();
    _homeVisible = content->isVisibleTo(_home);
    _homeIndex = -1;
    if (_home) {
        if (auto *box = qobject_cast<QBoxLayout *>(_home->layout()))
            _homeIndex = box->indexOf(content);
    }
    content->setParent(panel());
    panel()->layout()->addWidget(content);
    content->show();
    slideOpen();
}

void LibraryDrawer::closedFully()
{
    if (_giveBack())
        emit contentReturned();
}

// Puts the borrowed sidebar back where it was.
bool LibraryDrawer::_giveBack()
{
    QWidget *content = _content;
    _content = nullptr;
    if (!content)
        return false;
    panel()->layout()->removeWidget(content);
    // There is no parent to return to, so the content is deleted here, and the false answer keeps
    // contentReturned() from being sent.
    if (!_home) {
        content->deleteLater();
        return false;
    }
    content->setParent(_home);
    if (auto *box = qobject_cast<QBoxLayout *>(_home->layout()); box && _homeIndex >= 0)
        box->insertWidget(_homeIndex, content);
    content->setVisible(_homeVisible);
    return true;
}
