#pragma once

#include "features/reader/data/services/language_detector.h"

#include <QList>
#include <QString>

// An offline dictionary of the catalogue: what it is called, the language it
// explains and the language its definitions are written in.
struct AppDictionary
{
    QString id;
    QString name;
    DetectedLanguage language = DetectedLanguage::unknown;
    QString targetLanguage;
    // Its database files: dictionaries / dictDirName / dbName (and the
    // optional second one), each empty when the catalogue names none.
    QString dbName = {};
    QString secondaryDbName = {};
    QString dictDirName = {};

    bool operator==(const AppDictionary &) const = default;
};

// One definition of a word. partOfSpeech also carries a source label
// ("Wiktionary", "CEDICT", "AI") where the dictionary has no part of speech.
struct DictionaryDefinition
{
    QString kanji; // headword
    QString reading;
    QString gloss;
    QString partOfSpeech;
    QList<DictionaryDefinition> refDefinitions;

    bool operator==(const DictionaryDefinition &) const = default;
};

// One sense of a two-step dictionary, resolved into definitions on demand.
struct DictionaryCandidate
{
    QString key;
    QString word;
    QString partOfSpeech;
    QString gloss;

    bool operator==(const DictionaryCandidate &) const = default;
};

// How a dictionary is looked up: its definitions at once, or sense
// candidates first (WordNet) that resolve into definitions when opened.
enum class DictionaryWorkflow { direct, twoStep };

// Which database a dictionary is read from (DictionaryManager::engineFor).
enum class DictionaryEngine { JmdictEngine, CedictEngine, WiktionaryEngine, WordnetEngine };
