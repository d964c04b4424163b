/*
 * Turns chapter text into overlapping chunks, ranks embedded chunks against a question and writes
 * the prompt for the language model. On the way in, paragraphs become pieces with offsets, long
 * ones cut at sentence marks, and the pieces are packed into chunks. On the way out, the
 * question's vector is compared with the chunk vectors, and the chosen chunks go into the prompt
 * in reading order. A second prompt form takes plain chapter text and needs no vectors. Lengths
 * are counted in UTF-16 units throughout.
 */
#include "features/ai_context/chapter_rag_service.h"

#include "features/ai_context/embedding_vectors.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// A cut at `end` must not fall between the two halves of a surrogate pair
// (emoji, rare CJK): the model, the stored chunk and the prompt would get
// a broken character.
int pairSafeEnd(const QString &text, int end)
{
    if (end > 0 && end < text.size() && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        return end - 1;
    return end;
}

// The start moves forward past a split pair, so a tail cut here can be one unit shorter than asked
// for but not longer.
int pairSafeStart(const QString &text, int start)
{
    if (start > 0 && start < text.size() && text.at(start).isLowSurrogate() && text.at(start - 1).isHighSurrogate())
        return start + 1;
    return start;
}

const QRegularExpression &sentenceSplit()
{
    // The lookbehind matches no characters, so splitting here leaves each mark at the end of its
    // sentence and loses no text. A dot inside a number splits too: "3.14" gives "3." and "14",
    // which the packing into runs usually joins again.
    static const QRegularExpression pattern(QStringLiteral("(?<=[。．！？!?\\.;；])"));
    return pattern;
}

const QRegularExpression &overlapCut()
{
    static const QRegularExpression pattern(QStringLiteral("[。．！？!?\\.\\s]"));
    return pattern;
}

} // namespace

ChapterRagService::ChapterRagService(ResolvedEmbeddingProvider provider)
    : _provider(std::move(provider))
{
}

// The runs joined without a separator give the paragraph back unchanged, and paragraphPieces
// counts its offsets on that. A sentence of up to 1,300 units stays whole; a longer one is sliced,
// so 2,000 units without a mark become 900, 900 and 200.
QStringList ChapterRagService::splitSentenceRuns(const QString &paragraph)
{
    QStringList parts;
    for (const QString &part : paragraph.split(sentenceSplit(), Qt::SkipEmptyParts)) {
        if (part.size() <= maxPieceLength) {
            parts << part;
            continue;
        }
        int at = 0;
        while (at < part.size()) {
            int end = std::min<int>(at + targetChunkLength, part.size());
            end = pairSafeEnd(part, end);
            if (end <= at) // a lone pair at a slice start: take it whole
                end = std::min<int>(at + 2, part.size());
            parts << part.mid(at, end - at);
            at = end;
        }
    }
    QStringList runs;
    QString run;
    for (const QString &part : parts) {
        // Packs parts greedily: lengths 500, 300 and 200 give runs of 800 and 200, because 1,000
        // would pass the target. The check for an empty run lets a part longer than 900 stand as a
        // run of its own without an empty run before it.
        if (!run.isEmpty() && run.size() + part.size() > targetChunkLength) {
            runs << run;
            run.clear();
        }
        run += part;
    }
    if (!run.isEmpty())
        runs << run;
    return runs;
}

// Offsets count the trimmed, non-empty paragraphs as if joined by one character. Paragraphs of 10
// units, blank, and 5 units give 0 to 10 and 11 to 16. contentText() keeps a line for the blank
// one, so these offsets are not positions in its result.
QList<ChapterRagService::Piece> ChapterRagService::paragraphPieces(const ChapterTalkRequest &request)
{
    QList<Piece> pieces;
    int offset = 0;
    const QMap<int, QString> paragraphs = request.orderedParagraphs();
    for (auto it = paragraphs.cbegin(); it != paragraphs.cend(); ++it) {
        const QString text = it.value().trimmed();
        if (text.isEmpty())
            continue;
        if (text.size() <= maxPieceLength) {
            pieces << Piece{it.key(), text, offset, offset + int(text.size())};
        } else {
            int start = offset;
            for (const QString &run : splitSentenceRuns(text)) {
                pieces << Piece{it.key(), run, start, start + int(run.size())};
                // Runs of one paragraph touch each other, so no separator is counted between them.
                start += int(run.size());
            }
        }
        offset += int(text.size()) + 1;
    }
    return pieces;
}

