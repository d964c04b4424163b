/*
 * Shows the filter column of the Annotations tab and keeps it in step with a shared
 * AnnotationFilterController. Clicks and choices are written to the controller, whose changed
 * signal comes back through _onControllerChanged() and refreshes the widgets. The type-ahead
 * fields float their options over the scrolled content and report a choice by index. A refresh can
 * edit a field and an edit can write to the controller, so both directions first test whether
 * there is anything to change, which ends the loop. Without a controller the column is still built
 * but sets no filters.
 */
#include "features/book_library/presentation/widgets/annotations_filter_sidebar.h"

#include "features/book_library/presentation/widgets/css_color.h"
#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/book_library/presentation/widgets/annotation_filter_controller.h"
#include "features/book_library/presentation/widgets/annotation_icons.h"
#include "features/book_library/presentation/widgets/date_range_picker_dialog.h"
#include "features/book_library/presentation/widgets/library_bar_icons.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

// sRGB relative luminance (linearised channels).
qreal relativeLuminance(const QColor &color)
{
    // Undoes the sRGB curve for one channel: a straight piece near black, a power above it. A
    // channel at 0.5 comes out at about 0.21, so plain averages of channel values would misjudge
    // brightness.
    auto linear = [](qreal c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    // The weights add up to 1, so the result runs from 0 for black to 1 for white.
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

// Used both for the size hint of each option and for the height of the list; the two must agree or
// rows are cut off.
constexpr int kOptionRowHeight = 40;
// Four options need 4 * 40 + 8 = 168 and fit; five would need 208, so the list stops at 200 and
// scrolls.
constexpr int kOptionsMaxHeight = 200;

} // namespace

// --- swatch --------------------------------------------------------------------------------

AnnotationColorSwatch::AnnotationColorSwatch(const QColor &color, QWidget *parent)
    : QWidget(parent)
    , _color(color)
    , _animation(new QVariantAnimation(this))
{
    setFixedSize(32, 32); // 28 and room for the ring and shadow
    setCursor(Qt::PointingHandCursor);
    // The swatch has no text, so its colour value is the name a screen reader gets.
    setAccessibleName(color.name(QColor::HexArgb));
    _animation->setDuration(200);
    // _progress runs from 0 (idle) to 1 (selected). paintEvent() derives shadow, ring and check
    // from it, so each step needs only a repaint.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _progress = value.toReal();
        update();
    });
}

// Starts from the current _progress and not from an end value, so a change in mid-animation turns
// back without a jump: deselecting at 0.6 runs from 0.6 down to 0.
void AnnotationColorSwatch::setSelected(bool selected)
{
    if (_selected == selected)
        return;
    _selected = selected;
    setProperty("selected", selected);
    _animation->stop();
    // A hidden swatch takes its end state at once. This covers the first refresh in the sidebar's
    // constructor, so filters that are already set do not animate when the sidebar appears.
    if (!isVisible()) {
        _progress = selected ? 1 : 0;
        update();
        return;
    }
    _animation->setStartValue(_progress);
    _animation->setEndValue(selected ? 1.0 : 0.0);
    _animation->start();
}

