#pragma once

#include "language/speech/tts_sentence.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

class EpubV2Resolver;
struct EpubNode;

// Turns one parsed chapter into the sentences read aloud, in order.
// Paragraphs are the engine's numbered blocks and their text is rebuilt from
// the text runs at the runs' own offsets, so a sentence's range is the range
// the views paint and the reading position uses.
class EpubTtsExtractor
{
public:
    static constexpr int kLongSentence = 220;
    static constexpr int kMinPieceBeforeSoftBreak = 110;

    struct _TtsParagraph
    {
        QString nodeId;
        int index = 0;
        QString text; // untrimmed
        QList<TextReading> readings; // ruby, offsets into text
    };
    struct _TextPart
    {
        int offset = 0;
        QString text;
    };
    struct _TextRange
    {
        int start = 0;
        int end = 0;
        bool operator==(const _TextRange &) const = default;
    };

    // Parses the chapter first when the resolver does not hold it yet;
    // throws what the parse throws.
    static QCoro::Task<QList<TtsSentence>> extractChapter(EpubV2Resolver *resolver, QString chapterPath,
                                                          bool skipFootnotes);
    static QList<TtsSentence> extractFromNode(const EpubNode &root, const QString &chapterPath, bool skipFootnotes);

    static QList<_TtsParagraph> _collectParagraphs(const EpubNode &root, const QString &chapterPath,
                                                   bool skipFootnotes);
    static QList<_TextRange> _splitIntoSentenceRanges(const QString &text);
    static void _addRange(QList<_TextRange> &ranges, const QString &text, int start, int end);
    static QList<_TextRange> _splitLongRange(const QString &text, _TextRange range);

    static bool isTerminator(QChar c);
    static bool isClosingMark(QChar c);
    static bool isSoftBreak(QChar c);
    static bool isSkippedTag(const QString &tag);
};
