#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <vector>

// The traditional-to-simplified character table behind the Chinese script
// proxy, parsed from the text layout of OpenCC's character list:
//   閒<TAB>闲 间        (key, tab, candidates separated by spaces)
// Empty lines and "#" comments are skipped, as are lines without a tab, with
// an empty key or with no candidate; only the first candidate counts and a
// later line for the same key wins.
//
// Immutable once parsed, so one instance is shared by every window.
class ChineseScriptTable
{
public:
    struct ParseOutcome
    {
        std::shared_ptr<const ChineseScriptTable> table; // null on failure
        QString error;
    };

    ChineseScriptTable() = default;

    // Never throws: invalid UTF-8 gives an error, not a table.
    static ParseOutcome parse(const QByteArray &bytes);

    // Every entry as stored: key -> first candidate.
    const QHash<QString, QString> &entries() const { return _entries; }
    bool isEmpty() const { return _entries.isEmpty(); }

    // The text with each character replaced through the table. Offsets are
    // kept: a character is replaced only by one character of the same UTF-16
    // length; entries that would change the length leave it as it is.
    QString toSimplifiedProxy(const QString &text) const;

private:
    void _index();

    QHash<QString, QString> _entries;
    // The entries that keep offsets, for the conversion: every code unit of
    // the Basic Multilingual Plane maps to itself unless replaced, and a
    // small map serves the supplementary planes.
    std::vector<char16_t> _bmp;
    QHash<char32_t, char32_t> _supplementary;
};