// Gives the text the next chunk repeats from this one. From a longer body it takes the last 200
// units and drops everything up to the first sentence mark or whitespace, so the overlap does not
// open in the middle of a word. If there is no such place, all 200 units stay; if the only one is
// the very last character, nothing is left and there is no overlap.
QString ChapterRagService::tailForOverlap(const QString &body)
{
    if (body.size() <= overlapLength)
        return body + QLatin1Char('\n');
    const int start = pairSafeStart(body, int(body.size()) - overlapLength);
    QString tail = body.mid(start);
    const QRegularExpressionMatch cut = overlapCut().match(tail);
    if (cut.hasMatch())
        tail = tail.mid(cut.capturedEnd());
    if (tail.isEmpty())
        return {};
    return tail + QLatin1Char('\n');
}

// Pieces are added until the body reaches 900 units. A piece that would take it past 1,300 closes
// the chunk first, even a short one: 600 and then 800 make two chunks, since 1,400 is too long,
// while 600 and 600 make one of 1,200.
QList<ChapterChunk> ChapterRagService::chunkChapter(const ChapterTalkRequest &request)
{
    QList<ChapterChunk> chunks;
    const QList<Piece> pieces = paragraphPieces(request);
    if (pieces.isEmpty())
        return chunks;
    const QString title = request.chapterTitle.trimmed();
    const QString header = title.isEmpty() ? QString() : title + QLatin1Char('\n');
    QString overlap;
    QList<Piece> current;
    // Counts piece text alone; the title line, the overlap and the newlines between pieces come on
    // top, so a chunk's text can be longer than the limits.
    int length = 0;

    const auto close = [&] {
        if (current.isEmpty())
            return;
        QStringList texts;
        for (const Piece &piece : current)
            texts << piece.text;
        const QString body = texts.join(QLatin1Char('\n'));
        ChapterChunk chunk;
        chunk.index = int(chunks.size());
        chunk.text = header + overlap + body;
        // The hash covers the title line and the overlap too, so a new title or a changed end of
        // the previous chunk gives this chunk another hash, even when its own paragraphs are the
        // same.
        chunk.textHash = EmbeddingVectors::contentHash(chunk.text);
        chunk.startParagraph = current.first().paragraphIndex;
        chunk.endParagraph = current.last().paragraphIndex;
        // The offsets span the body alone, without the title and overlap put in front of it.
        chunk.sourceStartOffset = current.first().start;
        chunk.sourceEndOffset = current.last().end;
        chunks << chunk;
        // Taken from the body and not from the chunk's text, or titles and earlier overlaps would
        // be repeated from chunk to chunk. It must follow the use of the old overlap above.
        overlap = tailForOverlap(body);
        current.clear();
        length = 0;
    };

    for (const Piece &piece : pieces) {
        const int next = length + int(piece.text.size());
        if (length > 0 && next > targetChunkLength && next > maxPieceLength)
            close();
        current << piece;
        length += int(piece.text.size());
        if (length >= targetChunkLength)
            close();
    }
    // Closes what is left below the target; when the loop has just closed a chunk, this adds
    // nothing.
    close();
    return chunks;
}

