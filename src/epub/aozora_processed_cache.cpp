/*
 * Saves a loaded book as JSON text and restores it, and keeps that text in a file in the book's
 * folder. encode() and decode() must agree on the member names and on the form of each value.
 * decode() checks the processor version and the source fingerprint before it reads the content,
 * and answers nullopt when either differs. Past those checks, a member of the wrong shape mostly
 * throws AozoraCacheTypeError, while map entries for counts and texts are converted leniently. The
 * file functions deal in text only and leave judging it to decode().
 */
#include "epub/aozora_processed_cache.h"

#include "core/utils/write_failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

QString qstr(const std::string &text)
{
    return QString::fromStdString(text);
}

// Expects a path already in lower case; encode() lowers it for this test only and stores the
// original spelling.
bool hasHtmlSuffix(const QString &lowerPath)
{
    return lowerPath.endsWith(QLatin1String(".html")) || lowerPath.endsWith(QLatin1String(".xhtml"))
        || lowerPath.endsWith(QLatin1String(".htm"));
}

// Never returns, so the checks that call it can go straight on to use the value.
[[noreturn]] void typeError(const char *member, const char *expected)
{
    throw AozoraCacheTypeError(std::string("Invalid Aozora cache member \"") + member + "\": expected " + expected);
}

// QHash has no fixed key order, so the keys are sorted to write the same map in the same order
// each time.
template <typename Map>
QStringList sortedKeys(const Map &map)
{
    QStringList keys = map.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

Json intMapJson(const QHash<QString, int> &map)
{
    Json out = Json::object();
    for (const QString &key : sortedKeys(map))
        out[utf8(key)] = map.value(key);
    return out;
}

QByteArray decodeBase64(const Json &value, const char *member)
{
    if (!value.is_string())
        typeError(member, "Base64 text");
    const QByteArray text = QByteArray::fromStdString(value.get<std::string>());
    // The strict option reports a stray character as an error; by default Qt skips it and would
    // answer altered bytes.
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        typeError(member, "valid Base64 text");
    return *decoded;
}

// A missing member reads as null.
const Json &member(const Json &object, const char *key)
{
    // Static because a reference to it is returned; the other result refers into object, which
    // must outlive it.
    static const Json null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// Lets a missing or null member read as an empty object, so callers loop without a special case.
// The result is a reference to value or to a static. That matters to the loops over items(), which
// keeps only a reference to the object it walks.
const Json &objectOrEmpty(const Json &value, const char *name)
{
    static const Json empty = Json::object();
    if (value.is_null())
        return empty;
    if (!value.is_object())
        typeError(name, "an object");
    return value;
}

// The array counterpart of objectOrEmpty(): null gives an empty list, any other type throws.
const Json &arrayOrEmpty(const Json &value, const char *name)
{
    static const Json empty = Json::array();
    if (value.is_null())
        return empty;
    if (!value.is_array())
        typeError(name, "an array");
    return value;
}

// Null and a missing member both give nullopt; an empty string remains a value of its own.
std::optional<QString> optionalString(const Json &value, const char *name)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        typeError(name, "a string or null");
    return qstr(value.get<std::string>());
}

// Limits instead of wrapping round: 3000000000 becomes 2147483647.
int clampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::optional<int> jsonInteger(const Json &value)
{
    // Tested first because is_number_integer() is true for unsigned values as well. The cap at the
    // qint64 maximum keeps a huge unsigned number from turning negative before it is clamped to
    // int.
    if (value.is_number_unsigned())
        return clampToInt(qint64(std::min<quint64>(value.get<quint64>(), quint64(std::numeric_limits<qint64>::max()))));
    if (value.is_number_integer())
        return clampToInt(value.get<qint64>());
    // Fractional numbers end here too, even 3.0, since JSON stores them as floating point.
    return std::nullopt;
}

// The text form of a JSON value: a string as it is, anything else as JSON.
QString textForm(const Json &value)
{
    if (value.is_string())
        return qstr(value.get<std::string>());
    // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
    // would throw.
    return qstr(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Integer values as they are; anything else parsed from its text form as a
// decimal integer, 0 when that fails.
int intValue(const Json &value)
{
    if (const auto integer = jsonInteger(value))
        return *integer;
    // The text "12" gives 12, while 3.5, true and null have no integer text form and give 0.
    bool ok = false;
    const qint64 parsed = textForm(value).toLongLong(&ok, 10);
    return ok ? clampToInt(parsed) : 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Export

QString AozoraProcessedCache::encode(const _EpubLoadResult &state, const QString &sourceFingerprint)
{
    Json resources = Json::object();
    for (const auto &[path, bytes] : state.files) {
        // HTML files outside the spine are left out, so a restored book lacks them: a "nav.xhtml"
        // that no spine entry names is dropped, a "style.css" is kept.
        if (state.spine.contains(path) || !hasHtmlSuffix(path.toLower()))
            resources[utf8(path)] = bytes.toBase64().toStdString();
    }

    Json spine = Json::array();
    for (const QString &path : state.spine)
        spine.push_back(utf8(path));

    Json anchors = Json::object();
    for (const QString &key : sortedKeys(state.anchorToChunk))
        anchors[utf8(key)] = utf8(state.anchorToChunk.value(key));

    Json paragraphCounts = Json::object();
    for (const QString &path : sortedKeys(state.chapterParagraphCumulativeCounts)) {
        Json starts = Json::object();
        // A local copy, because value() answers by value and both iterators must come from the
        // same map.
        const QMap<int, int> offsets = state.chapterParagraphCumulativeCounts.value(path);
        // JSON keys are text, so paragraph index 12 is written as "12"; _decodeNestedIntMap()
        // turns it back into a number.
        for (auto it = offsets.cbegin(); it != offsets.cend(); ++it)
            starts[std::to_string(it.key())] = it.value();
        paragraphCounts[utf8(path)] = std::move(starts);
    }

    Json toc = Json::array();
    for (const TocItem &item : state.toc)
        toc.push_back(item.toJson());

    Json css = Json::object();
    for (const auto &[path, text] : state.cssTextByPath)
        css[utf8(path)] = utf8(text);

    Json fonts = Json::object();
    // Each family holds a list, as one family can have several font files; their order is kept.
    for (const auto &[family, list] : state.fontBytesByFamily) {
        Json encoded = Json::array();
        for (const QByteArray &bytes : list)
            encoded.push_back(bytes.toBase64().toStdString());
        fonts[utf8(family)] = std::move(encoded);
    }

    auto optionalJson = [](const std::optional<QString> &value) { return value ? Json(utf8(*value)) : Json(nullptr); };

    // An ordered_json object keeps insertion order, so the members are written as listed here. The
    // large parts are moved in to avoid copying the Base64 text.
    Json out = Json::object();
    out["processorVersion"] = kProcessorVersion;
    out["sourceFingerprint"] = utf8(sourceFingerprint);
    out["resources"] = std::move(resources);
    out["spine"] = std::move(spine);
    out["title"] = optionalJson(state.title);
    out["pageProgressionDirection"] = optionalJson(state.pageProgressionDirection);
    out["manifestPropertiesByPath"] = _encodeStringSetMap(state.manifestPropertiesByPath);
    out["spinePropertiesByPath"] = _encodeStringSetMap(state.spinePropertiesByPath);
    out["anchorToChunk"] = std::move(anchors);
    out["chapterWordCounts"] = intMapJson(state.chapterWordCounts);
    out["chapterParagraphCumulativeCounts"] = std::move(paragraphCounts);
    out["totalBookWordCount"] = state.totalBookWordCount;
    out["chapterBookOffsets"] = intMapJson(state.chapterBookOffsets);
    out["toc"] = std::move(toc);
    out["cssTextByPath"] = std::move(css);
    out["fontBytesByFamily"] = std::move(fonts);
    return qstr(out.dump(-1, ' ', false, Json::error_handler_t::replace));
}

nlohmann::ordered_json AozoraProcessedCache::_encodeStringSetMap(const QHash<QString, QStringList> &map)
{
    Json out = Json::object();
    for (const QString &key : sortedKeys(map)) {
        Json values = Json::array();
        for (const QString &value : map.value(key))
            values.push_back(utf8(value));
        out[utf8(key)] = std::move(values);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Restore

std::optional<_EpubLoadResult> AozoraProcessedCache::decode(const QString &json, const QString &sourceFingerprint)
{
    // With exceptions off, malformed text gives a discarded value, which is not an object, so a
    // damaged cache answers nullopt instead of throwing.
    const Json root = Json::parse(json.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!root.is_object())
        return std::nullopt;
    // Checked before the content, so that a cache of another version is turned down with nullopt
    // and its different layout cannot raise a type error.
    const Json &version = member(root, "processorVersion");
    if (!version.is_number() || version != Json(kProcessorVersion))
        return std::nullopt;
    const Json &fingerprint = member(root, "sourceFingerprint");
    // A cache made from another source is no error either: the caller gets nullopt, as for a
    // version mismatch.
    if (!fingerprint.is_string() || qstr(fingerprint.get<std::string>()) != sourceFingerprint)
        return std::nullopt;

    _EpubLoadResult state;
    // Not stored as a member of its own; the fingerprint just verified supplies it.
    state.cacheNamespace = sourceFingerprint;
    for (const auto &[path, value] : objectOrEmpty(member(root, "resources"), "resources").items()) {
        // Entries that are not strings are skipped, but a string that is not valid Base64 throws.
        if (value.is_string())
            state.files.emplace_back(qstr(path), decodeBase64(value, "resources"));
    }
    // Without resources or, further down, without a spine there is no book to show, so both count
    // as no cache.
    if (state.files.empty())
        return std::nullopt;

    for (const Json &path : arrayOrEmpty(member(root, "spine"), "spine")) {
        if (!path.is_string())
            typeError("spine", "an array of strings");
        state.spine.append(qstr(path.get<std::string>()));
    }
    if (state.spine.isEmpty())
        return std::nullopt;

    state.title = optionalString(member(root, "title"), "title");
    state.pageProgressionDirection = optionalString(member(root, "pageProgressionDirection"), "pageProgressionDirection");
    state.manifestPropertiesByPath = _decodeStringSetMap(member(root, "manifestPropertiesByPath"), "manifestPropertiesByPath");
    state.spinePropertiesByPath = _decodeStringSetMap(member(root, "spinePropertiesByPath"), "spinePropertiesByPath");
    state.anchorToChunk = _decodeStringMap(member(root, "anchorToChunk"), "anchorToChunk");
    state.chapterWordCounts = _decodeIntMap(member(root, "chapterWordCounts"), "chapterWordCounts");
    state.chapterParagraphCumulativeCounts =
        _decodeNestedIntMap(member(root, "chapterParagraphCumulativeCounts"), "chapterParagraphCumulativeCounts");

    // Stricter than the count maps: a missing or null total keeps the default of the field, but
    // "5" or 5.0 throws, where intValue() would accept the first and give 0 or a parsed number for
    // the second.
    const Json &total = member(root, "totalBookWordCount");
    if (!total.is_null()) {
        const auto integer = jsonInteger(total);
        if (!integer)
            typeError("totalBookWordCount", "an integer");
        state.totalBookWordCount = *integer;
    }
    state.chapterBookOffsets = _decodeIntMap(member(root, "chapterBookOffsets"), "chapterBookOffsets");

    for (const Json &item : arrayOrEmpty(member(root, "toc"), "toc")) {
        if (!item.is_object())
            typeError("toc", "an array of objects");
        // Whatever fromJson() raises is rethrown as the cache's own error type, with the member
        // named, so callers handle one type for a malformed table of contents.
        try {
            state.toc.append(TocItem::fromJson(item));
        } catch (const std::exception &error) {
            throw AozoraCacheTypeError(std::string("Invalid Aozora cache member \"toc\": ") + error.what());
        }
    }

    // Appended in the order of the document, which is the order encode() wrote.
    for (const auto &[path, value] : objectOrEmpty(member(root, "cssTextByPath"), "cssTextByPath").items())
        state.cssTextByPath.append({qstr(path), textForm(value)});
    state.fontBytesByFamily = _decodeFontBytesByFamily(member(root, "fontBytesByFamily"), "fontBytesByFamily");
    return state;
}

QHash<QString, QStringList> AozoraProcessedCache::_decodeStringSetMap(const nlohmann::ordered_json &value,
                                                                      const char *name)
{
    QHash<QString, QStringList> out;
    for (const auto &[key, entries] : objectOrEmpty(value, name).items()) {
        QStringList set;
        for (const Json &entry : arrayOrEmpty(entries, name)) {
            if (!entry.is_string())
                typeError(name, "arrays of strings");
            const QString text = qstr(entry.get<std::string>());
            // Keeps the first of equal entries, in their original order: "a", "b", "a" gives "a",
            // "b".
            if (!set.contains(text))
                set.append(text);
        }
        out.insert(qstr(key), set);
    }
    return out;
}

// Only the outer value must be an object; an entry that is not a string is kept as its JSON text,
// so 7 becomes "7".
QHash<QString, QString> AozoraProcessedCache::_decodeStringMap(const nlohmann::ordered_json &value, const char *name)
{
    QHash<QString, QString> out;
    for (const auto &[key, entry] : objectOrEmpty(value, name).items())
        out.insert(qstr(key), textForm(entry));
    return out;
}

// Lenient like _decodeStringMap(): an entry that cannot be read as an integer becomes 0 and does
// not reject the cache.
QHash<QString, int> AozoraProcessedCache::_decodeIntMap(const nlohmann::ordered_json &value, const char *name)
{
    QHash<QString, int> out;
    for (const auto &[key, entry] : objectOrEmpty(value, name).items())
        out.insert(qstr(key), intValue(entry));
    return out;
}

QHash<QString, QMap<int, int>> AozoraProcessedCache::_decodeNestedIntMap(const nlohmann::ordered_json &value,
                                                                         const char *name)
{
    QHash<QString, QMap<int, int>> out;
    for (const auto &[key, inner] : objectOrEmpty(value, name).items()) {
        QMap<int, int> starts;
        for (const auto &[index, entry] : objectOrEmpty(inner, name).items()) {
            bool ok = false;
            const int paragraph = qstr(index).toInt(&ok, 10);
            // A key that is not a number counts as paragraph 0. insert() replaces, so of several
            // entries landing on one index the last remains.
            starts.insert(ok ? paragraph : 0, intValue(entry));
        }
        out.insert(qstr(key), starts);
    }
    return out;
}

OrderedEntries<QList<QByteArray>> AozoraProcessedCache::_decodeFontBytesByFamily(const nlohmann::ordered_json &value,
                                                                                   const char *name)
{
    OrderedEntries<QList<QByteArray>> out;
    for (const auto &[family, list] : objectOrEmpty(value, name).items()) {
        QList<QByteArray> fonts;
        // One entry that is not valid Base64 text throws and so fails the whole decode; fonts are
        // not skipped singly.
        for (const Json &entry : arrayOrEmpty(list, name))
            fonts.append(decodeBase64(entry, name));
        out.append({qstr(family), fonts});
    }
    return out;
}

// ---------------------------------------------------------------------------
// The cache file

QString AozoraProcessedCache::cachePathForBook(const QString &bookFilePath)
{
    // Depends on the folder alone, so two books in one folder get the same path; the fingerprint
    // check in decode() tells their caches apart.
    return QDir(QFileInfo(bookFilePath).absolutePath()).filePath(QString::fromLatin1(kFileName));
}

// Writes a temporary file first and renames it over the cache only when it is complete. Each
// failure throws std::runtime_error, and once writing has begun the temporary file is removed
// before the throw.
void AozoraProcessedCache::writeCacheFile(const QString &cachePath, const QString &json)
{
    const QFileInfo info(cachePath);
    if (!QDir().mkpath(info.absolutePath()))
        throw std::runtime_error("Cannot create folder " + utf8(info.absolutePath()));
    // In the same folder as the target, because rename(2) does not work across file systems.
    const QString tmpPath = cachePath + QStringLiteral(".tmp");
    QFile tmp(tmpPath);
    if (!tmp.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("Cannot write " + utf8(tmpPath) + ": " + utf8(tmp.errorString()));
    const QByteArray bytes = json.toUtf8();
    // QFile buffers its output, so a full disk may show only at flush(); both the byte count and
    // the flush must succeed.
    const bool written = tmp.write(bytes) == bytes.size() && tmp.flush();
    // Taken before close(), which can reset the device's error and change errno.
    const QString writeError = WriteFailure::fileErrorText(tmp, errno);
    tmp.close();
    if (!written) {
        QFile::remove(tmpPath);
        throw std::runtime_error("Cannot write " + utf8(tmpPath) + ": " + utf8(writeError));
    }
    // rename(2) replaces the old cache in one step, so there is never a
    // moment without a complete cache file.
    if (std::rename(QFile::encodeName(tmpPath).constData(), QFile::encodeName(cachePath).constData()) != 0) {
        // Copied before the removal below, which can overwrite errno.
        const std::string reason = std::strerror(errno);
        QFile::remove(tmpPath);
        throw std::runtime_error("Cannot replace " + utf8(cachePath) + ": " + reason);
    }
}

std::optional<QString> AozoraProcessedCache::readCacheFile(const QString &cachePath)
{
    QFile file(cachePath);
    // A missing file is the normal case for a book not cached yet, so it gives nullopt and not an
    // exception.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}
