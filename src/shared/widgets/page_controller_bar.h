#pragma once

#include <QList>
#include <QWidget>

class QHBoxLayout;

// A compact page selector: previous, numbered pages with "…" gaps, next.
// How many page buttons it shows follows its width. It holds no state of its
// own: the owner passes the current page and the page count and updates
// them after pageChanged.
class PageControllerBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int arrowSize = 40;
    static constexpr int pageSize = 36;
    static constexpr int gap = 4;
    static constexpr int ellipsisWidth = 20;

    explicit PageControllerBar(int currentPage = 0, int totalPages = 0, QWidget *parent = nullptr);

    int currentPage() const { return _currentPage; }
    int totalPages() const { return _totalPages; }
    void setPages(int currentPage, int totalPages);

    // How many page buttons fit beside the two arrows, at least 1 and at
    // most the page count.
    static int _maxButtonsForWidth(int width, int totalPages);
    // The sorted 0-based pages to list: always the first and the last, and a
    // window of consecutive pages that follows the current one.
    static QList<int> _computePages(int currentPage, int totalPages, int maxButtons);

    // The pages listed now (empty when there are none).
    QList<int> listedPages() const { return _listed; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void pageChanged(int page);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _rebuild();

    int _currentPage;
    int _totalPages;
    int _builtForButtons = -1;
    QList<int> _listed;
    QHBoxLayout *_row;
};
