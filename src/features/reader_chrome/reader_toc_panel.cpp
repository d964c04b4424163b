/*
 * Shows a table of contents as one column of rows, built again from the items, the current path
 * and the set of opened keys when one of these changes. _rebuild first settles whether an entry
 * matches the path exactly, which the selection test needs, then _buildLevel adds the rows, and
 * after a change of path a scroll to the first selected row is queued. Rows report back through
 * closures: a tap opens a parent and passes its path on, and a menu choice ends in _act, which
 * copies the name or calls the matching callback. An empty list gives way to a message.
 */
#include "features/reader_chrome/reader_toc_panel.h"

#include "features/reader_chrome/reader_chrome_style.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "epub/reader_utils.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {


// One entry's tile: a tap acts, a right click or a held press opens the menu.
class TocRow : public QWidget
{
public:
    // onMenu is called without a check, so it must hold a function; onTap may be empty. The
    // single-shot timer turns a left press held for 500 ms into a menu request at the point of the
    // press.
    TocRow(bool selected, std::function<void()> onTap, std::function<void(QPoint)> onMenu, QWidget *parent)
        : QWidget(parent), _selected(selected), _onTap(std::move(onTap)), _onMenu(std::move(onMenu))
    {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(36);
        _hold.setSingleShot(true);
        _hold.setInterval(500);
        connect(&_hold, &QTimer::timeout, this, [this] {
            _held = true;
            _onMenu(mapToGlobal(_pressAt));
        });
    }
    bool isSelectedRow() const { return _selected; }

protected:
    // A left press only notes the point and starts the timer; the tap waits for the release, when
    // it is known whether the press was held. Clearing _held here also covers an earlier release
    // that went to the opened menu instead of this row.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::RightButton) {
            _onMenu(event->globalPosition().toPoint());
            return;
        }
        if (event->button() == Qt::LeftButton) {
            _pressAt = event->position().toPoint();
            _held = false;
            _hold.start();
        }
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        // A pointer that strays more than 8 pixels, across and down added together, no longer
        // counts as held: a move of (5, 4) gives 9 and stops the timer. Releasing inside the row
        // is still a tap.
        if (_hold.isActive() && (event->position().toPoint() - _pressAt).manhattanLength() > 8)
            _hold.stop();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Read before it is cleared, so that the release ending a held press does not also act as
        // a tap.
        const bool wasHeld = _held;
        _hold.stop();
        _held = false;
        if (event->button() == Qt::LeftButton && !wasHeld && rect().contains(event->position().toPoint()) && _onTap)
            _onTap();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The colours are looked up at each paint and not kept, so a repaint is enough to pick up
        // new ones. The selected tint takes precedence over the hover tint.
        const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
        if (_selected)
            painter.fillRect(rect(), SchemeColors::withOpacity(colors.scheme.primary, 0.12));
        else if (underMouse())
            painter.fillRect(rect(), SchemeColors::withOpacity(colors.scheme.onSurface, 0.05));
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    bool _selected;
    std::function<void()> _onTap;
    std::function<void(QPoint)> _onMenu;
    QTimer _hold;
    QPoint _pressAt;
    bool _held = false;
};

// The arrow of a parent: a chevron that turns half a turn when expanded (160 ms, linear).
class ExpandButton : public QAbstractButton
{
public:
    ExpandButton(bool expanded, QWidget *parent) : QAbstractButton(parent), _angle(expanded ? 180 : 0)
    {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        setToolTip(expanded ? QStringLiteral("Collapse children") : QStringLiteral("Expand children"));
    }
    void animateTo(bool expanded)
    {
        auto *animation = new QVariantAnimation(this);
        animation->setDuration(160);
        animation->setStartValue(_angle);
        animation->setEndValue(expanded ? 180.0 : 0.0);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _angle = v.toReal();
            update();
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The origin moves to the middle so that the rotation turns the chevron in place: at 0
        // degrees its tip points down, at 180 up.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(_angle);
        QPen pen(ReaderChromeStyle::of(this).scheme.onSurfaceVariant, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.drawPolyline(QPolygonF({QPointF(-5, -2.5), QPointF(0, 2.5), QPointF(5, -2.5)}));
    }

private:
    qreal _angle;
};

} // namespace

