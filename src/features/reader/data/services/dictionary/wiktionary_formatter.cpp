/*
 * Passes gloss text through as it is and finds no cross-reference in any line.
 */
#include "features/reader/data/services/dictionary/wiktionary_formatter.h"

QString WiktionaryFormatter::format(const QString &wikitext, const QString &)
{
    return wikitext;
}

std::optional<QString> WiktionaryFormatter::findRefWord(const QString &)
{
    return std::nullopt;
}