void AnnotationColorSwatch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const QRectF circle(2, 2, 28, 28);
    // Shadow: black 5 % blur 1 when idle, the colour at 40 % blur 4 when selected.
    const QColor shadow =
        SchemeColors::mix(scaledAlpha(Qt::black, 0.05), scaledAlpha(_color, 0.4), _progress);
    const qreal blur = 1 + 3 * _progress;
    // Imitates a blur with three faint ellipses, widest first, whose overlap is densest next to
    // the circle. Fully selected, blur is 4 and they reach 4, 2.67 and 1.33 beyond it.
    for (int i = 3; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(scaledAlpha(shadow, 0.35));
        p.drawEllipse(circle.translated(0, 1).adjusted(-blur * i / 3, -blur * i / 3, blur * i / 3, blur * i / 3));
    }
    p.setBrush(_color);
    const qreal borderWidth = 1 + 1.5 * _progress;
    const QColor border = SchemeColors::mix(QColor(Qt::white), scheme.primary, _progress);
    p.setPen(QPen(border, borderWidth));
    // The pen is centred on its path, so moving the path in by half the ring's width keeps the
    // outer edge in place while the ring grows from 1 to 2.5.
    p.drawEllipse(circle.adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2));
    if (_progress > 0) {
        p.setOpacity(_progress);
        const QPixmap check =
            MaterialGlyphs::pixmap(MaterialGlyphs::Check, 16, AnnotationsFilterSidebar::_getContrastingColor(_color));
        // The empty source rectangle stands for the whole pixmap, which is fitted into 16 by 16
        // around the centre whatever its real pixel size.
        p.drawPixmap(QRectF(circle.center().x() - 8, circle.center().y() - 8, 16, 16), check, QRectF());
    }
}

// A release outside cancels the tap. The swatch does not select itself: the sidebar passes the tap
// to the controller, and the answer comes back through setSelected().
void AnnotationColorSwatch::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped();
}

// --- type-ahead field ----------------------------------------------------------------------

AnnotationTypeAheadField::AnnotationTypeAheadField(const QString &hint, QWidget *overlayParent, QWidget *parent)
    : QWidget(parent)
    , _overlayParent(overlayParent)
{
    setFixedHeight(40);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(4);
    _edit = new QLineEdit(this);
    _edit->setFrame(false);
    _edit->setPlaceholderText(hint);
    // Keeps macOS from drawing its own focus ring inside the frame that paintEvent() draws.
    _edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    row->addWidget(_edit, 1);
    _clear = new QToolButton(this);
    _clear->setObjectName(QStringLiteral("typeAheadClear"));
    _clear->setAutoRaise(true);
    _clear->setIconSize(QSize(14, 14));
    _clear->setFixedSize(20, 20);
    _clear->setCursor(Qt::PointingHandCursor);
    row->addWidget(_clear);
    _dropIcon = new QLabel(this);
    _dropIcon->setFixedSize(16, 16);
    row->addWidget(_dropIcon);
    // A child of the overlay parent and not of this field, whose fixed height of 40 would clip it.
    _options = new QListWidget(overlayParent);
    _options->setObjectName(QStringLiteral("typeAheadOptions"));
    _options->hide();
    // The list must not take the focus: the cursor stays in the edit, and eventFilter() turns its
    // keys into moves through the list.
    _options->setFocusPolicy(Qt::NoFocus);
    _options->setUniformItemSizes(true);
    _options->setFrameShape(QFrame::NoFrame);
    _options->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _options->setTextElideMode(Qt::ElideRight);
    connect(_options, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { choose(_options->row(item)); });
    // textEdited comes from typing alone, so text set by code never opens the options. The
    // trailing icons need textChanged, which reports both.
    connect(_edit, &QLineEdit::textEdited, this, &AnnotationTypeAheadField::textEdited);
    connect(_edit, &QLineEdit::textChanged, this, &AnnotationTypeAheadField::_updateTrailing);
    connect(_clear, &QToolButton::clicked, this, [this] {
        // Clearing by code sends textChanged but no textEdited, so nothing else would close the
        // options.
        _edit->clear();
        closeOptions();
        emit cleared();
    });
    _edit->installEventFilter(this);
    _updateTrailing();
}

// Replaces all options and opens the list, or closes it when there are none. optionChosen reports
// a position in these labels, so the caller has to keep its own data in the same order.
void AnnotationTypeAheadField::setOptions(const QStringList &labels)
{
    _labels = labels;
    _options->clear();
    for (const QString &label : labels) {
        auto *item = new QListWidgetItem(label, _options);
        item->setSizeHint(QSize(0, kOptionRowHeight));
        item->setToolTip(label);
    }
    if (labels.isEmpty()) {
        closeOptions();
        return;
    }
    // Placed on each opening, since the field may have moved or changed width since the last one.
    _placeOptions();
    _options->show();
    _options->raise();
}

