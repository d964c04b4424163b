#include "features/book_library/presentation/widgets/library_drawer.h"

#include "core/theme/app_theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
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
        QPainter(this).fillRect(rect(), AppTheme::of(this).colorScheme.surfaceContainerLow);
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
};

} // namespace

LibraryDrawer::LibraryDrawer(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("LibraryDrawer"));
    _panel = new DrawerPanel(this);
    _panel->setObjectName(QStringLiteral("libraryDrawerPanel"));
    auto *layout = new QVBoxLayout(_panel);
    // The safe area: clear of the window's edges.
    layout->setContentsMargins(0, 8, 0, 8);
    if (parent)
        parent->installEventFilter(this);
    _place();
    hide();
}

LibraryDrawer::~LibraryDrawer()
{
    _giveBack();
}

void LibraryDrawer::open(QWidget *content)
{
    if (_open || !content)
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
    content->setParent(_panel);
    _panel->layout()->addWidget(content);
    content->show();
    _open = true;
    show();
    raise();
    _animateTo(1.0);
    emit opened();
}

void LibraryDrawer::close()
{
    if (!_open)
        return;
    _open = false;
    _animateTo(0.0);
    emit closed();
}

// Puts the borrowed sidebar back where it was.
void LibraryDrawer::_giveBack()
{
    QWidget *content = _content;
    _content = nullptr;
    if (!content)
        return;
    _panel->layout()->removeWidget(content);
    if (!_home) {
        content->deleteLater();
        return;
    }
    content->setParent(_home);
    if (auto *box = qobject_cast<QBoxLayout *>(_home->layout()); box && _homeIndex >= 0)
        box->insertWidget(_homeIndex, content);
    content->setVisible(_homeVisible);
}

void LibraryDrawer::_animateTo(qreal target)
{
    if (_animation)
        _animation->stop();
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kSlideMs);
    animation->setStartValue(_fraction);
    animation->setEndValue(target);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _fraction = value.toReal();
        _place();
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, [this] {
        _fraction = _open ? 1.0 : 0.0;
        _place();
        if (!_open) {
            hide();
            _giveBack();
        }
    });
    _animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void LibraryDrawer::_place()
{
    if (QWidget *p = parentWidget())
        setGeometry(p->rect());
    const int width = std::min(kMaxWidth, std::max(0, this->width() - 56));
    _panel->setGeometry(int(std::round(-width + width * _fraction)), 0, width, height());
}

void LibraryDrawer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, int(0.54 * 255 * _fraction)));
}

void LibraryDrawer::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    close();
}

bool LibraryDrawer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    return QWidget::eventFilter(watched, event);
}
