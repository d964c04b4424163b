// The text of a downloaded dictionary's entries: Wiktionary wikitext made
// into display text (and formatted again), cross-reference lines, WordNet
// example lists and part-of-speech codes.

#include "language/dictionary/dictionary_database_service.h"
#include "language/dictionary/wiktionary_formatter.h"

#include "fuzz_support.h"

#include <QLoggingCategory>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    // The first line is the headword, the rest the entry.
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    const QString headword = lineEnd < 0 ? QString() : text.left(lineEnd);
    const QString body = lineEnd < 0 ? text : text.mid(lineEnd + 1);
    const QString display = WiktionaryFormatter::format(body, headword);
    WiktionaryFormatter::format(display, headword);
    for (const QString &line : display.split(QLatin1Char('\n')))
        WiktionaryFormatter::findRefWord(line);
    DictionaryDatabaseService::_parseWordnetExamples(body);
    DictionaryDatabaseService::_wordnetPosLabel(headword);
    return 0;
}