bool AnnotationTypeAheadField::isOptionsOpen() const
{
    return _options->isVisible();
}

// Both a click and the Enter key end here. setText() sends no textEdited, so the field is filled
// without opening the options again, and the text is already in place when optionChosen goes out.
// An index outside the labels is ignored.
void AnnotationTypeAheadField::choose(int index)
{
    if (index < 0 || index >= _labels.size())
        return;
    const QString label = _labels[index];
    closeOptions();
    _edit->setText(label);
    emit optionChosen(index);
}

void AnnotationTypeAheadField::closeOptions()
{
    _options->hide();
}

void AnnotationTypeAheadField::_placeOptions()
{
    if (!_overlayParent)
        return;
    // mapTo() requires the overlay parent to be an ancestor of this field. The list opens 4 below
    // the field's lower edge.
    const QPoint below = mapTo(_overlayParent, QPoint(0, height() + 4));
    const int rows = int(_labels.size());
    // The 8 is the list's padding of 4 above and below, set in the sidebar's _restyle(): two
    // options give 88.
    const int h = std::min(kOptionsMaxHeight, rows * kOptionRowHeight + 8);
    _options->setGeometry(below.x(), below.y(), width(), h);
}

// The clear button and the drop-down icon take turns at the end of the field, depending on whether
// there is text.
void AnnotationTypeAheadField::_updateTrailing()
{
    const bool hasText = !_edit->text().isEmpty();
    _clear->setVisible(hasText);
    _dropIcon->setVisible(!hasText);
}

void AnnotationTypeAheadField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    p.setPen(QPen(scaledAlpha(scheme.outlineVariant, 0.3), 1));
    p.setBrush(scheme.surfaceContainer);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// Handles the list's keys on behalf of the edit, which holds the focus. They are taken only while
