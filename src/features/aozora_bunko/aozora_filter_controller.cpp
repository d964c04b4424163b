/*
 * Holds filter state and reports changes through two signals. Search text and length emit
 * searchChanged() before changed(), while loading state and result count emit changed() alone, so
 * mirroring results back does not trigger another search.
 */
#include "features/aozora_bunko/aozora_filter_controller.h"

AozoraFilterController::AozoraFilterController(QObject *parent)
    : QObject(parent)
{
}

void AozoraFilterController::setSearchText(const QString &text)
{
    if (text == _searchText)
        return;
    _searchText = text;
    emit searchChanged();
    emit changed();
}

void AozoraFilterController::setContentLengthFilter(std::optional<AozoraContentLengthFilter> filter)
{
    if (filter == _contentLength)
        return;
    _contentLength = filter;
    emit searchChanged();
    emit changed();
}

void AozoraFilterController::toggleContentLengthFilter(AozoraContentLengthFilter filter)
{
    // An empty optional equals no filter, so the first choice sets it and a repeat clears it.
    setContentLengthFilter(_contentLength == filter ? std::nullopt : std::optional(filter));
}

void AozoraFilterController::reset()
{
    // Read before clearing, so resetting filters that are already empty emits nothing. Loading
    // state and result count are left alone.
    const bool search = !_searchText.isEmpty() || _contentLength;
    _searchText.clear();
    _contentLength.reset();
    if (search) {
        emit searchChanged();
        emit changed();
    }
}

void AozoraFilterController::setLoadingAndDownloading(bool loading, bool downloading)
{
    if (loading == _loading && downloading == _downloading)
        return;
    _loading = loading;
    _downloading = downloading;
    emit changed();
}

void AozoraFilterController::setResultCount(std::optional<int> count)
{
    if (count == _resultCount)
        return;
    _resultCount = count;
    emit changed();
}
