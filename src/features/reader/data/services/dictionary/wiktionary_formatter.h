#pragma once

#include <QString>

#include <optional>

// The display text of a Wiktionary gloss. The Wiktionary dictionaries store
// their glosses already as display text, so the text passes unchanged until
// a dictionary with wiki markup is installed.
class WiktionaryFormatter
{
public:
    WiktionaryFormatter() = delete;
    static QString format(const QString &wikitext, const QString &headword);
    // The word a cross-reference line points to. Display-text glosses carry
    // no reference markup, so no line points anywhere.
    static std::optional<QString> findRefWord(const QString &line);
};
