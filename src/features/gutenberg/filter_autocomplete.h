#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QComboBox;
class QCompleter;
class QSortFilterProxyModel;
class QStringListModel;

// A free-text filter field over an editable combo box: its list starts with
// "All" and offers the options; typing narrows the suggestions to "All" and
// the options whose value or label contains the typed text (trimmed,
// ignoring case), so "sci-fi" finds the stored "Science-Fiction & Fantasy".
// Choosing "All" or the clear button clears the value, the open button shows
// the whole list. The field shows the current value again when it loses
// the focus and selects its text when it gains it.
class FilterAutocomplete : public QObject
{
    Q_OBJECT
public:
    static inline const QString allOption = QStringLiteral("All");

    using LabelOf = std::function<QString(const QString &)>;
    using Apply = std::function<void(const QString &)>;
    using Current = std::function<std::optional<QString>()>;

    // apply gets the chosen value (empty for none); current answers the
    // value the field shows when it is not being edited.
    FilterAutocomplete(QComboBox *box, LabelOf labelOf, Apply apply, Current current);

    // "All" first, then the options.
    void setOptions(const QStringList &options);
    QStringList options() const { return _options; }
    // The suggestions for a typed text: "All" first, then the matching options.
    QStringList suggestions(const QString &typed) const;
    // The suggestions the completer offers now.
    QStringList currentSuggestions() const;
    // Shows the current value unless the user is typing.
    void showCurrent();

    QAction *clearAction() const { return _clear; }
    QAction *openAction() const { return _open; }
    QCompleter *completer() const { return _completer; }

    void retranslate(const QString &clearText, const QString &openText);

    static bool matches(const QString &option, const QString &label, const QString &typed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _choose(const QString &text);
    void _updateClear();
    // The buttons' glyphs in the field's placeholder colour, again when the
    // theme changes it.
    void _updateIcons();

    QPointer<QComboBox> _box;
    LabelOf _labelOf;
    Apply _apply;
    Current _current;
    QStringList _options;
    QStringListModel *_model;
    QSortFilterProxyModel *_filter;
    QCompleter *_completer;
    QAction *_clear;
    QAction *_open;
};
