/*
 * Guesses base forms from endings without any word list, so irregular forms such as "went" yield
 * nothing new. baseForms() runs the rule lists over the normalised word and gathers distinct
 * candidates with their parts; lemmatize() puts the word itself in front of them.
 */
#include "language/english/english_morphy.h"

#include <algorithm>
#include <utility>

namespace {

using Rule = std::pair<const char *, const char *>;

struct RuleList
{
    char part; // WordNet's letter
    std::initializer_list<Rule> rules;
};

// noun, verb, adjective, in this order (adverbs have no rules).
const RuleList ruleLists[] = {
    {'n',
     {{"ches", "ch"}, {"shes", "sh"}, {"ives", "ife"}, {"ves", "fe"}, {"ves", "f"}, {"ies", "y"}, {"ses", "s"},
      {"xes", "x"}, {"zes", "z"}, {"s", ""}}},
    {'v',
     {{"ying", "ie"}, {"ying", "y"}, {"ing", "e"}, {"ing", ""}, {"ied", "y"}, {"ied", "ie"}, {"ed", "e"},
      {"ed", ""}, {"ies", "y"}, {"es", "e"}, {"es", ""}, {"s", ""}}},
    {'a', {{"est", "e"}, {"est", ""}, {"er", "e"}, {"er", ""}, {"ier", "y"}, {"iest", "y"}}},
};

} // namespace

QList<EnglishBaseForm> EnglishMorphy::baseForms(const QString &word)
{
    const QString w = word.trimmed().toLower();
    QList<EnglishBaseForm> forms;
    for (const RuleList &list : ruleLists) {
        for (const auto &[suffix, replacement] : list.rules) {
            const QString s = QString::fromLatin1(suffix);
            // At least one character must remain before the suffix.
            if (w.size() <= s.size() || !w.endsWith(s))
                continue;
            const QString candidate = w.chopped(s.size()) + QString::fromLatin1(replacement);
            // Drops stubs such as "a" from "as".
            if (candidate.size() < 2 || candidate == w)
                continue;
            // Rules can meet in one form: "makes" gives make by the noun rule "s" and the verb
            // rule "es" to "e", so it is listed once with "nv", followed by mak with "v".
            const auto known = std::find_if(forms.begin(), forms.end(),
                                            [&](const EnglishBaseForm &f) { return f.form == candidate; });
            if (known == forms.end())
                forms.append({candidate, QString(QChar::fromLatin1(list.part))});
            else
                known->addParts(QString(QChar::fromLatin1(list.part)));
        }
    }
    return forms;
}

QStringList EnglishMorphy::lemmatize(const QString &word)
{
    const QString w = word.trimmed().toLower();
    // Blank input gives one empty string, so the list is never empty.
    if (w.isEmpty())
        return {QString()};
    QStringList forms{w};
    for (const EnglishBaseForm &base : baseForms(w))
        forms << base.form;
    return forms;
}
