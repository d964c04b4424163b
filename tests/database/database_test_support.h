#pragma once

#include "core/database/app_database.h"
#include "support/temp_documents.h"

#include <QDir>

#include <memory>

// An AppDatabase over "quorvel.sqlite" in a fresh documents folder.
struct FreshDatabase
{
    TempDocuments home;
    std::unique_ptr<AppDatabase> db{std::make_unique<AppDatabase>(AppDatabase::openConnection())};

    QString path() const { return QDir(home.documentsFolder()).filePath(QStringLiteral("quorvel.sqlite")); }
    // A second object on the same file, as a second window would hold.
    std::unique_ptr<AppDatabase> second() const
    {
        return std::make_unique<AppDatabase>(QueryExecutor::forFile(path()));
    }
};
