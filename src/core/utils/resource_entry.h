#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

// One downloadable package of the resource index. Every key is optional;
// a present value of the wrong JSON type makes fromJson raise, which makes
// the whole index unreadable.
struct ResourceEntry
{
    QString type;
    QString id;
    QString name;
    QString relativePath;
    bool needUnzip = false;
    QString sourceLanguage;
    QString targetLanguage;
    QString dbName;
    QString secondaryDbName;
    QString dictDirName;
    qint64 downloadSizeBytes = 0;
    qint64 extractedSizeBytes = 0;

    // A package without a path cannot be downloaded.
    bool isAvailable() const { return !relativePath.isEmpty(); }

    // Raises std::runtime_error for a value of the wrong type.
    static ResourceEntry fromJson(const nlohmann::json &json);

    bool operator==(const ResourceEntry &) const = default;
};