// the options are open; returning true stops them there, so that Escape closes just the list and
// does not reach a surrounding window.
bool AnnotationTypeAheadField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _edit) {
        if (event->type() == QEvent::FocusOut) {
            // Later, so that a click on an option still lands.
            QTimer::singleShot(150, this, [this] {
                // The focus may have returned within the 150 ms, in which case the options stay
                // open.
                if (!_edit->hasFocus())
                    closeOptions();
            });
        } else if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Escape && isOptionsOpen()) {
                closeOptions();
                return true;
            }
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && isOptionsOpen()) {
                // currentRow() is -1 while no option is marked; Enter then takes the first one.
                choose(std::max(0, _options->currentRow()));
                return true;
            }
            if (key->key() == Qt::Key_Down && isOptionsOpen()) {
                // From -1 the first Down lands on row 0, and the minimum stops it at the last row.
                _options->setCurrentRow(std::min(int(_labels.size()) - 1, _options->currentRow() + 1));
                return true;
            }
            if (key->key() == Qt::Key_Up && isOptionsOpen()) {
                _options->setCurrentRow(std::max(0, _options->currentRow() - 1));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- sidebar -------------------------------------------------------------------------------

const std::vector<QColor> &AnnotationsFilterSidebar::swatchColors()
{
    static const std::vector<QColor> colors = {QColor(0xFF, 0xEB, 0x3B), QColor(0x69, 0xF0, 0xAE),
                                               QColor(0x44, 0x8A, 0xFF), QColor(0xFF, 0x40, 0x81),
                                               QColor(0xFF, 0xAB, 0x40)};
    return colors;
}

// Light colours get a nearly black check, dark ones a white one. The yellow swatch has a luminance
// of about 0.81 and gets the dark check; the blue one, at about 0.27, gets white.
QColor AnnotationsFilterSidebar::_getContrastingColor(const QColor &color)
{
    return relativeLuminance(color) > 0.5 ? QColor::fromRgba(0xDD000000) : QColor(Qt::white);
}

// Finds titles that contain the text anywhere, ignoring case, in the order of the books and up to
// kMaxOptions. Empty text gives no options instead of all of them, so emptying the field also
// closes its list.
std::vector<Book> AnnotationsFilterSidebar::bookOptionsFor(const QString &text, const std::vector<Book> &books)
{
    std::vector<Book> result;
    if (text.isEmpty())
        return result;
    const QString needle = text.toLower();
    for (const Book &book : books) {
        if (book.title.toLower().contains(needle)) {
            result.push_back(book);
            if (result.size() == kMaxOptions)
                break;
        }
    }
    return result;
}

// Follows the same rules as bookOptionsFor(), with the author's name as both label and value.
QStringList AnnotationsFilterSidebar::authorOptionsFor(const QString &text, const QStringList &authors)
{
    QStringList result;
    if (text.isEmpty())
        return result;
    const QString needle = text.toLower();
    for (const QString &author : authors) {
        if (author.toLower().contains(needle)) {
            result << author;
            if (result.size() == kMaxOptions)
                break;
        }
    }
    return result;
}

// The fixed text covers a selected book that the list does not hold, for instance before the books
// are loaded. It must not be empty: an emptied field counts as a cleared filter.
QString AnnotationsFilterSidebar::bookTitleFor(const QString &uuid, const std::vector<Book> &books)
{
    for (const Book &book : books) {
        if (book.uuid == uuid)
            return book.title;
    }
    return QStringLiteral("Selected Book");
}

// Builds the header and the scrolled sections, connects them, and only then takes over the
// controller's state, because the calls at the end touch nearly all the widgets made before.
AnnotationsFilterSidebar::AnnotationsFilterSidebar(AnnotationFilterController *controller, QWidget *parent)
    : QWidget(parent)
    , _controller(controller)
{
    setObjectName(QStringLiteral("annotationsFilterSidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 16, 24, 16);
    _title = new QLabel(header);
    _title->setObjectName(QStringLiteral("annotationFiltersTitle"));
    headerRow->addWidget(_title);
    headerRow->addStretch(1);
    _reset = new QPushButton(header);
    _reset->setObjectName(QStringLiteral("annotationFiltersReset"));
    _reset->setFlat(true);
    _reset->setCursor(Qt::PointingHandCursor);
    connect(_reset, &QPushButton::clicked, this, [this] {
        if (_controller)
            _controller->clearAllFilters();
    });
    headerRow->addWidget(_reset);
    column->addWidget(header);
    auto *divider = new QFrame(this);
    divider->setProperty("themeRole", QStringLiteral("divider"));
    divider->setFixedHeight(1);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("annotationFiltersContent"));
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(24, 16, 24, 16);
    list->setSpacing(0);
    auto addDivider = [&] {
        list->addSpacing(24);
        auto *line = new QFrame(content);
        line->setProperty("themeRole", QStringLiteral("divider"));
        line->setFrameShape(QFrame::HLine);
        line->setFixedHeight(1);
        list->addWidget(line);
        list->addSpacing(16);
    };

    // The sections must be made in the order colour, book, author, date: _retranslate() hands out
    // the titles by position.
    list->addWidget(_sectionHeader(content));
    list->addSpacing(8);
    auto *swatchRow = new QWidget(content);
    auto *wrap = new FlowLayout(swatchRow, 8, 8);
    // The swatches keep the style's margins around them.
    const QStyle *style = swatchRow->style();
    wrap->setContentsMargins(style->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, swatchRow),
                             style->pixelMetric(QStyle::PM_LayoutTopMargin, nullptr, swatchRow),
                             style->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, swatchRow),
                             style->pixelMetric(QStyle::PM_LayoutBottomMargin, nullptr, swatchRow));
    for (const QColor &color : swatchColors()) {
        auto *swatch = new AnnotationColorSwatch(color, swatchRow);
        connect(swatch, &AnnotationColorSwatch::tapped, this, [this, color] {
            if (_controller)
                _controller->toggleColor(color);
        });
        wrap->addWidget(swatch);
        _swatches.push_back(swatch);
    }
    list->addWidget(swatchRow);
    addDivider();

    list->addWidget(_sectionHeader(content));
    list->addSpacing(8);
    // The sidebar serves as overlay parent, so the options float above the scroll area instead of
    // being clipped by it.
    _bookField = new AnnotationTypeAheadField(QString(), this, content);
    _bookField->setObjectName(QStringLiteral("annotationBookField"));
    list->addWidget(_bookField);
    addDivider();

    list->addWidget(_sectionHeader(content));
    list->addSpacing(8);
    _authorField = new AnnotationTypeAheadField(QString(), this, content);
    _authorField->setObjectName(QStringLiteral("annotationAuthorField"));
    list->addWidget(_authorField);
    addDivider();

    list->addWidget(_sectionHeader(content));
    list->addSpacing(8);
    _dateButton = new QPushButton(content);
    _dateButton->setObjectName(QStringLiteral("annotationDateButton"));
    _dateButton->setCursor(Qt::PointingHandCursor);
    _dateButton->setIconSize(QSize(16, 16));
    connect(_dateButton, &QPushButton::clicked, this, &AnnotationsFilterSidebar::pickDateRange);
    list->addWidget(_dateButton, 0, Qt::AlignLeft);
    list->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    // The options overlay scrolls with nothing: close it when the list moves.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        _bookField->closeOptions();
        _authorField->closeOptions();
    });

    // Typing offers options; only a choice sets a filter; an emptied field
    // clears its filter.
    connect(_bookField, &AnnotationTypeAheadField::textEdited, this, [this](const QString &text) {
        // Kept as a member because optionChosen brings only an index into the options last
        // offered. Two books with the same title stay apart this way, as the filter takes the
        // uuid.
        _bookOptions = _controller ? bookOptionsFor(text, _controller->allUserBooks()) : std::vector<Book>{};
        QStringList labels;
        for (const Book &book : _bookOptions)
            labels << book.title;
        _bookField->setOptions(labels);
    });
    connect(_bookField, &AnnotationTypeAheadField::optionChosen, this, [this](int index) {
        if (_controller && index < int(_bookOptions.size()))
            _controller->setSelectedBookUuid(_bookOptions[size_t(index)].uuid);
    });
    connect(_bookField->lineEdit(), &QLineEdit::textChanged, this, [this](const QString &text) {
        // Testing for a set filter keeps the refresh from echoing: when the controller has already
        // dropped the book and the field is cleared to match, there is nothing left to write back.
        if (text.isEmpty() && _controller && _controller->selectedBookUuid())
            _controller->setSelectedBookUuid(std::nullopt);
    });
    connect(_authorField, &AnnotationTypeAheadField::textEdited, this, [this](const QString &text) {
        _authorOptions = _controller ? authorOptionsFor(text, _controller->allAuthors()) : QStringList{};
        _authorField->setOptions(_authorOptions);
    });
    connect(_authorField, &AnnotationTypeAheadField::optionChosen, this, [this](int index) {
        if (_controller && index < _authorOptions.size())
            _controller->setSelectedAuthor(_authorOptions[index]);
    });
    connect(_authorField->lineEdit(), &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text.isEmpty() && _controller && _controller->selectedAuthor())
            _controller->setSelectedAuthor(std::nullopt);
    });

    if (_controller)
        connect(_controller, &AnnotationFilterController::changed, this, &AnnotationsFilterSidebar::_onControllerChanged);
    _retranslate();
    _updateTextFieldsFromController();
    // The controller outlives sidebars and may already hold filters, for which no changed signal
    // will come; they are pulled in here.
    _onControllerChanged();
}

