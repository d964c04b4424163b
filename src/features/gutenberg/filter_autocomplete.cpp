/*
 * Narrows a combo box's suggestions as the user types and hands the chosen text to a callback. The
 * options are held twice: in a string list model, which the completer reads through a filtering
 * proxy, and in the box's own item list, which the open button shows. Typing only changes the
 * proxy's filter. Each way of choosing (completer, list row, Return, clear button) ends in
 * _choose, which lifts the filter and calls the apply callback. The value in force stays with the
 * owner and is read back through the current callback when the field loses focus or showCurrent
 * runs.
 */
#include "features/gutenberg/filter_autocomplete.h"

#include "core/theme/themed_style.h"
#include "shared/widgets/material_glyphs.h"

#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QIcon>
#include <QPalette>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QStringListModel>

namespace {

// Keeps "All" (row 0) and the options whose value or label contains the
// typed text; the completer shows the rows unfiltered.
class FilterAutocompleteProxy : public QSortFilterProxyModel
{
public:
    FilterAutocompleteProxy(FilterAutocomplete::LabelOf labelOf, QObject *parent)
        : QSortFilterProxyModel(parent)
        , _labelOf(std::move(labelOf))
    {
    }

    // Storing the text alone would leave the old rows in place; invalidateFilter makes the proxy
    // ask filterAcceptsRow again. An empty text brings every option back.
    void setTyped(const QString &typed)
    {
        _typed = typed;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        // The row is the source model's, where setOptions puts "All" first, so that row stays
        // whatever is typed.
        if (row == 0)
            return true;
        const QString value = sourceModel()->index(row, 0, parent).data().toString();
        return FilterAutocomplete::matches(value, _labelOf ? _labelOf(value) : value, _typed);
    }

private:
    FilterAutocomplete::LabelOf _labelOf;
    QString _typed;
};

} // namespace

// The box must already have its object name, as the names of both actions are built from it:
// "gutenbergCategory" gives "gutenbergCategoryClear". The box is also the parent, so it deletes
// this object.
FilterAutocomplete::FilterAutocomplete(QComboBox *box, LabelOf labelOf, Apply apply, Current current)
    : QObject(box)
    , _box(box)
    , _labelOf(std::move(labelOf))
    , _apply(std::move(apply))
    , _current(std::move(current))
{
    // A combo box has a line edit only while it is editable, so this comes before the completer is
    // set and lineEdit() is used.
    box->setEditable(true);
    // Return on a free text would otherwise add that text to the box as a new item.
    box->setInsertPolicy(QComboBox::NoInsert);
    _model = new QStringListModel(this);
    auto *proxy = new FilterAutocompleteProxy(_labelOf, this);
    proxy->setSourceModel(_model);
    _filter = proxy;
    _completer = new QCompleter(this);
    _completer->setModel(_filter);
    // The completer's own matching would compare the typed text with the option's value alone,
    // dropping "All" and the options found by their label. Here it shows whatever rows the proxy
    // leaves.
    _completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    _completer->setCaseSensitivity(Qt::CaseInsensitive);
    box->setCompleter(_completer);
    // Gives both lists their "All" row. It runs before textChanged is connected below, because
    // _updateClear needs the _clear action, which does not exist yet.
    setOptions({});

    QLineEdit *edit = box->lineEdit();
    edit->installEventFilter(this);
    _clear = new QAction(QStringLiteral("Clear"), this);
    _clear->setObjectName(box->objectName() + QStringLiteral("Clear"));
    _clear->setToolTip(QStringLiteral("Clear"));
    _open = new QAction(QStringLiteral("Open"), this);
    _open->setObjectName(box->objectName() + QStringLiteral("Open"));
    _open->setToolTip(QStringLiteral("Open"));
    _updateIcons();
    // The first trailing action is the outermost: Open at the end, where a
    // drop-down's arrow is, Clear before it.
    edit->addAction(_open, QLineEdit::TrailingPosition);
    edit->addAction(_clear, QLineEdit::TrailingPosition);
    // Open is the field's drop-down button: the combo box's own arrow
    // beside it would be a second one. The style's frame keeps a button
    // panel (and its separator) for the arrow whatever the rules say of the
    // arrow alone, so the box is framed by the rules, as a search field
    // (the sidebar's is 25 high with a one-pixel frame), without room for it.
    // Roles, not palette(): the window's theme may change after the box is
    // made (a palette() colour is taken once).
    ThemedStyle::set(box, QStringLiteral("QComboBox { border: 1px solid {outlineVariant}; border-radius: 2px;"
                                         " background: {canvas}; padding: 2px 0px 2px 1px; }"
                                         " QComboBox:focus { border-color: {primary}; }"
                                         " QComboBox::drop-down { width: 0px; border: none; }"
                                         " QComboBox::down-arrow { image: none; }"));
    connect(_clear, &QAction::triggered, this, [this] {
        if (_box)
            _box->setEditText(QString());
        _choose(QString());
    });
    connect(_open, &QAction::triggered, this, [this] {
        if (_box)
            _box->showPopup();
    });
    // textEdited comes from the user's typing, not from setEditText, so showing a value by code
    // does not narrow the suggestions.
    connect(edit, &QLineEdit::textEdited, this, [proxy, this](const QString &text) {
        proxy->setTyped(text);
        _updateClear();
    });
    // Text set by code must show or hide the clear button too. The signal blockers used in this
    // class silence the box, not its line edit, so this still arrives.
    connect(edit, &QLineEdit::textChanged, this, [this] { _updateClear(); });
    connect(_completer, qOverload<const QString &>(&QCompleter::activated), this,
            [this](const QString &text) { _choose(text); });
    // activated is sent for the user's choice only, not when code changes the index. Row 0 is
    // "All" and is passed on as an empty value.
    connect(box, &QComboBox::activated, this, [this](int index) {
        if (_box)
            _choose(index == 0 ? QString() : _box->itemText(index));
    });
    // Return applies the text as it stands, even when it is none of the options.
    connect(edit, &QLineEdit::returnPressed, this, [this] {
        if (_box)
            _choose(_box->currentText());
    });
    _updateClear();
}

