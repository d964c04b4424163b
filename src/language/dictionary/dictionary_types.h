#pragma once

#include "language/language_detector.h"

#include <QList>
#include <QString>

struct ResourceEntry;

// An offline dictionary of the catalogue: what it is called, the language it
// explains, where it is downloaded from and which files it installs.
struct AppDictionary
{
    QString id;
    QString name;
    DetectedLanguage language = DetectedLanguage::unknown;
    QString targetLanguage;
    // Empty when the entry has no relative path.
    QString downloadUrl = {};
    bool isAvailable = false;
    qint64 downloadSizeBytes = 0;
    qint64 extractedSizeBytes = 0;
    // Its database files: dictionaries / dictDirName / dbName (and the
    // optional second one), each empty when the catalogue names none.
    QString dbName = {};
    QString secondaryDbName = {};
    QString dictDirName = {};
    // The download is a ZIP archive.
    bool needUnzip = false;

    // downloadUrl is the resource index's URL of the entry ("" without a path).
    static AppDictionary fromResource(const ResourceEntry &entry, const QString &downloadUrl);
    // The "source_language" of an index entry.
    static DetectedLanguage _parseLanguage(const QString &sourceLanguage);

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
