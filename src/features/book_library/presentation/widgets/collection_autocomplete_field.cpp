/*
 * A line edit that offers matching collection names in a list floating below it. Gaining focus
 * installs an application-wide event filter and shows the list, typing narrows it, and losing
 * focus hides it and removes the filter. Picking a name or pressing Return runs the action
 * callback. The list is created on first need as a child of the window, then hidden and reused, so
 * its visibility, not its existence, tells whether suggestions are on offer.
 */
#include "features/book_library/presentation/widgets/collection_autocomplete_field.h"

#include "core/theme/themed_style.h"

#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollBar>

CollectionAutocompleteField::CollectionAutocompleteField(QStringList collections, QString hint,
                                                         std::function<void()> onAction, QWidget *parent)
    : QLineEdit(parent)
    , _collections(std::move(collections))
    , _onAction(std::move(onAction))
{
    setObjectName(QStringLiteral("collectionAutocompleteField"));
    setPlaceholderText(hint);
    // textEdited fires for the user's edits but not for setText(), so filling in a picked name
    // does not open the list again.
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (!hasFocus())
            return;
        _typed = true;
        _rebuildList();
    });
    // Return submits the text as typed; it takes no suggestion from the list and leaves the focus
    // in the field.
    connect(this, &QLineEdit::returnPressed, this, [this] {
        _closeList();
        if (_onAction)
            _onAction();
    });
}

CollectionAutocompleteField::~CollectionAutocompleteField()
{
    qApp->removeEventFilter(this);
    // The list belongs to the window rather than to this field, so it would outlive the field if
    // not deleted here.
    if (_list)
        delete _list;
}

void CollectionAutocompleteField::setCollections(const QStringList &collections)
{
    _collections = collections;
    if (isListShown())
        _rebuildList();
}

QStringList CollectionAutocompleteField::suggestions() const
{
    QStringList names;
    // Hiding the list keeps its old rows, so they must not be reported once it is closed.
    if (!isListShown())
        return names;
    for (int row = 0; row < _list->count(); ++row)
        names << _list->item(row)->text();
    return names;
}

bool CollectionAutocompleteField::isListShown() const
{
    return _list && _list->isVisible();
}

void CollectionAutocompleteField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // Until the first edit the present text does not filter: focusing a field that holds "Sci"
    // offers every collection, and typing on to "Scie" narrows the list.
    _typed = false;
    qApp->installEventFilter(this);
    _rebuildList();
}

void CollectionAutocompleteField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    qApp->removeEventFilter(this);
    _closeList();
}

// A press outside the field and its list ends the input (the tap group of
// both).
bool CollectionAutocompleteField::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees events of the whole application, so it looks only at presses delivered to
    // widgets. Positions are compared in global coordinates because the watched widget may be any
    // of them, such as the list's viewport. Clearing the focus closes the list through
    // focusOutEvent(), and the press itself still goes on to its target.
    if (event->type() == QEvent::MouseButtonPress && hasFocus() && watched->isWidgetType()) {
        const QPoint global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        const bool onField = rect().contains(mapFromGlobal(global));
        const bool onList = isListShown() && _list->rect().contains(_list->mapFromGlobal(global));
        if (!onField && !onList)
            clearFocus();
    }
    return QLineEdit::eventFilter(watched, event);
}

void CollectionAutocompleteField::_rebuildList()
{
    const QString query = _typed ? text().trimmed() : QString();
    QStringList matches;
    for (const QString &name : std::as_const(_collections)) {
        if (name.contains(query, Qt::CaseInsensitive))
            matches << name;
    }
    if (matches.isEmpty()) {
        _closeList();
        return;
    }
    if (!_list) {
        _list = new QListWidget(window());
        _list->setObjectName(QStringLiteral("collectionSuggestions"));
        // If a press on the list took the focus, focusOutEvent() would hide the list before the
        // click was complete, and itemClicked would not arrive.
        _list->setFocusPolicy(Qt::NoFocus);
        _list->viewport()->setFocusPolicy(Qt::NoFocus);
        _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _list->setUniformItemSizes(true);
        connect(_list, &QListWidget::itemClicked, this, &CollectionAutocompleteField::_onItemClicked);
        ThemedStyle::set(_list, QStringLiteral("QListWidget { background: {surfaceContainerLow}; color: {onSurface};"
                                               " border: 1px solid {outlineVariant}; border-radius: 8px; outline: none; }"
                                               "QListWidget::item { padding: 10px 12px; border: none; }"
                                               "QListWidget::item:hover { background: {surfaceContainerHighest}; }"));
    }
    _list->clear();
    _list->addItems(matches);
    // Placing comes after the rows are added, since the height is worked out from their number and
    // size hint.
    _placeList();
    _list->show();
    _list->raise();
}

void CollectionAutocompleteField::_placeList()
{
    if (!_list || !_list->parentWidget())
        return;
    const QPoint origin = mapTo(_list->parentWidget(), QPoint(0, height() + kListGap));
    // The size hint is -1 without rows, hence the floor of 1. With rows of 40 and a frame of 1,
    // three names need 3 * 40 + 2 = 122, cut to kListMaxHeight if that is smaller.
    const int rowHeight = std::max(1, _list->sizeHintForRow(0));
    const int height = std::min(kListMaxHeight, rowHeight * _list->count() + 2 * _list->frameWidth());
    _list->setGeometry(origin.x(), origin.y(), width(), height);
}

void CollectionAutocompleteField::_closeList()
{
    if (_list)
        _list->hide();
}

void CollectionAutocompleteField::pickSuggestion(int row)
{
    if (!isListShown() || row < 0 || row >= _list->count())
        return;
    _onItemClicked(_list->item(row));
}

void CollectionAutocompleteField::_onItemClicked(QListWidgetItem *item)
{
    if (!item)
        return;
    // The name is copied before anything changes the list. The action runs last, when the text is
    // set, the list hidden and the focus given up.
    const QString picked = item->text();
    setText(picked);
    setCursorPosition(int(picked.size()));
    _closeList();
    clearFocus();
    if (_onAction)
        _onAction();
}
