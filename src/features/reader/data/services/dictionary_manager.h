#pragma once

#include "features/reader/data/services/language_detector.h"

#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

// The offline dictionaries of one window. loadResources() builds the list of
// dictionaries installed under "dictionaries" in the documents folder; the
// downloadable ones join from the resource index when it is available.
class DictionaryManager : public QObject
{
    Q_OBJECT
public:
    explicit DictionaryManager(QString documentsFolder, QObject *parent = nullptr);

    QCoro::Task<> loadResources();

    // Names of the installed dictionary databases, sorted.
    QStringList installedDictionaries() const { return _installed; }

    // Whether the catalogue offers a dictionary for the language. No
    // catalogue is read yet, so none is offered.
    bool hasSupportedDictionaries(DetectedLanguage language) const;

    // Makes the Japanese tokenizer ready for smart selection. The analyser's
    // data ships with the app, so there is nothing to extract; a failure is
    // logged and the call still completes.
    QCoro::Task<> ensureJapaneseTokenizerInitialized();
    // True: the Japanese analyser's data ships with the app.
    QCoro::Task<bool> isJapaneseTokenizerInstalled() const;
    bool japaneseTokenizerInitialized() const { return _japaneseTokenizerInitialized; }

signals:
    void changed();

private:
    QString _documentsFolder;
    QStringList _installed;
    bool _japaneseTokenizerInitialized = false;
};
