/*
 * Finds base forms by looking candidates up in word lists held in memory. load() fills an index
 * and an exception table per part of speech; baseForms() proposes the word, its exceptions and its
 * suffix detachments, and keeps what the index holds. lemmatize() is the same result without the
 * parts. The static functions share one instance behind a future, which a worker thread fills on
 * first use.
 */
#include "language/english/english_lemmatizer.h"

#include "core/utils/log_categories.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Both arrays, the rules and _parts use the same position 0 to 3 for a part of speech, so their
// orders must agree.
const char *const fileSuffixes[] = {"noun", "verb", "adj", "adv"};
const char *const partLetters[] = {"n", "v", "a", "r"};

// Regular detachments per part of speech (the adverb list is empty).
const std::vector<std::pair<QString, QString>> &rulesFor(size_t part)
{
    // Every fitting rule is tried, not just the first, since the index decides afterwards which
    // results are words.
    static const std::vector<std::pair<QString, QString>> rules[4] = {
        {{"s", ""}, {"ses", "s"}, {"xes", "x"}, {"zes", "z"}, {"ches", "ch"}, {"shes", "sh"}, {"men", "man"},
         {"ies", "y"}},
        {{"s", ""}, {"ies", "y"}, {"es", "e"}, {"es", ""}, {"ed", "e"}, {"ed", ""}, {"ing", "e"}, {"ing", ""}},
        {{"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}},
        {},
    };
    return rules[part];
}

// Each line's first word (license lines of the index begin with blanks).
template<typename Line>
bool readLines(const QString &path, Line line)
{
    // False means the file could not be opened; an empty file counts as read.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd()) {
        const QByteArray raw = file.readLine();
        if (raw.isEmpty() || raw.front() == ' ')
            continue;
        const QList<QByteArray> words = raw.simplified().split(' ');
        // A line of nothing but its line end splits into one empty word and is skipped here.
        if (!words.isEmpty() && !words.front().isEmpty())
            line(words);
    }
    return true;
}

} // namespace

std::optional<EnglishLemmatizer> EnglishLemmatizer::load(const QString &folder)
{
    const QDir dir(folder);
    EnglishLemmatizer lemmatizer;
    for (size_t part = 0; part < 4; ++part) {
        PartOfSpeech &pos = lemmatizer._parts[part];
        const bool indexed = readLines(dir.filePath(QStringLiteral("index.") + QLatin1String(fileSuffixes[part])),
                                       [&](const QList<QByteArray> &words) {
                                           pos.index.insert(QString::fromUtf8(words.front()));
                                       });
        // One absent index fails the whole load, so a lemmatizer never works with part of its
        // lists.
        if (!indexed)
            return std::nullopt;
        // An exception list may be absent (adverbs have few).
        readLines(dir.filePath(QLatin1String(fileSuffixes[part]) + QStringLiteral(".exc")),
                  [&](const QList<QByteArray> &words) {
                      QStringList bases;
                      for (qsizetype i = 1; i < words.size(); ++i)
                          bases << QString::fromUtf8(words[i]);
                      // Appending keeps the bases of a word that is listed on several lines.
                      pos.exceptions[QString::fromUtf8(words.front())] += bases;
                  });
    }
    return lemmatizer;
}

QList<EnglishBaseForm> EnglishLemmatizer::baseForms(const QString &word) const
{
    QString w = word.trimmed().toLower();
    // The index joins collocations with underscores, so "Ice Cream" is looked up as "ice_cream";
    // the spaces return in the result.
    w.replace(u' ', u'_');
    if (w.isEmpty())
        return {};
    QHash<QString, QString> found; // form -> part letters, in n, v, a, r order
    for (size_t part = 0; part < 4; ++part) {
        const PartOfSpeech &pos = _parts[part];
        const QString letter = QLatin1String(partLetters[part]);
        const auto keep = [&](const QString &form) {
            // The index test must come first: found[form] creates an entry, and an unlisted form
            // would otherwise reach the result without parts. The second test adds a letter once,
            // though the verb rules reach "boxe" twice from "boxes".
            if (pos.index.contains(form) && !found[form].contains(letter))
                found[form] += letter;
        };
        keep(w);
        for (const QString &base : pos.exceptions.value(w))
            keep(base);
        for (const auto &[suffix, replacement] : rulesFor(part))
            if (w.size() > suffix.size() && w.endsWith(suffix))
                keep(w.chopped(suffix.size()) + replacement);
    }
    QList<EnglishBaseForm> forms;
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        forms.append({QString(it.key()).replace(u'_', u' '), it.value()});
    // The hash has no fixed order; sorting makes the result repeatable and puts equal forms side
    // by side for the merge below.
    std::sort(forms.begin(), forms.end(),
              [](const EnglishBaseForm &a, const EnglishBaseForm &b) { return a.form < b.form; });
    QList<EnglishBaseForm> result;
    for (const EnglishBaseForm &base : std::as_const(forms)) {
        if (!result.isEmpty() && result.last().form == base.form)
            result.last().addParts(base.parts);
        else
            result.append(base);
    }
    return result;
}

QStringList EnglishLemmatizer::lemmatize(const QString &word) const
{
    QStringList result;
    for (const EnglishBaseForm &base : baseForms(word))
        result << base.form;
    return result;
}

namespace {

using Shared = std::shared_ptr<const std::optional<EnglishLemmatizer>>;

// The static is initialised once even when several threads arrive together, so the lists are read
// a single time. A failed load is kept as well: it warns once and is not tried again in this
// process.
QFuture<Shared> &systemLists()
{
    // Content-only cache: the same read-only files for every window.
    static QFuture<Shared> future = QtConcurrent::run([] {
        auto lists = std::make_shared<const std::optional<EnglishLemmatizer>>(
            EnglishLemmatizer::load(QString::fromLatin1(EnglishLemmatizer::systemDataFolder)));
        if (!*lists)
            qCWarning(lcLanguage).noquote() << QStringLiteral("English lemmatizer data is not installed: ")
                                                   + QLatin1String(EnglishLemmatizer::systemDataFolder);
        return Shared(lists);
    });
    return future;
}

} // namespace

// Starts the reading without waiting for it.
void EnglishLemmatizer::preload()
{
    systemLists();
}

std::optional<QStringList> EnglishLemmatizer::lemmas(const QString &word)
{
    // Blocks the caller until the worker is done; later calls return at once. An empty list means
    // no listed form, nullopt means no lists.
    const Shared lists = systemLists().result();
    if (!*lists)
        return std::nullopt;
    return (*lists)->lemmatize(word);
}

std::optional<QList<EnglishBaseForm>> EnglishLemmatizer::systemBaseForms(const QString &word)
{
    const Shared lists = systemLists().result();
    if (!*lists)
        return std::nullopt;
    return (*lists)->baseForms(word);
}
