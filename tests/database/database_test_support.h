#pragma once

#include "core/database/app_database.h"
#include "support/temp_documents.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

// An AppDatabase over "quorvel.sqlite" in a fresh documents folder. The path
// is fixed at construction: a later TempDocuments moves HOME, and a lazily
// resolved path would follow it to another folder.
struct FreshDatabase
{
    TempDocuments home;
    QString file{QDir(home.documentsFolder()).filePath(QStringLiteral("quorvel.sqlite"))};
    std::unique_ptr<AppDatabase> db{std::make_unique<AppDatabase>(QueryExecutor::forFile(file))};

    QString path() const { return file; }
    // A second object on the same file, as a second window would hold.
    std::unique_ptr<AppDatabase> second() const
    {
        return std::make_unique<AppDatabase>(QueryExecutor::forFile(path()));
    }
};

// Creates a database file in the shape an older program left it.
inline void createOldFile(const QString &path, const QString &script)
{
    QFile file(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/database/old_versions/") + script + QStringLiteral(".sql"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    SqliteConnection raw(path);
    raw.executeScript(QString::fromUtf8(file.readAll()));
}

