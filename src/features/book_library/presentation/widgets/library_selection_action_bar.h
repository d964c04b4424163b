#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

// The bar that stands in for the library's top bar in selection mode
// (64 px): close, "N books selected", then Select All / Deselect All,
// assign to a collection and delete local files (both off while nothing is
// selected). It only reports presses; the screen owns the selection.
class LibrarySelectionActionBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 64;

    explicit LibrarySelectionActionBar(QWidget *parent = nullptr);

    // allSelected: the ordered list is not empty and the selection has as
    // many books as the list.
    void setState(int selectedCount, bool allSelected);
    int selectedCount() const { return _count; }
    bool allSelected() const { return _allSelected; }

    QToolButton *closeButton() const { return _close; }
    QLabel *countLabel() const { return _countLabel; }
    QPushButton *selectAllButton() const { return _selectAll; }
    QToolButton *assignButton() const { return _assign; }
    QToolButton *deleteButton() const { return _delete; }

signals:
    void exitRequested();
    void selectAllToggled();
    void assignRequested();
    void deleteRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();

    int _count = 0;
    bool _allSelected = false;
    QToolButton *_close = nullptr;
    QLabel *_countLabel = nullptr;
    QPushButton *_selectAll = nullptr;
    QToolButton *_assign = nullptr;
    QToolButton *_delete = nullptr;
};