// The scroll area and the label must both exist before _rebuild, which uses them. Passing true
// treats the starting path as a change, so the first build also queues the scroll to the current
// entry.
ReaderTocPanel::ReaderTocPanel(QList<TocItem> items, std::optional<QString> currentPath, bool isInDrawer,
                               Callbacks callbacks, QWidget *parent)
    : QWidget(parent), _items(std::move(items)), _currentPath(std::move(currentPath)),
      _callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("ReaderTocPanel"));
    setProperty("inDrawer", isInDrawer);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("tocList"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(_scroll);
    _emptyLabel = new QLabel(this);
    _emptyLabel->setObjectName(QStringLiteral("tocEmptyMessage"));
    _emptyLabel->setAlignment(Qt::AlignCenter);
    _emptyLabel->setWordWrap(true);
    _emptyLabel->setContentsMargins(24, 24, 24, 24);
    _emptyLabel->hide();
    column->addWidget(_emptyLabel, 1);
    _rebuild(true);
}

// isVisibleTo asks whether the label would show if the panel did, so the answer holds even before
// the panel is on screen.
QString ReaderTocPanel::emptyText() const
{
    return _emptyLabel->isVisibleTo(this) ? _emptyLabel->text() : QString();
}

// The panel is made before it joins its window: the text and the colour are
// looked up again once it knows its language and theme.
void ReaderTocPanel::_updateEmptyMessage()
{
    const bool empty = _items.isEmpty();
    _scroll->setVisible(!empty);
    _emptyLabel->setVisible(empty);
    if (!empty)
        return;
    const AppLocalizations *texts = AppLocalizations::of(this);
    _emptyLabel->setText(texts ? texts->readerTocEmpty() : QStringLiteral("No table of contents"));
    // Only the label's palette is changed. Setting the panel's own would send a PaletteChange to
    // changeEvent, which calls this method again.
    QPalette palette = _emptyLabel->palette();
    palette.setColor(QPalette::WindowText, ReaderChromeStyle::of(this).scheme.onSurfaceVariant);
    _emptyLabel->setPalette(palette);
}

void ReaderTocPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Change events can arrive while the constructor is still running, before the label is made.
    if (_emptyLabel
        && (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange
            || event->type() == QEvent::PaletteChange))
        _updateEmptyMessage();
}

void ReaderTocPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _updateEmptyMessage();
}

bool ReaderTocPanel::isInDrawer() const
{
    return property("inDrawer").toBool();
}

// An equal list keeps the existing rows. A different one is rebuilt without a scroll to the
// selected row, unlike in setCurrentPath.
void ReaderTocPanel::setItems(const QList<TocItem> &items)
{
    if (items == _items)
        return;
    _items = items;
    _rebuild(false);
}

void ReaderTocPanel::setCurrentPath(const std::optional<QString> &path)
{
    if (path == _currentPath)
        return;
    _currentPath = path;
    // A new path can open other parents as well as move the selection, since isExpanded follows
    // isActive, so the rows are built anew and not just repainted.
    _rebuild(true);
}

// Searches the whole tree depth first, closed branches included. _currentPath must hold a value,
// as it is dereferenced unchecked; _rebuild tests it before calling.
bool ReaderTocPanel::_anyExact(const QList<TocItem> &items) const
{
    for (const TocItem &item : items)
        if (item.path == *_currentPath || _anyExact(item.children))
            return true;
    return false;
}

// An exact path wins. Only when no entry in the tree has one are the paths compared without their
// fragments, so that a position such as ch2.xhtml#p9 can still mark an entry for ch2.xhtml#p1.
// Several entries may then be selected at once. The answer rests on _hasExactPath, so that must be
// up to date before rows are built.
bool ReaderTocPanel::isSelected(const TocItem &item) const
{
    if (!_currentPath)
        return false;
    if (item.path == *_currentPath)
        return true;
    return !_hasExactPath && pathWithoutFragment(item.path) == pathWithoutFragment(*_currentPath);
}

