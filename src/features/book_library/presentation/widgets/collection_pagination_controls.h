#pragma once

#include <QToolButton>
#include <QWidget>

#include <functional>

class QLabel;

// One of the two arrow buttons of CollectionPaginationControls: a 22 px
// arrow in a 12 px rounded button, dimmed (45 %) while disabled.
class _PageIconButton : public QToolButton
{
    Q_OBJECT
public:
    enum class Direction { previous, next };
    _PageIconButton(Direction direction, const QString &tooltip, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Direction _direction;
};

// "Page x of y" with a previous and a next button, for the paged collection
// views (annotations, saved words). The owner keeps the page index: the
// controls report the wanted page through the callback and show whatever
// setState gives them next. total pages = max(1, ⌈items ÷ page size⌉); a
// current page outside 0 .. total − 1 is shown (and stepped from) as the
// nearest one. The texts are fixed English.
class CollectionPaginationControls : public QWidget
{
    Q_OBJECT
public:
    using PageChanged = std::function<void(int page)>;

    CollectionPaginationControls(int currentPage, int totalItems, int pageSize, PageChanged onPageChanged,
                                 QWidget *parent = nullptr);

    void setState(int currentPage, int totalItems, int pageSize);
    void setOnPageChanged(PageChanged onPageChanged) { _onPageChanged = std::move(onPageChanged); }

    int currentPage() const { return _currentPage; }
    int totalItems() const { return _totalItems; }
    int pageSize() const { return _pageSize; }
    static int totalPages(int totalItems, int pageSize);
    int totalPages() const { return totalPages(_totalItems, _pageSize); }
    // The current page clamped to the pages there are.
    int shownPage() const;

    QToolButton *previousButton() const { return _previous; }
    QToolButton *nextButton() const { return _next; }
    QString pageText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _refresh();

    int _currentPage = 0;
    int _totalItems = 0;
    int _pageSize = 1;
    PageChanged _onPageChanged;
    _PageIconButton *_previous = nullptr;
    _PageIconButton *_next = nullptr;
    QLabel *_label = nullptr;
};
