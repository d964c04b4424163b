#include "features/reader_chrome/reader_bottom_sheet_slide.h"

#include <QEasingCurve>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QWidget>
#include <QApplication>

#include <algorithm>

namespace {

const char *const kSlideInName = "ReaderBottomSheetSlideIn";
const char *const kSlideOutName = "ReaderBottomSheetSlideOut";
// The sheet's Escape shortcut, which lives on the host.
const char *const kEscapeProperty = "readerBottomSheetEscape";

QPropertyAnimation *runningSlide(QWidget *sheet, const char *name)
{
    auto *slide = sheet->findChild<QPropertyAnimation *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
    return slide && slide->state() == QAbstractAnimation::Running ? slide : nullptr;
}

// Keeps a sheet at the bottom of its host when the host is resized, and
// sized to its content when that changes: a sheet is no child of a layout,
// so rows it shows later (the horizontal-only rows after a switch of the
// writing mode) would otherwise be squeezed into the old height, over each
// other.
class ReaderBottomSheetPlacer : public QObject
{
public:
    ReaderBottomSheetPlacer(QWidget *host, QWidget *sheet) : QObject(sheet), _host(host), _sheet(sheet)
    {
        host->installEventFilter(this);
        sheet->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The sheet's LayoutRequest comes before its layout runs, so the
        // layout then fills the new size.
        if ((watched == _host && event->type() == QEvent::Resize) ||
            (watched == _sheet && event->type() == QEvent::LayoutRequest))
            _place();
        return false;
    }

private:
    void _place()
    {
        if (runningSlide(_sheet, kSlideOutName))
            return; // on its way out: it keeps its size
        const QRect target = ReaderBottomSheetSlide::geometryFor(_host, _sheet);
        if (QPropertyAnimation *slide = runningSlide(_sheet, kSlideInName)) {
            // Still sliding up: it ends at the new place.
            _sheet->resize(target.size());
            slide->setEndValue(target.topLeft());
            return;
        }
        if (_sheet->geometry() != target)
            _sheet->setGeometry(target);
    }

private:
    QWidget *_host;
    QWidget *_sheet;
};

// The modal sheet's barrier: dims the host and closes on a tap outside the
// sheet or on Escape.
class ReaderBottomSheetScrim : public QWidget
{
public:
    ReaderBottomSheetScrim(QWidget *host, std::function<void()> onClosed)
        : QWidget(host), _onClosed(std::move(onClosed))
    {
        setObjectName(QStringLiteral("ReaderBottomSheetScrim"));
        setFocusPolicy(Qt::StrongFocus);
        setGeometry(host->rect());
        host->installEventFilter(this);
    }

    void close()
    {
        if (_closing)
            return;
        _closing = true;
        auto onClosed = std::move(_onClosed);
        deleteLater();
        if (onClosed)
            onClosed();
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 0x8A)); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QWidget *sheet = findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        if (!sheet || !sheet->geometry().contains(event->position().toPoint()))
            close();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape)
            close();
        else
            QWidget::keyPressEvent(event);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }

private:
    std::function<void()> _onClosed;
    bool _closing = false;
};

} // namespace

QRect ReaderBottomSheetSlide::geometryFor(const QWidget *host, const QWidget *sheet)
{
    int width = std::max(0, std::min(host->width() - 2 * kMargin, kMaxSheetWidth));
    // A sheet narrower than its content would cut it off: the margins give
    // way first.
    width = std::max(width, std::min(sheet->minimumSizeHint().width(), host->width()));
    const int wanted = sheet->hasHeightForWidth() ? sheet->heightForWidth(width) : sheet->sizeHint().height();
    const int height = std::min(wanted > 0 ? wanted : sheet->sizeHint().height(),
                                std::max(0, host->height() - 2 * kMargin));
    return QRect((host->width() - width) / 2, host->height() - kMargin - height, width, height);
}

void ReaderBottomSheetSlide::slideIn(QWidget *host, QWidget *sheet)
{
    new ReaderBottomSheetPlacer(host, sheet);
    const QRect target = geometryFor(host, sheet);
    sheet->setGeometry(target.translated(0, target.height() + kMargin));
    sheet->show();
    sheet->raise();
    auto *slide = new QPropertyAnimation(sheet, "pos", sheet);
    slide->setObjectName(QLatin1String(kSlideInName));
    slide->setDuration(kSlideMs);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setStartValue(sheet->pos());
    slide->setEndValue(target.topLeft());
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void ReaderBottomSheetSlide::closeOnEscape(QWidget *host, QWidget *sheet, std::function<void()> onEscape)
{
    // On the host, not the sheet: a shortcut of the sheet fires only while
    // the sheet has the keyboard, which a click on its button never gives.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), host, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    escape->setObjectName(QStringLiteral("ReaderBottomSheetEscape"));
    QObject::connect(escape, &QShortcut::activated, sheet, [onEscape = std::move(onEscape)] {
        if (onEscape)
            onEscape();
    });
    QObject::connect(sheet, &QObject::destroyed, escape, &QObject::deleteLater);
    sheet->setProperty(kEscapeProperty, QVariant::fromValue<QObject *>(escape));
    QObject::connect(escape, &QObject::destroyed, sheet, [sheet] { sheet->setProperty(kEscapeProperty, QVariant()); });
    QWidget *focus = QApplication::focusWidget();
    if (focus && host->isAncestorOf(focus))
        return;
    sheet->setFocus(Qt::OtherFocusReason);
    // The keyboard goes back where it was once the sheet is gone.
    if (focus)
        QObject::connect(sheet, &QObject::destroyed, focus, [focus] { focus->setFocus(Qt::OtherFocusReason); });
}

void ReaderBottomSheetSlide::slideOut(QWidget *sheet)
{
    // Gone before the slide: a sheet opened meanwhile brings its own, and
    // two shortcuts for one key would leave Escape to neither.
    delete sheet->property(kEscapeProperty).value<QObject *>();
    sheet->setProperty(kEscapeProperty, QVariant());
    auto *slide = new QPropertyAnimation(sheet, "pos", sheet);
    slide->setObjectName(QLatin1String(kSlideOutName));
    slide->setDuration(kSlideMs);
    slide->setEasingCurve(QEasingCurve::InCubic);
    slide->setStartValue(sheet->pos());
    slide->setEndValue(QPoint(sheet->x(), sheet->y() + sheet->height() + kMargin));
    QObject::connect(slide, &QPropertyAnimation::finished, sheet, &QObject::deleteLater);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

QWidget *ReaderBottomSheetSlide::showModal(QWidget *host, QWidget *sheet, std::function<void()> onClosed)
{
    auto *scrim = new ReaderBottomSheetScrim(host, std::move(onClosed));
    sheet->setParent(scrim);
    scrim->show();
    scrim->raise();
    scrim->setFocus();
    slideIn(scrim, sheet);
    return scrim;
}

void ReaderBottomSheetSlide::closeModal(QWidget *scrim)
{
    if (auto *modal = dynamic_cast<ReaderBottomSheetScrim *>(scrim))
        modal->close();
}
