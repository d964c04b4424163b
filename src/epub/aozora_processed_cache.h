#pragma once

#include "epub/epub_v2_resolver.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

// A member of a processed-book cache text has the wrong JSON type (or a
// Base64 text that does not decode). The caller treats it like a cache that
// does not fit, but logs it: the file is damaged rather than outdated.
class AozoraCacheTypeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The processed-book cache of a single-HTML book: the loaded state of a
// resolver (virtual chapters, spine, contents, anchors, text lengths,
// stylesheet texts, fonts) as one JSON object, so a later opening of the same
// source skips decoding, repairs, cutting, anchors and text lengths.
//
// The text is tied to the processing by "processorVersion" and to the source
// file by "sourceFingerprint" (ArchiveResourceManager::hashBytes of the file);
// a text of another version or source never restores. The member order and
// names are a stored file format: keep them.
class AozoraProcessedCache
{
public:
    static constexpr int kProcessorVersion = 3;
    static constexpr const char *kFileName = "aozora_processed_v3.json";

    // Compact JSON of `state` (its files must be the resolver's archive in
    // store order). The source HTML file stays out: only spine documents and
    // files that are not HTML are written.
    static QString encode(const _EpubLoadResult &state, const QString &sourceFingerprint);
    // The state held by `json`, or none when the text does not fit (not a
    // JSON object, other processor version, other fingerprint, no resources,
    // empty spine). Throws AozoraCacheTypeError for a mistyped member.
    static std::optional<_EpubLoadResult> decode(const QString &json, const QString &sourceFingerprint);

    // Member codecs. Maps without an order of their own are written with
    // sorted keys so the same book always gives the same text.
    static nlohmann::ordered_json _encodeStringSetMap(const QHash<QString, QStringList> &map);
    static QHash<QString, QStringList> _decodeStringSetMap(const nlohmann::ordered_json &value, const char *member);
    static QHash<QString, QString> _decodeStringMap(const nlohmann::ordered_json &value, const char *member);
    static QHash<QString, int> _decodeIntMap(const nlohmann::ordered_json &value, const char *member);
    static QHash<QString, QMap<int, int>> _decodeNestedIntMap(const nlohmann::ordered_json &value, const char *member);
    static OrderedEntries<QList<QByteArray>> _decodeFontBytesByFamily(const nlohmann::ordered_json &value,
                                                                       const char *member);

    // Path of the cache file for a book file: beside it, named kFileName.
    static QString cachePathForBook(const QString &bookFilePath);
    // Writes `json` to `cachePath` through "<cachePath>.tmp" and an atomic
    // rename, creating the folder if needed; a reader never sees a half
    // written cache. Throws std::runtime_error with the reason.
    static void writeCacheFile(const QString &cachePath, const QString &json);
    // The file's text, or none when it cannot be read.
    static std::optional<QString> readCacheFile(const QString &cachePath);
};