AnnotationsFilterSidebar::~AnnotationsFilterSidebar() = default;

// The label starts without text; _retranslate() fills it by its place in _headers, and _restyle()
// sets its font.
QLabel *AnnotationsFilterSidebar::_sectionHeader(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("annotationFilterSection"));
    // Muted by its role alone: the window's theme reaches it on every change.
    ThemedStyle::set(label, QStringLiteral("color: {onSurfaceVariant};"));
    _headers.push_back(label);
    return label;
}

void AnnotationsFilterSidebar::pickDateRange()
{
    if (!_controller)
        return;
    // The lambda captures nothing on purpose. It is a temporary that is gone while the coroutine
    // still waits for the dialog, and captures would go with it; parameters are copied into the
    // coroutine and last.
    [](QPointer<AnnotationsFilterSidebar> self, std::optional<AnnotationDateRange> initial) -> QCoro::Task<> {
        const std::optional<AnnotationDateRange> picked = co_await DateRangePickerDialog::show(self, initial);
        // The sidebar may have been deleted while the dialog was open, which the QPointer then
        // shows as null. A dialog that returns no range leaves the filter as it was.
        if (self && self->_controller && picked)
            self->_controller->setSelectedDateRange(picked);
    }(this, _controller->selectedDateRange());
}

// Refreshes everything, whatever has changed, so the signal needs no details. Repeating it does no
// work on swatches and fields that already match.
void AnnotationsFilterSidebar::_onControllerChanged()
{
    if (!_controller)
        return;
    _updateTextFieldsFromController();
    _reset->setVisible(_controller->hasAnyFilterActive());
    for (AnnotationColorSwatch *swatch : _swatches) {
        bool selected = false;
        // Compared by ARGB value, because == on QColor also looks at how the colour is specified
        // and would tell apart equal colours given as RGB and as HSV.
        for (const QColor &color : _controller->selectedColors())
            selected = selected || color.rgba() == swatch->color().rgba();
        swatch->setSelected(selected);
    }
    // The date button's text and look depend on the chosen range and are set there.
    _restyle();
}