bool ReaderTocPanel::isActive(const TocItem &item) const
{
    if (isSelected(item))
        return true;
    for (const TocItem &child : item.children)
        if (isActive(child))
            return true;
    return false;
}

// The entries leading to a selected one are open whatever _expandedKeys holds; the set decides for
// the rest.
bool ReaderTocPanel::isExpanded(const TocItem &item) const
{
    return isActive(item) || _expandedKeys.contains(keyOf(item));
}

// The open state is kept by key and not in the row, because _rebuild deletes the rows.
void ReaderTocPanel::toggleExpanded(const TocItem &item)
{
    const QString key = keyOf(item);
    if (_expandedKeys.contains(key))
        _expandedKeys.remove(key);
    else
        _expandedKeys.insert(key);
    _rebuild(false);
}

void ReaderTocPanel::_rebuild(bool currentChanged)
{
    _hasExactPath = _currentPath && _anyExact(_items);
    const int scrollValue = _scroll->verticalScrollBar()->value();
    // These point into the old content, so they are emptied before it is deleted and before
    // _buildLevel fills them with the new rows.
    _rows.clear();
    _expandButtons.clear();
    _rowOrder.clear();
    _firstSelectedRow.clear();
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    _buildLevel(_items, kIndentStep, layout, content);
    layout->addStretch(1);
    // takeWidget hands the old content to the caller, so it has to be deleted here; setWidget then
    // gives the new content to the scroll area.
    delete _scroll->takeWidget();
    _scroll->setWidget(content);
    _updateEmptyMessage();
    _scroll->verticalScrollBar()->setValue(scrollValue);
    // The scroll waits for the event loop, and _scrollPending lets several path changes in one
    // turn share a single scroll, which goes to the row that is selected by then.
    if (currentChanged && _firstSelectedRow && !_scrollPending) {
        _scrollPending = true;
        QPointer<ReaderTocPanel> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) {
                self->_scrollPending = false;
                self->_scrollToSelected();
            }
        });
    }
}

// Adds one row per item and, right below an open parent, the rows of its children, all into the
// same layout. Only the left margin shows the depth: kIndentStep at the top, twice that for
// children, three times for theirs. Children of a closed parent get no row.
void ReaderTocPanel::_buildLevel(const QList<TocItem> &items, int indent, QVBoxLayout *layout, QWidget *parent)
{
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    for (const TocItem &item : items) {
        const bool selected = isSelected(item);
        const bool parentEntry = !item.children.isEmpty();
        const bool expanded = parentEntry && isExpanded(item);
        QPointer<ReaderTocPanel> self(this);
        // The closures keep their own copy, since setItems can replace _items while the row's menu
        // is still open.
        const TocItem copy = item;
        // A tap opens a closed parent but does not close an open one; that is left to the arrow.
        // The key is stored at once and the rows follow later, as rebuilding here would delete the
        // row whose mouse handler is still running.
        auto onTap = [self, copy, parentEntry] {
            if (!self)
                return;
            if (parentEntry && !self->isExpanded(copy)) {
                self->_expandedKeys.insert(keyOf(copy));
                // The tap's own jump follows; the rebuild waits for its turn.
                QTimer::singleShot(0, self, [self] {
                    if (self)
                        self->_rebuild(false);
                });
            }
            if (self->_callbacks.onItemTap)
                self->_callbacks.onItemTap(copy.path);
        };
        auto onMenu = [self, copy](QPoint global) {
            if (self)
                self->_showTocItemMenu(copy, global);
        };
        auto *row = new TocRow(selected, onTap, onMenu, parent);
        row->setObjectName(QStringLiteral("tocRow"));
        row->setProperty("tocKey", keyOf(item));
        row->setProperty("tocPath", item.path);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(indent, 0, parentEntry ? 8 : 16, 0);
        auto *title = new QLabel(item.title, row);
        title->setObjectName(QStringLiteral("tocTitle"));
        title->setWordWrap(true);
        QFont font = title->font();
        font.setPixelSize(14);
        font.setWeight(selected ? QFont::Bold : QFont::Normal);
        title->setFont(font);
        // A selected entry without children keeps the default text colour; bold type and the row's
        // tint mark it.
        if (selected && parentEntry) {
            QPalette p = title->palette();
            p.setColor(QPalette::WindowText, colors.scheme.primary);
            title->setPalette(p);
        }
        // The label lets the mouse through, so a press on the text starts the row's own tap and
        // hold.
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowLayout->addWidget(title, 1);
        if (parentEntry) {
            auto *button = new ExpandButton(expanded, row);
            button->setObjectName(QStringLiteral("tocExpandButton"));
            connect(button, &QAbstractButton::clicked, this, [self, copy, button] {
                if (!self)
                    return;
                const bool before = self->isExpanded(copy);
                self->toggleExpanded(copy);
                Q_UNUSED(before);
                Q_UNUSED(button);
            });
            rowLayout->addWidget(button);
            _expandButtons.insert(keyOf(item), button);
        }
        layout->addWidget(row);
        _rows.insert(keyOf(item), row);
        _rowOrder << row;
        // Rows are added from top to bottom, so when several entries are selected this keeps the
        // topmost as the target of the scroll.
        if (selected && !_firstSelectedRow)
            _firstSelectedRow = row;
        if (expanded)
            _buildLevel(item.children, indent + kIndentStep, layout, parent);
    }
}

