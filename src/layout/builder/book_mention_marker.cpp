/*
 * Finds titles of other books in a text run and returns them as highlights. With precomputed
 * records it filters those that overlap the run; otherwise it detects mentions once per paragraph,
 * adds italic titles from the run itself, and collects a record of each new find. Statuses, the
 * book's own title and mentioned titles are compared through the same normalised key. The
 * paragraph cache, the seen keys and the collected records grow over the marker's life, so one
 * marker serves one build.
 */
#include "layout/builder/book_mention_marker.h"

#include <QDateTime>

namespace {

// The straight quote and both curly double quotes count as opening and as closing marks, so a
// title is stripped whichever way round its quotes are set.
bool isOpenMark(QChar c)
{
    return c == QChar(0x300A) || c == QChar(0x300E) || c == QChar(0x3008) || c == QChar(0x300C) ||
           c == QLatin1Char('"') || c == QChar(0x201C) || c == QChar(0x201D);
}

bool isCloseMark(QChar c)
{
    return c == QChar(0x300B) || c == QChar(0x300F) || c == QChar(0x3009) || c == QChar(0x300D) ||
           c == QLatin1Char('"') || c == QChar(0x201C) || c == QChar(0x201D);
}

} // namespace

QString BookMentionMarker::_stripBookMentionMarks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isOpenMark(text[start]))
        ++start;
    while (end > start && isCloseMark(text[end - 1]))
        --end;
    const QString stripped = text.mid(start, end - start).trimmed();
    // Text made of marks alone, such as 《》, would strip to nothing and is returned unchanged, so a
    // non-blank title does not get an empty key.
    return stripped.isEmpty() ? text : stripped;
}

// 《Dune》 and "dune" both give the key dune. The keys of the statuses map must be built the same
// way, or lookups miss.
QString BookMentionMarker::_bookMentionTitleKey(const QString &title)
{
    return _stripBookMentionMarks(title).trimmed().toLower();
}

// The id holds no node id, so it is unique within a paragraph at most; the mark's node ids tell
// paragraphs apart.
QString BookMentionMarker::_bookMentionId(BookMentionSource source, int start, int end)
{
    return QStringLiteral("book_mention_%1_%2_%3").arg(bookMentionSourceName(source)).arg(start).arg(end);
}

const QRegularExpression &BookMentionMarker::_nonWordPunctuation()
{
    static const QRegularExpression pattern(
        QStringLiteral("[\\s.,:;!?'()\\[\\]{}\\-\"\\x{201C}\\x{201D}\\x{2018}\\x{2019}\\x{2014}\\x{2013}\\x{2026}]+"));
    return pattern;
}

std::optional<QString> BookMentionMarker::_statusOf(const QString &title) const
{
    if (!_inputs.userId)
        return std::nullopt;
    const auto it = _inputs.statuses.constFind(_bookMentionTitleKey(title));
    if (it == _inputs.statuses.constEnd())
        return std::nullopt;
    return *it;
}

bool BookMentionMarker::_isOwnTitle(const QString &title) const
{
    return _inputs.bookTitle && !_inputs.bookTitle->isEmpty() &&
           _bookMentionTitleKey(title) == _bookMentionTitleKey(*_inputs.bookTitle);
}

Highlight BookMentionMarker::_mark(const QString &nodeId, BookMentionSource source, int start, int end,
                                   const QString &title) const
{
    Highlight mark;
    mark.id = _bookMentionId(source, start, end);
    mark.startNodeId = nodeId;
    mark.endNodeId = nodeId;
    mark.startOffset = start;
    mark.endOffset = end;
    // Without a user or a stored status the optional is empty, compares unequal and gives the
    // plain mention colour.
    mark.color = _statusOf(title) == QLatin1String("favored") ? kFavoredColor : kMentionColor;
    mark.text = title;
    return mark;
}