QList<ChapterRagCrossMatch> ChapterRagService::selectAcross(const QList<ChapterRagSource> &sources,
                                                            const QVector<double> &questionVector,
                                                            const QString &modelId)
{
    struct Candidate
    {
        int source;
        int chunk; // position in the source's chunk list
        double score;
    };
    QList<Candidate> candidates;
    for (int s = 0; s < sources.size(); ++s) {
        const ChapterRagSource &source = sources[s];
        if (source.modelId != modelId || source.chunks.isEmpty() || source.vectors.isEmpty())
            continue;
        for (int c = 0; c < source.chunks.size(); ++c) {
            // Vectors are keyed by the chunk's own index, not its list position. A chunk without a
            // vector is passed over, so a chapter can be searched while it is still being
            // embedded.
            const auto vector = source.vectors.constFind(source.chunks[c].index);
            if (vector == source.vectors.cend())
                continue;
            candidates << Candidate{s, c, EmbeddingVectors::cosineSimilarity(questionVector, *vector)};
        }
    }
    if (candidates.isEmpty())
        return {};
    // The stable sort keeps source and chunk order among equal scores, so the same input gives the
    // same choice.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.score > b.score; });

    QList<Candidate> selected;
    for (const Candidate &candidate : candidates) {
        if (selected.size() >= maxSelected)
            break;
        // Stopping is enough because the scores only fall from here. With 0.80, 0.50 and 0.40, the
        // first two are taken, the second although weak, and the third ends the loop.
        if (candidate.score < weakScore && selected.size() >= minSelectedBeforeWeakStop)
            break;
        const ChapterChunk &chunk = sources[candidate.source].chunks[candidate.chunk];
        const bool inside = std::any_of(selected.begin(), selected.end(), [&](const Candidate &other) {
            if (other.source != candidate.source)
                return false;
            const ChapterChunk &chosen = sources[other.source].chunks[other.chunk];
            // A chunk whose paragraphs all lie within a chosen one's range is dropped: 12 to 12
            // goes when 10 to 14 is in. Of several chunks cut from one long paragraph, only the
            // best scored passes.
            return chunk.startParagraph >= chosen.startParagraph && chunk.endParagraph <= chosen.endParagraph;
        });
        if (!inside)
            selected << candidate;
    }
    if (!selected.isEmpty()) {
        // A copy, because appending to the list below may move its elements and leave a reference
        // dangling.
        const Candidate best = selected.first();
        const ChapterRagSource &source = sources[best.source];
        const int bestIndex = source.chunks[best.chunk].index;
        // Neighbours skip the limit, the weak score and the paragraph test, so up to six chunks
        // can come back. A best index of 7 asks for 6 and 8; one that does not exist is not found
        // and adds nothing.
        for (const int wanted : {bestIndex - 1, bestIndex + 1}) {
            for (int c = 0; c < source.chunks.size(); ++c) {
                if (source.chunks[c].index != wanted)
                    continue;
                const bool already = std::any_of(selected.begin(), selected.end(), [&](const Candidate &other) {
                    return other.source == best.source && other.chunk == c;
                });
                if (already)
                    break;
                const auto vector = source.vectors.constFind(wanted);
                const double score = vector == source.vectors.cend()
                                         ? 0.0
                                         : EmbeddingVectors::cosineSimilarity(questionVector, *vector);
                selected << Candidate{best.source, c, score};
                break;
            }
        }
    }
    std::stable_sort(selected.begin(), selected.end(), [&](const Candidate &a, const Candidate &b) {
        if (a.source != b.source)
            return a.source < b.source;
        return sources[a.source].chunks[a.chunk].index < sources[b.source].chunks[b.chunk].index;
    });
    QList<ChapterRagCrossMatch> matches;
    for (const Candidate &candidate : selected)
        matches << ChapterRagCrossMatch{sources[candidate.source], sources[candidate.source].chunks[candidate.chunk],
                                        candidate.score};
    return matches;
}

// The sources and the question are taken by value so that the coroutine owns them while it waits
// for the provider.
QCoro::Task<QList<ChapterRagCrossMatch>> ChapterRagService::retrieveAcross(QList<ChapterRagSource> sources,
                                                                           QString question) const
{
    const QString modelId = _provider.modelId;
    // Checked before the question is embedded, so no provider call is spent when there is nothing
    // to compare it with.
    const bool usable = std::any_of(sources.begin(), sources.end(), [&](const ChapterRagSource &source) {
        return source.modelId == modelId && !source.chunks.isEmpty() && !source.vectors.isEmpty();
    });
    if (!usable || !_provider.provider)
        co_return QList<ChapterRagCrossMatch>();
    // The local copy keeps the provider alive during the wait; after it, no member of the service
    // is read.
    std::shared_ptr<TextEmbeddingProvider> provider = _provider.provider;
    const QVector<double> vector = co_await provider->embedQuery(question);
    co_return selectAcross(sources, vector, modelId);
}