void ReaderTocPanel::_scrollToSelected()
{
    if (!_firstSelectedRow || !_scroll->widget())
        return;
    // New rows may not have been laid out yet; without this, geometry() below could give a stale
    // place.
    _scroll->widget()->layout()->activate();
    QScrollBar *bar = _scroll->verticalScrollBar();
    const QRect box = _firstSelectedRow->geometry();
    // Puts the row's centre in the middle of the view where the range allows it: in a view 600
    // high, a centre at 900 gives 600, while one at 100 gives -200 and is clamped to the minimum.
    const int target =
        std::clamp(box.center().y() - _scroll->viewport()->height() / 2, bar->minimum(), bar->maximum());
    // A scroll still running would go on writing its own values to the same bar and pull against
    // the new one.
    if (_scrollAnimation)
        _scrollAnimation->stop();
    if (target == bar->value())
        return;
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kScrollMs);
    animation->setEasingCurve(ReaderChromeStyle::easeInOutCubic());
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    connect(animation, &QVariantAnimation::valueChanged, bar, [bar](const QVariant &v) { bar->setValue(v.toInt()); });
    _scrollAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The conditions and their order must stay the same as for the list in _showTocItemMenu, which is
// built separately.
QStringList ReaderTocPanel::menuEntriesFor(const TocItem &item) const
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    QStringList entries{QStringLiteral("Copy Name")};
    if (_callbacks.onTalkToChapter && !isInDrawer())
        entries << (texts ? texts->talkToChapter() : QStringLiteral("Talk to Chapter"));
    if (_callbacks.onManageResources)
        entries << QStringLiteral("Resource Management");
    if (item.isUserCreated)
        entries << QStringLiteral("Delete");
    return entries;
}

void ReaderTocPanel::_copyName(const TocItem &item)
{
    QApplication::clipboard()->setText(item.title);
    CopyableSnackBar::show(this, QStringLiteral("Copied \"") + item.title + QStringLiteral("\" to clipboard"),
                           std::nullopt, false);
}

// Chooses by the fixed value and not by the shown text, which may be translated. An action whose
// callback is not set does nothing.
void ReaderTocPanel::_act(const QString &value, const TocItem &item)
{
    if (value == QLatin1String("copy"))
        _copyName(item);
    else if (value == QLatin1String("talk_to_chapter") && _callbacks.onTalkToChapter)
        _callbacks.onTalkToChapter(item);
    else if (value == QLatin1String("manage_resources") && _callbacks.onManageResources)
        _callbacks.onManageResources(item);
    else if (value == QLatin1String("delete_custom") && _callbacks.onDeleteCustomItem)
        _callbacks.onDeleteCustomItem(item);
}