QList<Highlight> BookMentionMarker::_detectBookMentions(const QString &runText, int runStart, const QString &nodeId,
                                                        bool isItalic, std::optional<bool> chapterIsJapanese,
                                                        const QString &paragraphText)
{
    QList<Highlight> marks;
    if (nodeId.isEmpty())
        return marks;
    const int runEnd = runStart + int(runText.size());

    // The presence of the map decides, not its content: a node without an entry has no mentions,
    // and nothing is detected for it.
    if (_inputs.precomputed) {
        const auto entry = _inputs.precomputed->constFind(nodeId);
        if (entry == _inputs.precomputed->constEnd())
            return marks;
        for (const BookMentionRecord &record : *entry) {
            // Both ranges are half-open, so a mention that ends where the run starts is skipped. A
            // mention that crosses several runs is returned for each of them with its full
            // paragraph range.
            if (record.end <= runStart || record.start >= runEnd)
                continue;
            if (_statusOf(record.title) == QLatin1String("dismissed") || _isOwnTitle(record.title))
                continue;
            marks << _mark(nodeId, record.source, record.start, record.end, record.title);
        }
        return marks;
    }

    const QString paragraph = paragraphText.isEmpty() ? runText : paragraphText;
    auto japaneseFor = [&](const QString &text) {
        return chapterIsJapanese ? *chapterIsJapanese : text.contains(BookMentionDetector::japaneseKanaRegex());
    };
    // The first run of a node fixes the text that is searched; later runs reuse the result. The
    // caller must therefore pass the whole paragraph from the first run on.
    auto found = _paragraphMentions.constFind(nodeId);
    if (found == _paragraphMentions.constEnd())
        found = _paragraphMentions.insert(nodeId, BookMentionDetector::detect(paragraph, japaneseFor(paragraph)));

    QList<ParagraphLocalMention> local;
    for (const BookMentionRange &range : *found) {
        if (range.end > runStart && range.start < runEnd)
            local << ParagraphLocalMention{range.start, range.end, range.text, range.source, range.sideTitle};
    }
    if (isItalic) {
        // Offsets found in the run are moved to paragraph offsets: 3 to 10 in a run starting at 40
        // becomes 43 to 50.
        for (const BookMentionRange &range : BookMentionDetector::detect(runText, japaneseFor(runText), true, false))
            local << ParagraphLocalMention{range.start + runStart, range.end + runStart, range.text, range.source,
                                           range.sideTitle};
    }
    if (local.isEmpty())
        return marks;

    const bool anyItalic = std::any_of(local.begin(), local.end(), [](const ParagraphLocalMention &m) {
        return m.source == BookMentionSource::italicTitle;
    });
    if (anyItalic) {
        const QString trimmedParagraph = paragraph.trimmed();
        QList<ParagraphLocalMention> kept;
        for (const ParagraphLocalMention &mention : local) {
            if (mention.source != BookMentionSource::italicTitle) {
                kept << mention;
                continue;
            }
            // An italic title that is the whole paragraph (a heading set in
            // italics) is no mention of another book.
            QString rest = trimmedParagraph;
            const qsizetype at = rest.indexOf(mention.title);
            if (at >= 0)
                rest.remove(at, mention.title.size());
            rest.remove(_nonWordPunctuation());
            // For the paragraph "Dune." nothing but punctuation was left, so the title is dropped;
            // "He read Dune" leaves letters, so it is kept.
            if (!rest.trimmed().isEmpty())
                kept << mention;
        }
        local = kept;
        if (local.isEmpty())
            return marks;
    }

    for (const ParagraphLocalMention &mention : local) {
        if (_isOwnTitle(mention.title))
            continue;
        // A dismissed title gets no mark, but its record is still collected below. The book's own
        // title gets neither.
        if (_statusOf(mention.title) != QLatin1String("dismissed"))
            marks << _mark(nodeId, mention.source, mention.start, mention.end, mention.title);
        const QString key = QStringLiteral("%1:%2:%3:%4")
                                .arg(nodeId)
                                .arg(mention.start)
                                .arg(mention.end)
                                .arg(bookMentionSourceName(mention.source));
        // A paragraph's mention turns up again for every run it overlaps; the key lets one record
        // through.
        if (_seenKeys.contains(key))
            continue;
        _seenKeys.insert(key);
        BookMentionRecord record;
        record.paragraphNodeId = nodeId;
        record.start = mention.start;
        record.end = mention.end;
        record.title = mention.title;
        record.source = mention.source;
        record.detectedAt = QDateTime::currentDateTime();
        record.sideTitle = mention.sideTitle;
        _collected << record;
    }
    return marks;
}
