#pragma once

#include "core/database/tables/annotation.h"
#include "core/database/tables/book.h"

#include <QFrame>

#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// One result of the annotation search: the book title, "Page n" (or "Page
// unknown") and the note (without AI template tags) or else the highlighted
// text, with every occurrence of the query emphasised.
class AnnotationSearchResultItem : public QWidget
{
    Q_OBJECT
public:
    AnnotationSearchResultItem(const Annotation &annotation, const Book &book, const QString &query,
                               QWidget *parent = nullptr);

    const Annotation &annotation() const { return _annotation; }
    QString titleText() const { return _title; }
    QString pageText() const { return _page; }
    // The text searched in, as shown (before any cut).
    QString bodyText() const { return _body; }

signals:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Annotation _annotation;
    QString _title;
    QString _page;
    QString _body;
};

// The floating search card of the annotations view (320 wide): a 40-high
// search row (icon, field, clear, close) and under a divider the result
// area (at most 350 high): "Type something to search" without a query, "No
// results found" without results, else the results.
class AnnotationSearchPanel : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kResultsMaxHeight = 350;
    static constexpr int kRowHeight = 40;

    explicit AnnotationSearchPanel(QWidget *parent = nullptr);

    QLineEdit *field() const { return _field; }
    QToolButton *clearButton() const { return _clear; }
    QToolButton *closeButton() const { return _close; }
    QLabel *messageLabel() const { return _message; }
    std::vector<AnnotationSearchResultItem *> resultItems() const { return _items; }

    // query: the query of the results (empty: the type-something text).
    void showResults(const QString &query, const std::vector<Annotation> &results,
                     const std::vector<Book> &bookOfEach);
    void retranslate();
    void restyle();

signals:
    void queryEdited(const QString &text);
    void clearRequested();
    void closeRequested();
    void resultTapped(const Annotation &annotation);

private:
    QLineEdit *_field;
    QToolButton *_clear;
    QToolButton *_close;
    QLabel *_searchIcon;
    QFrame *_divider;
    QStackedWidget *_area;
    QLabel *_message;
    QScrollArea *_scroll;
    QWidget *_list;
    QVBoxLayout *_listLayout;
    std::vector<AnnotationSearchResultItem *> _items;
    QString _query;
};
