#pragma once

#include "shared/code/code_span.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

// Splits code into highlighted spans with libsource-highlight, one line at
// a time with the lexer state carried across lines, and maps its element
// names onto the theme classes of SyntaxTheme.
//
// An instance caches its answers per (language, code), and remembers where
// the last code of a language stopped, so code that grows by whole lines
// (an answer's open code block) is lexed only from its last complete line
// on. One instance belongs to one thread.
class CodeHighlighter
{
public:
    CodeHighlighter();
    ~CodeHighlighter();
    CodeHighlighter(const CodeHighlighter &) = delete;
    CodeHighlighter &operator=(const CodeHighlighter &) = delete;

    // The language file for a language name or alias, case-insensitive
    // ("py" → "python.lang"); empty for a language it does not know.
    static QString languageFileFor(const QString &language);
    static bool knowsLanguage(const QString &language) { return !languageFileFor(language).isEmpty(); }

    // The spans of the code, in order, none overlapping; none for an
    // unknown language or a language file that fails to load.
    QList<CodeSpan> highlight(const QString &language, const QString &code);

private:
    struct Progress;
    struct CacheKey
    {
        QString languageFile;
        QString code;
        bool operator==(const CacheKey &) const = default;
    };
    friend size_t qHash(const CacheKey &key, size_t seed) { return qHashMulti(seed, key.languageFile, key.code); }

    QHash<CacheKey, QList<CodeSpan>> _cache;
    std::unique_ptr<Progress> _progress;
};
