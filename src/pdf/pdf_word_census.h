#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringView>

// What a document itself writes of the words its line ends break with a
// hyphen. A hyphen at a line end before a lower-case letter is either a
// break the typesetter put in ("adip-" / "iscing") or a compound's own
// hyphen ("self-" / "conceit"); the rest of the document tells which: it
// writes the word whole ("adipiscing") or with its hyphen in mid-line
// ("self-conceit"). A word seen only broken reads as the producer sets
// text: typesetters hyphenate, word processors do not.
//
// Counts grow page by page as the pages' texts are read, each page once;
// a decision uses what is known then. Words are counted in lower case, by
// a 64-bit hash of their letters (no string is kept for a word).
class PdfWordCensus
{
public:
    enum class Producer { unknown, hyphenates, keepsHyphens };

    // The producer from the document's Producer and Creator entries.
    static Producer producerOf(const QString &producerAndCreator);

    void setProducer(Producer producer) { _producer = producer; }
    Producer producer() const { return _producer; }

    // Counts the words of a page text (its lines separated by "\n"); a page
    // already counted is left alone. Words next to a line-end hyphen are
    // pieces, not words, and are not counted.
    void addPage(int pageNumber, QStringView pageText);
    bool hasPage(int pageNumber) const { return _pages.contains(pageNumber); }

    // Whether "head-" at a line end and "tail" on the next line read as one
    // word without the hyphen.
    bool readsJoined(QStringView head, QStringView tail) const;

    int wholeCount(QStringView word) const { return _whole.value(_key(word)); }
    int hyphenatedCount(QStringView joinedWord) const { return _hyphenated.value(_key(joinedWord)); }

private:
    // The hash of a word's units in lower case, its hyphens left out, from
    // a running value (a word in two parts hashes as one).
    static quint64 _key(QStringView word, quint64 running = 14695981039346656037ull);
    void _count(QStringView token);

    QHash<quint64, int> _whole;
    // By the word without its hyphens: "self-conceit" counts "selfconceit".
    QHash<quint64, int> _hyphenated;
    QSet<int> _pages;
    Producer _producer = Producer::unknown;
};
