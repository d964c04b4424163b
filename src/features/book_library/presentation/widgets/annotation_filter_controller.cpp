/*
 * Holds the chosen annotation filters together with the books and authors offered as choices, and
 * announces updates through one changed() signal. The signal carries no detail, so listeners read
 * the current values back. The single-value setters stay silent when nothing differs, while the
 * other mutators emit on each call.
 */
#include "features/book_library/presentation/widgets/annotation_filter_controller.h"

QString AnnotationDateRange::label() const
{
    return start.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" - ") + end.toString(QStringLiteral("yyyy-MM-dd"));
}

AnnotationFilterController::AnnotationFilterController(QObject *parent)
    : QObject(parent)
{
}

void AnnotationFilterController::toggleColor(const QColor &color)
{
    const QRgb value = color.rgba();
    bool removed = false;
    for (qsizetype i = 0; i < _selectedColors.size(); ++i) {
        // Comparing rgba() values ignores how a colour was specified, but alpha counts: the same
        // red at another opacity is a separate choice.
        if (_selectedColors[i].rgba() == value) {
            _selectedColors.removeAt(i);
            removed = true;
            break;
        }
    }
    if (!removed)
        _selectedColors.append(color);
    emit changed();
}

void AnnotationFilterController::setSelectedBookUuid(const std::optional<QString> &uuid)
{
    if (_selectedBookUuid == uuid)
        return;
    _selectedBookUuid = uuid;
    emit changed();
}

void AnnotationFilterController::setSelectedAuthor(const std::optional<QString> &author)
{
    if (_selectedAuthor == author)
        return;
    _selectedAuthor = author;
    emit changed();
}

void AnnotationFilterController::setSelectedDateRange(const std::optional<AnnotationDateRange> &range)
{
    if (_selectedDateRange == range)
        return;
    _selectedDateRange = range;
    emit changed();
}

void AnnotationFilterController::clearAllFilters()
{
    _selectedColors.clear();
    _selectedBookUuid.reset();
    _selectedAuthor.reset();
    _selectedDateRange.reset();
    // Emitted once after the whole reset, so listeners do not see a half-cleared state.
    emit changed();
}

void AnnotationFilterController::setAllUserBooksAndAuthors(const std::vector<Book> &books, const QStringList &authors)
{
    _allUserBooks = books;
    _allAuthors = authors;
    emit changed();
}

bool AnnotationFilterController::hasAnyFilterActive() const
{
    // The book and author lists are choices, not filters, and do not count here.
    return !_selectedColors.isEmpty() || _selectedBookUuid || _selectedAuthor || _selectedDateRange;
}

QStringList AnnotationFilterController::selectedColorStrings() const
{
    QStringList result;
    for (const QColor &color : _selectedColors)
        result << colorString(color);
    return result;
}

QString AnnotationFilterController::colorString(const QColor &color)
{
    // Writes the 32-bit ARGB value as unsigned decimal: opaque red, 0xFFFF0000, becomes
    // "4294901760". The result is matched as text, so its form must agree with the stored colours.
    return QString::number(quint32(color.rgba()));
}