// The controller has the last word: text typed but never chosen is removed at its next change, so
// tapping a swatch empties a half-typed title. Writing only on a difference leaves the cursor
// alone in a field that already matches.
void AnnotationsFilterSidebar::_updateTextFieldsFromController()
{
    if (!_controller)
        return;
    QLineEdit *book = _bookField->lineEdit();
    if (!_controller->selectedBookUuid()) {
        if (!book->text().isEmpty())
            book->clear();
    } else {
        const QString title = bookTitleFor(*_controller->selectedBookUuid(), _controller->allUserBooks());
        if (book->text() != title)
            book->setText(title);
    }
    QLineEdit *author = _authorField->lineEdit();
    if (!_controller->selectedAuthor()) {
        if (!author->text().isEmpty())
            author->clear();
    } else if (author->text() != *_controller->selectedAuthor()) {
        author->setText(*_controller->selectedAuthor());
    }
}

void AnnotationsFilterSidebar::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _title->setText(texts ? texts->filtersTitle() : QStringLiteral("FILTERS"));
    _reset->setText(texts ? texts->reset() : QStringLiteral("Reset"));
    const QString sections[] = {
        texts ? texts->filterColorSection() : QStringLiteral("COLOR"),
        texts ? texts->filterBookSection() : QStringLiteral("BOOK"),
        texts ? texts->filterAuthorSection() : QStringLiteral("AUTHOR"),
        texts ? texts->filterDateRangeSection() : QStringLiteral("DATE RANGE"),
    };
    // Matches headers and titles by position; a fifth section would need a fifth title and a
    // higher limit.
    for (size_t i = 0; i < _headers.size() && i < 4; ++i)
        _headers[i]->setText(sections[i]);
    _bookField->lineEdit()->setPlaceholderText(texts ? texts->searchBooksPlaceholder()
                                                     : QStringLiteral("Search books..."));
    _authorField->lineEdit()->setPlaceholderText(texts ? texts->searchAuthorsPlaceholder()
                                                       : QStringLiteral("Search authors..."));
    // The date button shows a translated text while no range is set, and that text is assigned in
    // _restyle().
    _restyle();
}

