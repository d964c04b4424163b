#pragma once

#include "core/database/tables/book.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <vector>

class AnnotationFilterController;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class QVariantAnimation;

// One colour circle of the annotation filters (28 × 28): a primary ring
// and a check in the contrasting colour while selected, a thin white ring
// otherwise, easing between the two over 200 ms.
class AnnotationColorSwatch : public QWidget
{
    Q_OBJECT
public:
    AnnotationColorSwatch(const QColor &color, QWidget *parent = nullptr);

    QColor color() const { return _color; }
    bool isSelected() const { return _selected; }
    void setSelected(bool selected);

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QColor _color;
    bool _selected = false;
    qreal _progress = 0; // 0 not selected … 1 selected
    QVariantAnimation *_animation;
};

// A type-ahead field of the annotation filters: the text input in a 40-high
// rounded box with a clear button (while it holds text) or a drop-down mark,
// and, below it, the options matching the typed text (an overlay list, at
// most 200 high). Options are shown only for what the user typed.
class AnnotationTypeAheadField : public QWidget
{
    Q_OBJECT
public:
    AnnotationTypeAheadField(const QString &hint, QWidget *overlayParent, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return _edit; }
    QToolButton *clearButton() const { return _clear; }
    QListWidget *optionsList() const { return _options; }
    // The options for the current text (recomputed by the owner).
    void setOptions(const QStringList &labels);
    QStringList options() const { return _labels; }
    bool isOptionsOpen() const;
    void choose(int index);
    void closeOptions();

signals:
    void textEdited(const QString &text);
    void optionChosen(int index);
    void cleared();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _placeOptions();
    void _updateTrailing();

    QLineEdit *_edit;
    QToolButton *_clear;
    QLabel *_dropIcon;
    QPointer<QWidget> _overlayParent;
    QListWidget *_options;
    QStringList _labels;
};

// The left panel of the Annotations tab: FILTERS with Reset (only while a
// filter is set), the five colour swatches, a book and an author
// type-ahead field, and the date-range button. Writes the filters into the
// controller and follows it; the controller outlives the sidebar.
class AnnotationsFilterSidebar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxOptions = 10;
    // The swatches in order: yellow, green, blue, pink, orange.
    static const std::vector<QColor> &swatchColors();

    explicit AnnotationsFilterSidebar(AnnotationFilterController *controller, QWidget *parent = nullptr);
    ~AnnotationsFilterSidebar() override;

    AnnotationFilterController *controller() const { return _controller; }
    QPushButton *resetButton() const { return _reset; }
    AnnotationColorSwatch *swatch(int index) const { return _swatches.at(size_t(index)); }
    AnnotationTypeAheadField *bookField() const { return _bookField; }
    AnnotationTypeAheadField *authorField() const { return _authorField; }
    QPushButton *dateButton() const { return _dateButton; }

    // Books whose title contains the text (any case), in list order, at most
    // 10; none for an empty text.
    static std::vector<Book> bookOptionsFor(const QString &text, const std::vector<Book> &books);
    static QStringList authorOptionsFor(const QString &text, const QStringList &authors);
    // #DD000000 on colours whose relative luminance is above 0.5, else white.
    static QColor _getContrastingColor(const QColor &color);
    // "Selected Book" when the uuid is not among the books.
    static QString bookTitleFor(const QString &uuid, const std::vector<Book> &books);

    // Opens the date-range picker and applies its answer.
    void pickDateRange();

protected:
    void changeEvent(QEvent *event) override;

private:
    QLabel *_sectionHeader(QWidget *parent);
    void _onControllerChanged();
    void _updateTextFieldsFromController();
    void _retranslate();
    void _restyle();

    QPointer<AnnotationFilterController> _controller;
    QLabel *_title = nullptr;
    QPushButton *_reset = nullptr;
    std::vector<AnnotationColorSwatch *> _swatches;
    std::vector<QLabel *> _headers;
    AnnotationTypeAheadField *_bookField = nullptr;
    AnnotationTypeAheadField *_authorField = nullptr;
    QPushButton *_dateButton = nullptr;
    std::vector<Book> _bookOptions;
    QStringList _authorOptions;
    bool _restyling = false;
};
