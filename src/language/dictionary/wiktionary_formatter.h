#pragma once

#include <QString>

#include <optional>

// Turns the wikitext of a Japanese Wiktionary entry into display text:
// headings marked with symbols, numbered senses, quoted examples and bullet
// lists; comments, references, categories and most templates disappear.
// Formatting display text again only drops its indentation and blank lines.
class WiktionaryFormatter
{
public:
    WiktionaryFormatter() = delete;

    // The headword is the entry's page title (what {{PAGENAME}} stands for).
    static QString format(const QString &wikitext, const QString &headword);

    // The word a cross-reference line ("漢字を参照", "• 漢字 参照") points to.
    static std::optional<QString> findRefWord(const QString &line);

private:
    static QString _stripTemplates(QString text, const QString &title);
    static QString _resolveTemplate(const QString &inside, const QString &title);
};
