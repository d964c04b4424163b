#pragma once

#include <QString>

#include <optional>

// The Gutenberg screen's four filter enumerations. Each value has a label
// for the filter list and the value a search uses.
enum class GutenbergLanguageFilter { english, french, german, spanish, italian, portuguese, chinese };
enum class GutenbergCategoryFilter { classics, fiction, adventure, romance, scienceFiction, history, philosophy, religion };
enum class GutenbergDownloadFilter { any, popular, veryPopular, mostPopular };
enum class GutenbergFormatFilter { epub, html, plainText, kindle };

namespace gutenberg_filter {

QString label(GutenbergLanguageFilter value);
QString searchValue(GutenbergLanguageFilter value); // ISO code: "en", ...
QString label(GutenbergCategoryFilter value);
QString searchValue(GutenbergCategoryFilter value); // "Classics of Literature", ...
QString label(GutenbergDownloadFilter value);
int threshold(GutenbergDownloadFilter value); // 0, 1000, 10000, 50000
QString label(GutenbergFormatFilter value);
QString searchValue(GutenbergFormatFilter value); // "epub", "html", "text/plain", "mobipocket"

std::optional<GutenbergLanguageFilter> languageFromCode(const QString &code);
std::optional<GutenbergDownloadFilter> downloadsFromThreshold(int threshold);
std::optional<GutenbergFormatFilter> formatFromSearchValue(const QString &value);

// The label of the enumeration value a stored value (a language code, a
// category's search value, a format's search value) stands for; the stored
// value itself when none does.
QString languageLabel(const QString &value);
QString categoryLabel(const QString &value);
QString formatLabel(const QString &value);

} // namespace gutenberg_filter