// Reads theme, language and date range afresh and sets the styles that hold fixed colours, so it
// has to run again after a change to any of them.
void AnnotationsFilterSidebar::_restyle()
{
    // Turns away a call that arrives while the styles are still being set.
    if (_restyling)
        return;
    _restyling = true;
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    QFont titleFont = font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Bold);
    _title->setFont(titleFont);
    _title->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(scheme.primary)));
    _reset->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-size: 12px; padding: 4px 8px; border: none;"
                                         " background: transparent; min-width: 0; }")
                              .arg(cssColor(scheme.primary)));
    QFont headerFont = font();
    headerFont.setPixelSize(11);
    headerFont.setWeight(QFont::Bold);
    headerFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    for (QLabel *header : _headers)
        header->setFont(headerFont);
    for (AnnotationTypeAheadField *field : {_bookField, _authorField}) {
        // Text and placeholder from the window's palette; a colour here
        // would also set the placeholder to half of it.
        field->lineEdit()->setStyleSheet(
            QStringLiteral("QLineEdit { background: transparent; font-size: 14px; padding: 0; }"));
        field->clearButton()->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Close, 14, scheme.onSurfaceVariant));
        // The padding of 4 above and below is counted in _placeOptions(); change both together.
        field->optionsList()->setStyleSheet(
            QStringLiteral("QListWidget { background: %1; color: %2; border-radius: 10px; padding: 4px 0; font-size: "
                           "14px; } QListWidget::item { padding: 0 12px; } QListWidget::item:hover, "
                           "QListWidget::item:selected { background: %3; color: %2; }")
                .arg(cssColor(scheme.surfaceContainerHigh), cssColor(scheme.onSurface), cssColor(scaledAlpha(scheme.primary, 0.12))));
    }
    // Finds the drop-down icon as the QLabel directly inside the field. There is just one; a
    // second label there could be picked up instead.
    auto setDropIcon = [&](AnnotationTypeAheadField *field) {
        if (auto *icon = field->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
            icon->setPixmap(AnnotationIcons::pixmap(AnnotationIcons::dropDown, scaledAlpha(scheme.onSurfaceVariant, 0.7), 16));
    };
    setDropIcon(_bookField);
    setDropIcon(_authorField);
    const std::optional<AnnotationDateRange> range = _controller ? _controller->selectedDateRange() : std::nullopt;
    const AppLocalizations *texts = AppLocalizations::of(this);
    _dateButton->setText(range ? range->label() : (texts ? texts->selectRange() : QStringLiteral("Select Range")));
    const QColor ink = range ? scheme.primary : scheme.onSurfaceVariant;
    _dateButton->setIcon(LibraryBarIcons::icon(LibraryBarIcons::calendar, ink, 16));
    _dateButton->setProperty("rangeSet", bool(range));
    _dateButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; font-size: 13px; font-weight: %3; padding: 10px 14px;"
                       " border-radius: 12px; border: 1px solid %4; text-align: left; }")
            .arg(cssColor(scheme.surfaceContainer), cssColor(ink), range ? QStringLiteral("700") : QStringLiteral("400"),
                 cssColor(range ? scheme.primary : scaledAlpha(scheme.outlineVariant, 0.3))));
    _restyling = false;
}

// A new parent is handled like a new language, since texts and theme are both looked up from this
// widget; _retranslate() ends with _restyle(), so the colours follow too. The delayed call is tied
// to this widget and lapses if it is deleted first.
void AnnotationsFilterSidebar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A window's theme is remembered after its palette is set: read it in a
    // later turn.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        QTimer::singleShot(0, this, [this] { _restyle(); });
    else if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)
        _retranslate();
}