QString ChapterRagService::buildPromptAcross(const QList<ChapterRagCrossMatch> &matches,
                                             const QList<ChapterTalkRequest> &requests, const QString &chapterTitle,
                                             const QString &userRequest)
{
    QString prompt = QStringLiteral(
        "The user is reading a book chapter and wants to discuss it. Answer based on the chapter passages below; "
        "they are excerpts in reading order, not the full chapter.\n");
    const ChapterTalkRequest first = requests.isEmpty() ? ChapterTalkRequest() : requests.first();
    prompt += QStringLiteral("Book: ") + first.bookTitle + QLatin1Char('\n');
    const QString author = first.bookAuthor.trimmed();
    if (!author.isEmpty())
        prompt += QStringLiteral("Author: ") + author + QLatin1Char('\n');
    prompt += QStringLiteral("Chapter: ") + chapterTitle + QLatin1Char('\n');
    const bool several = requests.size() > 1;
    int total = 0;
    int n = 0;
    for (const ChapterRagCrossMatch &match : matches) {
        const QString passage = match.chunk.text.trimmed();
        // The budget counts passage text without its headings, and the first passage that does not
        // fit ends the list. Matches come in reading order, so the last ones are lost, whatever
        // their score: after four of 2,400 units, a fifth of 1,500 would make 11,100 and is left
        // out.
        if (total + passage.size() > passageBudget)
            break;
        total += int(passage.size());
        ++n;
        prompt += QStringLiteral("\n[Passage ") + QString::number(n);
        if (several)
            prompt += QStringLiteral(" · ") + match.source.request.chapterTitle;
        prompt += QStringLiteral("]\n") + passage + QLatin1Char('\n');
    }
    // The request must come last and its label on a line of its own, since userRequestOf() finds
    // it that way.
    prompt += QStringLiteral("\nUser request:\n") + userRequest;
    return prompt;
}

QString ChapterRagService::buildFallbackPromptAcross(const QList<ChapterTalkRequest> &requests,
                                                     const QString &chapterTitle, const QString &userRequest)
{
    QString prompt = QStringLiteral(
        "The user is reading a book chapter and wants to discuss it. The chapter text below may be truncated.\n");
    const QString bookTitle = requests.isEmpty() ? QString() : requests.first().bookTitle;
    prompt += QStringLiteral("Book: ") + bookTitle + QLatin1Char('\n');
    prompt += QStringLiteral("Chapter: ") + chapterTitle + QStringLiteral("\n\n");
    // One budget is shared by the chapters in order: with 5,000 and 6,000 units, the second is cut
    // to 3,000 and a third is not added.
    int budget = fallbackBudget;
    const bool several = requests.size() > 1;
    for (const ChapterTalkRequest &request : requests) {
        if (budget <= 0)
            break;
        const QString content = request.contentText();
        const QString text = content.left(budget);
        if (several)
            prompt += QLatin1Char('[') + request.chapterTitle + QStringLiteral("]\n");
        prompt += text + QStringLiteral("\n\n");
        budget -= int(text.size());
    }
    prompt += QStringLiteral("User request:\n") + userRequest;
    return prompt;
}

std::optional<QString> ChapterRagService::userRequestOf(const QString &prompt)
{
    // The book's own text may hold the words: the request is the last one.
    static const QString marker = QStringLiteral("User request:\n");
    const qsizetype at = prompt.lastIndexOf(marker);
    // The label counts only at the very start or right after a line break, as both builders write
    // it; the same words in the middle of a line give no request.
    if (at < 0 || (at > 0 && prompt[at - 1] != QLatin1Char('\n')))
        return std::nullopt;
    return prompt.mid(at + marker.size()).trimmed();
}
