#pragma once

#include "features/gutenberg/filter_autocomplete.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class GutenbergFilterController;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The Gutenberg page's filter panel beside the page: search (Enter
// searches), language, category and bookshelf (free terms with the
// catalogue's options; "All" clears), popularity, format, sample titles and
// authors, and a reset. Everything it shows and sets lives in the shared
// controller; a term field that loses the focus shows the current value
// again.
class GutenbergFilterSidebar : public QWidget
{
    Q_OBJECT
public:
    static const QStringList &sampleSearches();

    explicit GutenbergFilterSidebar(GutenbergFilterController *controller, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return _search; }
    QComboBox *languageBox() const { return _language; }
    QComboBox *categoryBox() const { return _category; }
    QComboBox *bookshelfBox() const { return _bookshelf; }
    QComboBox *downloadsBox() const { return _downloads; }
    QComboBox *formatBox() const { return _format; }
    QPushButton *resetButton() const { return _reset; }
    FilterAutocomplete *categoryField() const { return _categoryField; }
    FilterAutocomplete *bookshelfField() const { return _bookshelfField; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void _sync();
    void _retranslate();
    QComboBox *_termBox(const QString &name, void (GutenbergFilterController::*set)(const QString &),
                        std::optional<QString> (GutenbergFilterController::*get)() const,
                        FilterAutocomplete::LabelOf labelOf, FilterAutocomplete **out);

    QPointer<GutenbergFilterController> _controller;
    QLabel *_title;
    QLabel *_count;
    QLineEdit *_search;
    QComboBox *_language;
    QComboBox *_category;
    QComboBox *_bookshelf;
    QComboBox *_downloads;
    QComboBox *_format;
    FilterAutocomplete *_categoryField = nullptr;
    FilterAutocomplete *_bookshelfField = nullptr;
    QPushButton *_reset;
};
