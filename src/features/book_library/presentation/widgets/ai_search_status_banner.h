#pragma once

#include <QWidget>

class BookLibrarySearch;
class ProgressSpinner;
class QLabel;
class _ExpandableDetailsWidget;

// The line over the library list while a natural-language search runs
// ("Searching semantically..." with a small spinner) or has a notice to
// show. Empty otherwise; shown only while a title query, or an author query
// in the rag mode, is applied.
class AiSearchStatusBanner : public QWidget
{
    Q_OBJECT
public:
    explicit AiSearchStatusBanner(BookLibrarySearch *search, QWidget *parent = nullptr);

    QLabel *textLabel() const { return _text; }
    bool isSpinning() const;
    void refresh();

protected:
    void changeEvent(QEvent *event) override;

private:
    BookLibrarySearch *_search;
    ProgressSpinner *_spinner = nullptr;
    QLabel *_text = nullptr;
    _ExpandableDetailsWidget *_details = nullptr;
};