bool FilterAutocomplete::matches(const QString &option, const QString &label, const QString &typed)
{
    const QString needle = typed.trimmed();
    return needle.isEmpty() || option.contains(needle, Qt::CaseInsensitive)
           || label.contains(needle, Qt::CaseInsensitive);
}

// The two lists are compared separately and rewritten only where they differ, so repeated calls
// with the same options reset neither. Options {"Fiction", "Poetry"} give {"All", "Fiction",
// "Poetry"} in both.
void FilterAutocomplete::setOptions(const QStringList &options)
{
    _options = options;
    QStringList items = {allOption};
    items << options;
    if (_model->stringList() != items)
        _model->setStringList(items);
    if (!_box)
        return;
    QStringList shown;
    for (int i = 0; i < _box->count(); ++i)
        shown << _box->itemText(i);
    if (shown != items) {
        // Filling an emptied box makes its first item current, which would replace the field's
        // text with "All". The text is saved and put back, so half-typed input survives new
        // options, and the blocker keeps the box from reporting these steps.
        const QSignalBlocker block(_box);
        const QString text = _box->currentText();
        _box->clear();
        _box->addItems(items);
        _box->setEditText(text);
    }
}

QStringList FilterAutocomplete::suggestions(const QString &typed) const
{
    QStringList out = {allOption};
    for (const QString &option : _options)
        if (matches(option, _labelOf ? _labelOf(option) : option, typed))
            out << option;
    return out;
}

// Reads the proxy's rows, so the answer depends on the last typed text still in force;
// suggestions() works from _options and leaves the proxy alone.
QStringList FilterAutocomplete::currentSuggestions() const
{
    QStringList out;
    for (int row = 0; row < _filter->rowCount(); ++row)
        out << _filter->index(row, 0).data().toString();
    return out;
}

void FilterAutocomplete::showCurrent()
{
    if (!_box || _box->lineEdit()->hasFocus())
        return;
    const QSignalBlocker block(_box);
    _box->setEditText(_current ? _current().value_or(QString()) : QString());
    _updateClear();
}

// Only the buttons change. The "All" row keeps its fixed text, which _choose compares with.
void FilterAutocomplete::retranslate(const QString &clearText, const QString &openText)
{
    _clear->setText(clearText);
    _clear->setToolTip(clearText);
    _open->setText(openText);
    _open->setToolTip(openText);
}

// Text equal to "All" after trimming is applied as empty and also removed from the field. Anything
// else is passed on untrimmed, so the callback does its own trimming. The comparison heeds case: a
// typed "all" is applied as a text.
void FilterAutocomplete::_choose(const QString &text)
{
    // Lifts the filter so that the next typing starts from the whole list. The cast relies on the
    // constructor having put a FilterAutocompleteProxy in _filter.
    static_cast<FilterAutocompleteProxy *>(_filter)->setTyped(QString());
    if (_apply)
        _apply(text.trimmed() == allOption ? QString() : text);
    if (_box && text.trimmed() == allOption) {
        const QSignalBlocker block(_box);
        _box->setEditText(QString());
    }
    _updateClear();
}

void FilterAutocomplete::_updateClear()
{
    if (_box)
        _clear->setVisible(!_box->currentText().isEmpty());
}

void FilterAutocomplete::_updateIcons()
{
    if (!_box)
        return;
    const QColor color = _box->lineEdit()->palette().color(QPalette::PlaceholderText);
    _clear->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Close, 16, color));
    _open->setIcon(MaterialGlyphs::icon(MaterialGlyphs::ExpandMore, 18, color));
}

// Watches the line edit without consuming anything: the base class's answer is returned, so the
// edit still handles each event itself.
bool FilterAutocomplete::eventFilter(QObject *watched, QEvent *event)
{
    if (_box && watched == _box->lineEdit()) {
        if (event->type() == QEvent::PaletteChange) {
            _updateIcons();
        } else if (event->type() == QEvent::FocusOut) {
            // Leaving the field drops what was typed but not chosen.
            const QSignalBlocker block(_box);
            _box->setEditText(_current ? _current().value_or(QString()) : QString());
            static_cast<FilterAutocompleteProxy *>(_filter)->setTyped(QString());
            _updateClear();
        } else if (event->type() == QEvent::FocusIn) {
            // The filter runs before the line edit handles the event, and a mouse press that gave
            // the focus sets the cursor afterwards. Queued, the selection is made once those are
            // done.
            QMetaObject::invokeMethod(_box->lineEdit(), &QLineEdit::selectAll, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}
