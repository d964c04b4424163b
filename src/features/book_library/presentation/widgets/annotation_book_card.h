#pragma once

#include "core/database/tables/annotation.h"
#include "core/database/tables/book.h"

#include <QWidget>

#include <vector>

class BookCover;
class CachedFileExistence;
class QLabel;
class QPushButton;
class QToolButton;
class ThemeManager;

// A book's card in the annotations grid: cover, title, author and the
// collection context button, then short summaries of the first annotations
// and, when the book has more, "+ n more annotation(s)" with View All. A tap
// anywhere (View All included) reports tapped().
class AnnotationBookCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 460;
    static constexpr int kCompactHeight = 320;
    static constexpr int kSummaryLength = 60;

    AnnotationBookCard(const Book &book, const std::vector<Annotation> &shown, int count, bool compact,
                       CachedFileExistence *existence, ThemeManager *themes, QWidget *parent = nullptr);

    const Book &book() const { return _book; }
    QToolButton *contextButton() const { return _contextButton; }
    // Null when every annotation is shown.
    QLabel *remainderLabel() const { return _remainder; }
    QPushButton *viewAllButton() const { return _viewAll; }
    // One widget per summary, with the properties "highlightText",
    // "noteText" (empty when absent) and "barColor".
    std::vector<QWidget *> summaries() const { return _summaries; }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Book _book;
    QToolButton *_contextButton = nullptr;
    QLabel *_remainder = nullptr;
    QPushButton *_viewAll = nullptr;
    std::vector<QWidget *> _summaries;
};
