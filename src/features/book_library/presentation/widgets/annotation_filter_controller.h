#pragma once

#include "core/database/tables/book.h"

#include <QColor>
#include <QDate>
#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>
#include <vector>

// A picked period of days, both ends included.
struct AnnotationDateRange
{
    QDate start;
    QDate end;
    bool operator==(const AnnotationDateRange &) const = default;
    // "2024-03-05 - 2024-04-01".
    QString label() const;
};

// The filters of the Annotations tab, shared by its sidebar (which writes
// them) and the annotations view (which reads them and hands back the
// choice lists after each load). The library screen makes one and keeps it,
// so the filters outlive the sidebar moving into the compact drawer.
//
// The setters notify only on a real change; toggleColor and
// clearAllFilters notify every time.
class AnnotationFilterController : public QObject
{
    Q_OBJECT
public:
    explicit AnnotationFilterController(QObject *parent = nullptr);

    const QList<QColor> &selectedColors() const { return _selectedColors; }
    const std::optional<QString> &selectedBookUuid() const { return _selectedBookUuid; }
    const std::optional<QString> &selectedAuthor() const { return _selectedAuthor; }
    const std::optional<AnnotationDateRange> &selectedDateRange() const { return _selectedDateRange; }
    const std::vector<Book> &allUserBooks() const { return _allUserBooks; }
    const QStringList &allAuthors() const { return _allAuthors; }

    void toggleColor(const QColor &color);
    void setSelectedBookUuid(const std::optional<QString> &uuid);
    void setSelectedAuthor(const std::optional<QString> &author);
    void setSelectedDateRange(const std::optional<AnnotationDateRange> &range);
    void clearAllFilters();
    void setAllUserBooksAndAuthors(const std::vector<Book> &books, const QStringList &authors);
    bool hasAnyFilterActive() const;

    // The selected colours as the database stores them: the decimal text of
    // the 32-bit ARGB value.
    QStringList selectedColorStrings() const;
    static QString colorString(const QColor &color);

signals:
    void changed();

private:
    QList<QColor> _selectedColors;
    std::optional<QString> _selectedBookUuid;
    std::optional<QString> _selectedAuthor;
    std::optional<AnnotationDateRange> _selectedDateRange;
    std::vector<Book> _allUserBooks;
    QStringList _allAuthors;
};
