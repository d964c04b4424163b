#pragma once

#include "reader_stores/book_mention_detector.h"
#include "reader_stores/book_mention_record.h"
#include "reader_stores/reader_marks.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <optional>


// Book-mention marks of one build: turns the titles a paragraph mentions
// into marks (ids "book_mention_<source>_<start>_<end>") for each text run,
// drops titles the user dismissed, the book's own title and italic spans
// that make up the whole paragraph, and collects the records of what it
// detected for the views to store.
//
// Two sources: records already detected for the chapter (then nothing is
// detected or collected), or detection on the spot, once per paragraph.
class BookMentionMarker
{
public:
    static constexpr quint32 kFavoredColor = 0x40DAA520;
    static constexpr quint32 kMentionColor = 0x33A78BFA;

    struct Inputs
    {
        std::optional<QHash<QString, QList<BookMentionRecord>>> precomputed; // node id -> records
        std::optional<QString> userId;
        std::optional<QString> bookTitle;
        std::optional<QString> bookUuid;
        QHash<QString, QString> statuses; // title key -> status of the user
    };

    explicit BookMentionMarker(Inputs inputs) : _inputs(std::move(inputs)) {}

    // Marks for one text run starting at paragraph offset `runStart`.
    // `chapterIsJapanese` is the chapter's flag (none while unknown);
    // `paragraphText` the text of the paragraph being built (empty: the run).
    QList<Highlight> _detectBookMentions(const QString &runText, int runStart, const QString &nodeId, bool isItalic,
                                         std::optional<bool> chapterIsJapanese, const QString &paragraphText);

    static QString _stripBookMentionMarks(const QString &text);
    static QString _bookMentionTitleKey(const QString &title);
    static QString _bookMentionId(BookMentionSource source, int start, int end);
    static const QRegularExpression &_nonWordPunctuation();

    // Records made by on-the-spot detection, in order of first sight.
    const QList<BookMentionRecord> &collectedRecords() const { return _collected; }
    // Paragraphs detected so far (each at most once).
    int detectedParagraphCount() const { return int(_paragraphMentions.size()); }

private:
    struct ParagraphLocalMention
    {
        int start = 0;
        int end = 0;
        QString title;
        BookMentionSource source = BookMentionSource::titleBracket;
        std::optional<QString> sideTitle;
    };

    std::optional<QString> _statusOf(const QString &title) const;
    bool _isOwnTitle(const QString &title) const;
    Highlight _mark(const QString &nodeId, BookMentionSource source, int start, int end, const QString &title) const;

    Inputs _inputs;
    QHash<QString, QList<BookMentionRange>> _paragraphMentions;
    QSet<QString> _seenKeys;
    QList<BookMentionRecord> _collected;
};
