#pragma once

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

signals:
    void changed();

private:
    QString _documentsFolder;
    QStringList _installed;
};
