#pragma once

#include "catalogues/aozora/aozora_content_length_filter.h"

#include <QObject>
#include <QString>

#include <optional>

// The Aozora Bunko page's filters, shared by the page and its sidebar: the
// search text, the length filter, and what the page mirrors back for the
// sidebar (loading and downloading, the number of works found). Each setter
// emits changed() only on a real change.
class AozoraFilterController : public QObject
{
    Q_OBJECT
public:
    explicit AozoraFilterController(QObject *parent = nullptr);

    QString searchText() const { return _searchText; }
    void setSearchText(const QString &text);
    std::optional<AozoraContentLengthFilter> contentLength() const { return _contentLength; }
    void setContentLengthFilter(std::optional<AozoraContentLengthFilter> filter);
    // Choosing the selected length again clears it.
    void toggleContentLengthFilter(AozoraContentLengthFilter filter);
    // Clears the search text and the length filter.
    void reset();

    bool isLoading() const { return _loading; }
    bool isDownloading() const { return _downloading; }
    void setLoadingAndDownloading(bool loading, bool downloading);
    // The works the last search found; none while there is no answer of a
    // catalogue (not installed, or its search failed).
    std::optional<int> resultCount() const { return _resultCount; }
    void setResultCount(std::optional<int> count);

signals:
    void changed();
    // The search text or the length filter changed (the page searches again).
    void searchChanged();

private:
    // Empty: opening the catalogue lists all of it; the samples are chips.
    QString _searchText;
    std::optional<AozoraContentLengthFilter> _contentLength;
    bool _loading = false;
    bool _downloading = false;
    std::optional<int> _resultCount;
};
