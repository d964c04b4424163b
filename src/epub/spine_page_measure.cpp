/*
 * Gives spine items stretches of the range 0 to 1 and converts between a place in an item and
 * progress through the book. The constructor lays the stretches end to end in list order; after
 * that the queries only read them. Building from a resolver gives nothing when the book has no
 * fixed pages.
 */
#include "epub/spine_page_measure.h"

#include "epub/epub_v2_resolver.h"

#include <algorithm>

namespace {

// Sums of many shares may miss an exact page boundary by a rounding error.
constexpr double kEdgeTolerance = 1e-9;

} // namespace

SpinePageMeasure::SpinePageMeasure(const QList<Item> &items, bool everyItemIsAPage)
    : _everyItemIsAPage(everyItemIsAPage)
{
    int reflowable = 0;
    double reflowableWords = 0;
    for (const Item &item : items) {
        if (!item.linear)
            continue;
        ++_pageCount;
        if (!item.fixed) {
            ++reflowable;
            reflowableWords += std::max(item.words, 0);
        }
    }
    const double page = _pageCount > 0 ? 1.0 / _pageCount : 0.0;
    double start = 0.0;
    int number = 0;
    for (const Item &item : items) {
        if (_spans.contains(item.path))
            continue; // an item listed twice counts once
        Span span;
        span.fixed = item.fixed;
        span.start = start;
        if (item.linear) {
            span.page = ++number;
            // With one fixed page and reflowable items of 100, 200 and 300 words, page is 0.25:
            // the fixed one takes 0.25 and the others share 3 * 0.25 as 0.125, 0.25 and 0.375.
            if (item.fixed)
                span.width = page;
            else if (reflowableWords > 0)
                span.width = page * reflowable * std::max(item.words, 0) / reflowableWords;
            else
                span.width = page;
        }
        start += span.width;
        _order.append(item.path);
        _spans.insert(item.path, span);
    }
}

std::optional<SpinePageMeasure> SpinePageMeasure::of(const EpubV2Resolver &resolver)
{
    if (!resolver.hasFixedPages())
        return std::nullopt;
    QList<Item> items;
    const QHash<QString, int> &words = resolver.chapterWordCounts();
    for (const QString &path : resolver.spine())
        items.append({path, resolver.isFixedSpineItem(path), resolver.isLinearSpineItem(path), words.value(path, 0)});
    return SpinePageMeasure(items, resolver.isPrePaginatedByDefault());
}

bool SpinePageMeasure::isFixedPage(const QString &path) const
{
    const auto it = _spans.constFind(path);
    return it != _spans.constEnd() && it->fixed && it->page;
}

std::optional<QString> SpinePageMeasure::pageLabel(const QString &path) const
{
    const auto it = _spans.constFind(path);
    if (it == _spans.constEnd() || !it->page || !(it->fixed || _everyItemIsAPage))
        return std::nullopt;
    return QString::number(*it->page) + QStringLiteral(" / ") + QString::number(_pageCount);
}

double SpinePageMeasure::progress(const QString &path, double fraction) const
{
    // An unknown path gives a default span, so its progress is 0. A non-linear item has no width
    // and stays at its start whatever the fraction.
    const Span span = _spans.value(path);
    return std::clamp(span.start + std::clamp(fraction, 0.0, 1.0) * span.width, 0.0, 1.0);
}

double SpinePageMeasure::fractionOf(const QString &path, double progress) const
{
    const Span span = _spans.value(path);
    if (span.width <= 0)
        return 0.0;
    return std::clamp((progress - span.start) / span.width, 0.0, 1.0);
}

QString SpinePageMeasure::pathAt(double progress) const
{
    const double value = std::clamp(progress, 0.0, 1.0);
    QString last;
    for (const QString &path : _order) {
        const Span &span = _spans[path];
        if (span.width <= 0)
            continue;
        // With two pages of width 0.5, a value of 0.5 is still the first page: a boundary belongs
        // to the item that ends there.
        if (value <= span.start + span.width + kEdgeTolerance)
            return path;
        last = path;
    }
    // When no item has any width the first one stands in; an empty list gives an empty string.
    return last.isEmpty() && !_order.isEmpty() ? _order.first() : last;
}
