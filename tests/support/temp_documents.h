#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTemporaryDir>

// A fresh home for one test: HOME and the XDG data, config and cache folders
// point into a temporary folder while the object lives, so the documents
// folder, the preferences file and caches start empty. Restores the previous
// values on destruction.
class TempDocuments
{
public:
    TempDocuments();
    ~TempDocuments();
    TempDocuments(const TempDocuments &) = delete;
    TempDocuments &operator=(const TempDocuments &) = delete;

    QString root() const { return _dir.path(); }
    // PlatformFolders::documentsFolder() as it resolves now.
    QString documentsFolder() const;
    // Copies a file of shared/fixtures (path relative to it) into the temp
    // folder and answers the copy's path; empty when the fixture is missing.
    QString copyFixture(const QString &relativePath) const;

private:
    QTemporaryDir _dir;
    QHash<QByteArray, QByteArray> _saved;
};

// Absolute path of a file under shared/fixtures (read-only).
QString fixturePath(const QString &relativePath);
