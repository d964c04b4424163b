#pragma once

#include <QHash>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// A map from block child id to a value that remembers insertion order (the
// block order of a chapter): page measurement fills it block by block, and
// the views walk it in that order ("the last block starting on or before
// this page") as well as look single ids up.
template <typename V>
class BlockKeyMap
{
public:
    using Entry = std::pair<QString, V>;

    void insert(const QString &key, const V &value)
    {
        const auto it = _index.constFind(key);
        if (it != _index.constEnd()) {
            _entries[size_t(*it)].second = value;
            return;
        }
        _index.insert(key, int(_entries.size()));
        _entries.emplace_back(key, value);
    }
    std::optional<V> value(const QString &key) const
    {
        const auto it = _index.constFind(key);
        if (it == _index.constEnd())
            return std::nullopt;
        return _entries[size_t(*it)].second;
    }
    bool contains(const QString &key) const { return _index.contains(key); }
    int size() const { return int(_entries.size()); }
    bool isEmpty() const { return _entries.empty(); }
    void clear()
    {
        _entries.clear();
        _index.clear();
    }
    const std::vector<Entry> &entries() const { return _entries; }
    typename std::vector<Entry>::const_iterator begin() const { return _entries.begin(); }
    typename std::vector<Entry>::const_iterator end() const { return _entries.end(); }

    // Same entries in the same order.
    bool operator==(const BlockKeyMap &other) const { return _entries == other._entries; }

private:
    std::vector<Entry> _entries;
    QHash<QString, int> _index;
};
