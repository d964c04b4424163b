#pragma once

#include "language/english/english_base_form.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The base forms (lemmas) of an English word over all parts of speech, from
// WordNet's index and exception lists: for each part of speech the word's
// listed irregular forms, then its regular suffix detachments, keeping only
// forms the index lists (and the word itself when listed).
//
// The system's lists (about 150,000 lemmas) are read once per process on a
// worker thread, started by the first use (or preload()).
class EnglishLemmatizer
{
public:
    static constexpr const char *systemDataFolder = "/usr/share/wordnet";

    // Reads index.{noun,verb,adj,adv} and {noun,verb,adj,adv}.exc; nullopt
    // when the folder lacks an index file.
    static std::optional<EnglishLemmatizer> load(const QString &folder);

    // Sorted distinct lemmas; spaces and underscores join collocations.
    QStringList lemmatize(const QString &word) const;
    // The same lemmas, each with the parts of speech whose lists gave it
    // (the word itself, when listed, with the parts that list it).
    QList<EnglishBaseForm> baseForms(const QString &word) const;

    // The system lists' lemmas, nullopt when the lists are not installed.
    static std::optional<QStringList> lemmas(const QString &word);
    static std::optional<QList<EnglishBaseForm>> systemBaseForms(const QString &word);
    static void preload();

private:
    struct PartOfSpeech
    {
        QSet<QString> index;
        QHash<QString, QStringList> exceptions;
    };
    // noun, verb, adjective, adverb.
    std::array<PartOfSpeech, 4> _parts;
};
