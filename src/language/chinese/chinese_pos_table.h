#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string_view>
#include <unordered_map>

// Word -> part-of-speech tag, parsed from the Chinese segmenter's word
// dictionary: one entry per line, "word<blank>frequency<blank>tag", where a
// blank is any run of spaces and tabs. Empty lines and lines that stop
// before the tag are skipped; a carriage return ending the tag is dropped;
// a later line for the same word wins.
//
// The dictionary holds some 350,000 words but only a few dozen tags, so the
// words stay in the file's own bytes and each maps to an index into tags().
// Immutable once parsed; one instance serves every window.
class ChinesePosTable
{
public:
    ChinesePosTable() = default;

    static ChinesePosTable parse(QByteArray utf8);

    // The tag of a word given in UTF-8, or an empty string when the table
    // lacks it.
    QString tagOf(std::string_view utf8Word) const;
    QString tagOf(const QString &word) const;

    qsizetype size() const { return qsizetype(_words.size()); }
    bool isEmpty() const { return _words.empty(); }
    const QStringList &tags() const { return _tags; }

private:
    QByteArray _bytes; // the parsed file; the keys below point into it
    std::unordered_map<std::string_view, uint32_t> _words;
    QStringList _tags;
};
