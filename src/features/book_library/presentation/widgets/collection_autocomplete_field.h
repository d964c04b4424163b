#pragma once

#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QStringList>

#include <functional>

// The metadata panel's collection input: a line edit with a list of the
// known collections under it while it has the focus. Right after it gains
// the focus the list shows every collection (the text already in the field
// does not filter it); once the user types, it shows the collections that
// contain the trimmed text, ignoring case. Picking a suggestion puts it
// into the field with the caret at its end, takes the focus away and runs
// the action; so does submitting with Enter (keeping the text). A click
// anywhere but the field and its list takes the focus away.
//
// The list lies on the window, not inside the field's parents, so that a
// scroll area around the field does not clip it.
class CollectionAutocompleteField : public QLineEdit
{
    Q_OBJECT
public:
    static constexpr int kListGap = 4;
    static constexpr int kListMaxHeight = 200;

    CollectionAutocompleteField(QStringList collections, QString hint, std::function<void()> onAction,
                                QWidget *parent = nullptr);
    ~CollectionAutocompleteField() override;

    void setCollections(const QStringList &collections);
    QStringList collections() const { return _collections; }
    // The suggestions listed now (empty while the list is closed).
    QStringList suggestions() const;
    bool isListShown() const;
    QListWidget *suggestionList() const { return _list; }
    bool hasTypedSinceFocus() const { return _typed; }
    // Picks the listed suggestion at the row (as a click does).
    void pickSuggestion(int row);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _rebuildList();
    void _closeList();
    void _placeList();
    void _onItemClicked(QListWidgetItem *item);

    QStringList _collections;
    std::function<void()> _onAction;
    bool _typed = false;
    QPointer<QListWidget> _list;
};