// Returns the widget it opened: a menu at globalPos or, in the drawer, a sheet along the bottom of
// the window, which ignores globalPos. The menu deletes itself on closing, the sheet once a tile
// is clicked.
QWidget *ReaderTocPanel::_showTocItemMenu(const TocItem &item, const QPoint &globalPos)
{
    QPointer<ReaderTocPanel> self(this);
    const AppLocalizations *texts = AppLocalizations::of(this);
    QStyle *st = style();
    struct Entry
    {
        QString value;
        QString text;
        QIcon icon;
    };
    QList<Entry> entries{{QStringLiteral("copy"), QStringLiteral("Copy Name"), st->standardIcon(QStyle::SP_FileIcon)}};
    if (!isInDrawer() && _callbacks.onTalkToChapter)
        entries.append({QStringLiteral("talk_to_chapter"),
                        texts ? texts->talkToChapter() : QStringLiteral("Talk to Chapter"),
                        st->standardIcon(QStyle::SP_MessageBoxInformation)});
    if (_callbacks.onManageResources)
        entries.append({QStringLiteral("manage_resources"), QStringLiteral("Resource Management"),
                        st->standardIcon(QStyle::SP_DirIcon)});
    if (item.isUserCreated)
        entries.append({QStringLiteral("delete_custom"), QStringLiteral("Delete"), st->standardIcon(QStyle::SP_TrashIcon)});

    if (!isInDrawer()) {
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("tocItemMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const Entry &entry : entries) {
            QAction *action = menu->addAction(entry.icon, entry.text);
            action->setData(entry.value);
            const QString value = entry.value;
            connect(action, &QAction::triggered, this, [self, value, item] {
                if (self)
                    self->_act(value, item);
            });
        }
        menu->popup(globalPos);
        return menu;
    }

    // The drawer: a bottom sheet over the window with the title and tiles.
    QWidget *host = window();
    auto *sheet = new QFrame(host);
    sheet->setObjectName(QStringLiteral("tocItemSheet"));
    sheet->setAutoFillBackground(true);
    ReaderChromeStyle::applyThemePalette(sheet);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 8);
    auto *title = new QLabel(item.title, sheet);
    title->setWordWrap(true);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setContentsMargins(16, 16, 16, 16);
    // Room for two lines of the title plus its upper and lower margins of 16 each: a line spacing
    // of 18 gives 68.
    title->setMaximumHeight(QFontMetrics(bold).lineSpacing() * 2 + 32);
    column->addWidget(title);
    auto *divider = new QFrame(sheet);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    for (const Entry &entry : entries) {
        auto *tile = new QPushButton(entry.icon, entry.text, sheet);
        tile->setFlat(true);
        tile->setObjectName(QStringLiteral("tocSheetTile"));
        tile->setProperty("menuValue", entry.value);
        tile->setStyleSheet(QStringLiteral("text-align: left; padding: 10px 16px;"));
        const QString value = entry.value;
        QPointer<QWidget> sheetGuard(sheet);
        connect(tile, &QPushButton::clicked, this, [self, value, item, sheetGuard] {
            // The sheet is hidden before the action runs, and deleteLater keeps it alive until the
            // click handler of its own tile has returned.
            if (sheetGuard) {
                sheetGuard->hide();
                sheetGuard->deleteLater();
            }
            if (self)
                self->_act(value, item);
        });
        column->addWidget(tile);
    }
    sheet->adjustSize();
    const int height = sheet->sizeHint().height();
    // Spans the window's width and ends at its lower edge: in a window 800 high, a sheet of 220
    // starts at y 580. The window's layout does not manage it, so it is placed by hand and raised
    // above its siblings.
    sheet->setGeometry(0, host->height() - height, host->width(), height);
    sheet->show();
    sheet->raise();
    return sheet;
}
