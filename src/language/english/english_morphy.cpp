#include "language/english/english_morphy.h"

#include <QSet>

#include <utility>

namespace {

using Rule = std::pair<const char *, const char *>;

// noun, verb, adjective, in this order (adverbs have no rules).
const Rule rules[] = {
    {"ches", "ch"}, {"shes", "sh"}, {"ives", "ife"}, {"ves", "fe"}, {"ves", "f"}, {"ies", "y"},  {"ses", "s"},
    {"xes", "x"},   {"zes", "z"},   {"s", ""},

    {"ying", "ie"}, {"ying", "y"},  {"ing", "e"},    {"ing", ""},   {"ied", "y"}, {"ied", "ie"}, {"ed", "e"},
    {"ed", ""},     {"ies", "y"},   {"es", "e"},     {"es", ""},    {"s", ""},

    {"est", "e"},   {"est", ""},    {"er", "e"},     {"er", ""},    {"ier", "y"}, {"iest", "y"},
};

} // namespace

QStringList EnglishMorphy::lemmatize(const QString &word)
{
    const QString w = word.trimmed().toLower();
    if (w.isEmpty())
        return {QString()};
    QStringList forms{w};
    QSet<QString> seen{w};
    for (const auto &[suffix, replacement] : rules) {
        const QString s = QString::fromLatin1(suffix);
        if (w.size() <= s.size() || !w.endsWith(s))
            continue;
        const QString candidate = w.chopped(s.size()) + QString::fromLatin1(replacement);
        if (candidate.size() >= 2 && !seen.contains(candidate)) {
            seen.insert(candidate);
            forms << candidate;
        }
    }
    return forms;
}
