/*
 * Slides a panel of tabs in over a dimmed parent. Opening and closing share one fraction between 0
 * and 1, which an animation moves and from which the panel's x and the dimming are worked out. The
 * open flag flips at once, while the widget hides only after a closing slide has run to its end.
 */
#include "features/reader/presentation/widgets/panels/reader_navigation_drawer.h"

#include "features/reader/presentation/widgets/controls/reader_chrome_style.h"
#include "features/reader/presentation/widgets/panels/reader_navigation_tabs.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

class DrawerPanel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), ReaderChromeStyle::of(this).surfaceContainerLow);
    }
    // Accepting the press keeps it from reaching the drawer beneath, where any press closes.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
};

} // namespace

ReaderNavigationDrawer::ReaderNavigationDrawer(ReaderNavigationTabs *tabs, QWidget *parent)
    : QWidget(parent), _tabs(tabs)
{
    setObjectName(QStringLiteral("ReaderNavigationDrawer"));
    _panel = new DrawerPanel(this);
    auto *layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs->setParent(_panel);
    layout->addWidget(tabs);
    if (parent)
        parent->installEventFilter(this);
    _place();
    hide();
}

void ReaderNavigationDrawer::open()
{
    if (_open)
        return;
    _open = true;
    show();
    raise();
    _animateTo(1.0);
    emit opened();
}

void ReaderNavigationDrawer::close()
{
    if (!_open)
        return;
    _open = false;
    _animateTo(0.0);
    emit closed();
}

void ReaderNavigationDrawer::_animateTo(qreal target)
{
    // The new slide starts from the current fraction, so closing halfway through an opening turns
    // back without a jump.
    if (_animation)
        _animation->stop();
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kSlideMs);
    animation->setStartValue(_fraction);
    animation->setEndValue(target);
    animation->setEasingCurve(ReaderChromeStyle::easeInOutCubic());
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _fraction = value.toReal();
        _place();
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, [this] {
        if (!_open)
            hide();
    });
    _animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ReaderNavigationDrawer::_place()
{
    if (QWidget *p = parentWidget())
        setGeometry(p->rect());
    // Leaves 56 pixels of scrim in a narrow parent: 320 wide gives a panel of 264, while 400 would
    // give 344 and is capped at 304.
    const int width = std::min(kMaxWidth, std::max(0, this->width() - 56));
    // At fraction 0.5 a 304 wide panel sits at x = -152.
    _panel->setGeometry(int(std::round(-width + width * _fraction)), 0, width, height());
}

void ReaderNavigationDrawer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, int(0.54 * 255 * _fraction)));
}

void ReaderNavigationDrawer::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    close();
}

bool ReaderNavigationDrawer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    return QWidget::eventFilter(watched, event);
}
