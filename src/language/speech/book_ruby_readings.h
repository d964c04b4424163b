#pragma once

#include "language/speech/tts_sentence.h"

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

class EpubV2Resolver;
struct EpubNode;

// The words a book itself gives a reading for (ruby over a base of kanji),
// gathered over all its chapters, for reading the same word aloud where it
// comes again without ruby: Aozora texts give a name's ruby once, at its
// first appearance. A word the book reads two ways is left out; so is a
// ruby in kanji (a gloss, not a reading).
class BookRubyReadings
{
public:
    // Every chapter of the book's reading order, parsed where not yet (a
    // chapter that fails to parse is skipped).
    static QCoro::Task<BookRubyReadings> ofBook(EpubV2Resolver *resolver);

    void addChapter(const EpubNode &root, const QString &chapterPath);
    bool isEmpty() const;

    // Where a word of the book stands in text outside the given ruby: the
    // book's reading of it, marked as given elsewhere, longest word first.
    QList<TextReading> readingsIn(const QString &text, const QList<TextReading> &rubies) const;
    // Each sentence's readings with those of readingsIn added.
    void addTo(QList<TtsSentence> &sentences) const;

private:
    void _add(const QString &base, const QString &reading);

    QHash<QString, QString> _readings; // base -> reading as written; empty: read two ways
    qsizetype _longest = 0;
};
