/*
 * Builds the annotation context of a chat prompt. buildPrompt hands the request to
 * rankAnnotations, which embeds it and then walks the items, their parts and the chunks of those
 * parts, comparing vectors by cosine. A chunk's vector is looked for in _vectorCache, then in the
 * database, and only then asked of the provider. The matches that pass the score limits go to
 * buildPromptFromMatches, while an exception on the way leads to buildFullWaitingRoomPromptText,
 * which needs no vectors.
 */
#include "features/ai_context/annotation_rag_service.h"

#include "core/database/app_database.h"
#include "features/ai_context/embedding_provider_loader.h"
#include "features/ai_context/embedding_vectors.h"
#include "features/ai_context/prompt_text_cut.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

const QString kAnnotationMatchesHeader =
    QStringLiteral("Use the following semantically matched annotations as context for this request:");
const QString kAnnotationFullHeader = QStringLiteral("Use the following selected annotations as context for this request:");

// The entry's first lines: its number, the book title and the author.
QString annotationEntryHead(int number, const AIContextAnnotationItem &item)
{
    QString entry = QStringLiteral("\n\n[") + QString::number(number) + QStringLiteral("] ") + item.bookTitle
                    + QLatin1Char('\n');
    const QString author = item.bookAuthor.value_or(QString()).trimmed();
    if (!author.isEmpty())
        entry += QStringLiteral("Author: ") + author + QLatin1Char('\n');
    return entry;
}

// Works on single UTF-16 units: kana, ideographs from U+3400 to U+9FFF and Hangul syllables. An
// ideograph outside the basic plane arrives as two surrogates, which fall in none of the ranges;
// estimateInputTokens counts the pair as two other units, so about one token at half each.
bool annotationTokenIsCjk(char16_t unit)
{
    return (unit >= 0x3040 && unit <= 0x30FF) || (unit >= 0x3400 && unit <= 0x9FFF)
           || (unit >= 0xAC00 && unit <= 0xD7AF);
}

} // namespace

AnnotationRagService::AnnotationRagService(ResolvedEmbeddingProvider resolved, AppDatabase *database)
    : _resolved(std::move(resolved))
    , _database(database)
{
}

QCoro::Task<std::shared_ptr<AnnotationRagService>> AnnotationRagService::fromCurrentConfig(
    const EmbeddingProviderResolver *resolver, AppDatabase *database)
{
    const std::optional<ResolvedEmbeddingProvider> resolved = co_await EmbeddingProviderLoader::load(resolver);
    if (!resolved || !resolved->provider)
        co_return std::shared_ptr<AnnotationRagService>();
    co_return std::make_shared<AnnotationRagService>(*resolved, database);
}

// A text of 2,500 units gives the windows 0-1300, 1100-2400 and 2200-2500. The overlap keeps a
// sentence that straddles one window's end whole in the next, if it is no longer than 200 units.
QList<AnnotationTextChunk> AnnotationRagService::chunksForText(const QString &text)
{
    QList<AnnotationTextChunk> chunks;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return chunks;
    const int length = int(trimmed.size());
    if (length <= chunkLength) {
        chunks << AnnotationTextChunk{0, trimmed, EmbeddingVectors::contentHash(trimmed), 0, length};
        return chunks;
    }
    int index = 0;
    for (int start = 0; start < length; start += chunkStep) {
        const int end = std::min(start + chunkLength, length);
        const QString window = trimmed.mid(start, end - start).trimmed();
        if (!window.isEmpty()) {
            chunks << AnnotationTextChunk{index, window, EmbeddingVectors::contentHash(window), start, end};
            ++index;
        }
        // Stops once a window reaches the end. For 2,400 units the second window ends there, and a
        // third from 2200 would only repeat its last 200 units.
        if (end >= length)
            break;
    }
    return chunks;
}

// The order matters to rankAnnotations, where an equal score does not replace an earlier one: a
// highlight wins a tie against its note. An annotation with neither text gives an empty list and
// is passed over in the ranking.
AnnotationRagService::Parts AnnotationRagService::embeddingPartsForAnnotation(const AIContextAnnotationItem &item)
{
    Parts parts;
    const QString target = item.highlightedText.value_or(QString()).trimmed();
    if (!target.isEmpty())
        parts << qMakePair(AnnotationEmbeddingPart::targetText, target);
    const QString note = item.noteContent.value_or(QString()).trimmed();
    if (!note.isEmpty())
        parts << qMakePair(AnnotationEmbeddingPart::note, note);
    return parts;
}

int AnnotationRagService::expectedChunkCount(const QList<AIContextAnnotationItem> &items)
{
    int count = 0;
    for (const AIContextAnnotationItem &item : items) {
        for (const auto &part : embeddingPartsForAnnotation(item))
            count += int(chunksForText(part.second).size());
    }
    return count;
}

QString AnnotationRagService::embeddingRowId(const QString &annotationId, const QString &userId,
                                             const QString &partTag, const QString &modelId,
                                             const QString &contentHash, int chunkIndex,
                                             const QString &chunkTextHash)
{
    // The order and the separator are part of every stored id: changing either gives the same
    // chunk a new id. Since the text hashes are included, edited text gets a different id as well.
    const QStringList parts{annotationId, userId, partTag, modelId, contentHash, QString::number(chunkIndex),
                            chunkTextHash};
    return QString::fromLatin1(
        QCryptographicHash::hash(parts.join(QStringLiteral("::")).toUtf8(), QCryptographicHash::Sha256).toHex());
}

AnnotationEmbedding AnnotationRagService::embeddingRow(const AIContextAnnotationItem &item,
                                                       AnnotationEmbeddingPart part, const QString &contentHash,
                                                       const AnnotationTextChunk &chunk, const QString &modelId,
                                                       const QVector<double> &vector, const QDateTime &now)
{
    const QString tag = AnnotationEmbeddingParts::tag(part);
    AnnotationEmbedding row;
    row.id = embeddingRowId(item.annotationId, item.userId, tag, modelId, contentHash, chunk.index, chunk.textHash);
    row.annotationId = item.annotationId;
    row.userId = item.userId;
    row.part = tag;
    row.modelId = modelId;
    row.contentHash = contentHash;
    row.chunkIndex = chunk.index;
    row.chunkTextHash = chunk.textHash;
    row.sourceStartOffset = chunk.start;
    row.sourceEndOffset = chunk.end;
    row.dimension = vector.size();
    row.embedding = EmbeddingVectors::vectorToBytes(vector);
    row.createdAt = now;
    row.updatedAt = now;
    return row;
}

// The parameters are taken by value because the coroutine can suspend; references to a caller's
// temporaries might no longer be valid when it resumes.
QCoro::Task<QVector<double>> AnnotationRagService::_embedPartChunk(AIContextAnnotationItem item,
                                                                   AnnotationEmbeddingPart part, QString contentHash,
                                                                   AnnotationTextChunk chunk)
{
    const QString key = QStringList{item.annotationId, AnnotationEmbeddingParts::tag(part), contentHash,
                                    QString::number(chunk.index), chunk.textHash}
                            .join(QStringLiteral("::"));
    const auto cached = _vectorCache.constFind(key);
    if (cached != _vectorCache.constEnd())
        co_return *cached;
    // A failure raises before the cache is written, so the next ranking
    // tries again.
    QCoro::Task<QVector<double>> loading = _loadOrCreateStoredEmbedding(item, part, contentHash, chunk);
    const QVector<double> vector = co_await loading;
    _vectorCache.insert(key, vector);
    co_return vector;
}

QCoro::Task<QVector<double>> AnnotationRagService::_loadOrCreateStoredEmbedding(AIContextAnnotationItem item,
                                                                                AnnotationEmbeddingPart part,
                                                                                QString contentHash,
                                                                                AnnotationTextChunk chunk)
{
    const QString tag = AnnotationEmbeddingParts::tag(part);
    const QString modelId = _resolved.modelId;
    if (_database) {
        // The content hash covers the whole part text, not just the chunk. Editing the end of a
        // long highlight therefore makes this lookup miss for all its chunks, including those
        // whose own text stayed the same, and they are embedded again.
        const std::optional<AnnotationEmbedding> stored = _database->getAnnotationEmbeddingChunk(
            item.annotationId, item.userId, tag, modelId, contentHash, chunk.index, chunk.textHash);
        if (stored)
            co_return EmbeddingVectors::vectorFromBytes(stored->embedding);
    }
    std::shared_ptr<TextEmbeddingProvider> provider = _resolved.provider;
    if (!provider)
        throw std::runtime_error("no embedding provider");
    QCoro::Task<QVector<double>> embedding = provider->embedDocument(chunk.text);
    const QVector<double> vector = co_await embedding;
    if (_database) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        _database->upsertAnnotationEmbedding(embeddingRow(item, part, contentHash, chunk, modelId, vector, now));
    }
    co_return vector;
}

// The request has to be embedded on each call, so a provider is needed even when every annotation
// vector is already stored. Chunks are awaited one after another, so a first ranking of many long
// annotations takes the sum of their embedding times.
QCoro::Task<QList<AnnotationRagMatch>> AnnotationRagService::rankAnnotations(QList<AIContextAnnotationItem> items,
                                                                            QString query)
{
    std::shared_ptr<TextEmbeddingProvider> provider = _resolved.provider;
    if (!provider)
        throw std::runtime_error("no embedding provider");
    QCoro::Task<QVector<double>> querying = provider->embedQuery(query);
    const QVector<double> queryVector = co_await querying;

    QList<AnnotationRagMatch> matches;
    for (const AIContextAnnotationItem &item : std::as_const(items)) {
        const Parts parts = embeddingPartsForAnnotation(item);
        if (parts.isEmpty())
            continue;
        std::optional<AnnotationRagMatch> best;
        for (const auto &part : parts) {
            const QString contentHash = EmbeddingVectors::contentHash(part.second);
            const double weight = AnnotationEmbeddingParts::weight(part.first);
            std::optional<double> partBest;
            QString partText;
            for (const AnnotationTextChunk &chunk : chunksForText(part.second)) {
                QCoro::Task<QVector<double>> embedding = _embedPartChunk(item, part.first, contentHash, chunk);
                const QVector<double> vector = co_await embedding;
                // The weight applies before any comparison with the limits. With the 0.9 of a
                // note, a cosine of 0.78 becomes 0.702 and misses strongMatchScore, while a
                // highlight with the same cosine passes at 0.78.
                const double score = EmbeddingVectors::cosineSimilarity(queryVector, vector) * weight;
                if (!partBest || score > *partBest) {
                    partBest = score;
                    partText = chunk.text;
                }
            }
            if (partBest && (!best || *partBest > best->score))
                best = AnnotationRagMatch{item, *partBest, part.first, partText};
        }
        // A NaN score must not get into the list: it compares false with everything, which breaks
        // the ordering that the sort below relies on.
        if (best && std::isfinite(best->score))
            matches << *best;
    }
    // Stable, so annotations with equal scores keep the order in which they were given.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const AnnotationRagMatch &a, const AnnotationRagMatch &b) { return a.score > b.score; });

    QList<AnnotationRagMatch> strong;
    for (const AnnotationRagMatch &match : std::as_const(matches)) {
        if (match.score >= strongMatchScore && strong.size() < maxMatches)
            strong << match;
    }
    if (!strong.isEmpty())
        co_return strong;
    // The lower limit counts only when nothing is strong. Scores of 0.81, 0.74 and 0.70 return the
    // first two, whereas 0.70 and 0.65 return just the 0.70.
    QList<AnnotationRagMatch> single;
    if (!matches.isEmpty() && matches.first().score >= singleMatchScore)
        single << matches.first();
    co_return single;
}

// Three results are possible. No items or no match leave the prompt empty with fallback false,
// found matches fill both prompt and matches, and a std::exception from ranking or prompt building
// gives the full list with fallback true. Other exception types pass through to the caller.
QCoro::Task<AnnotationRagService::PromptOutcome> AnnotationRagService::buildPrompt(QList<AIContextAnnotationItem> items,
                                                                                  QString request)
{
    PromptOutcome outcome;
    if (items.isEmpty())
        co_return outcome;
    QString failure;
    try {
        QCoro::Task<QList<AnnotationRagMatch>> ranking = rankAnnotations(items, request);
        outcome.matches = co_await ranking;
        if (!outcome.matches.isEmpty())
            outcome.prompt = buildPromptFromMatches(outcome.matches, request);
        co_return outcome;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    qWarning().noquote() << QStringLiteral("Annotation ranking failed, using every annotation: ") + failure;
    // Matches may already be set if building the prompt from them threw; clearing them keeps the
    // rule that a fallback outcome lists none.
    outcome.matches.clear();
    outcome.fallback = true;
    // Items cannot be empty here, so the builder returns a text. It has no length limit, unlike
    // the prompt made from matches: this one grows with the annotations picked.
    outcome.prompt = buildFullWaitingRoomPromptText(items).value_or(QString()) + QStringLiteral("\n\n") + request;
    co_return outcome;
}

QCoro::Task<std::optional<QString>> AnnotationRagService::buildPromptText(QList<AIContextAnnotationItem> items,
                                                                         QString request)
{
    QCoro::Task<PromptOutcome> building = buildPrompt(items, request);
    const PromptOutcome outcome = co_await building;
    co_return outcome.prompt;
}

QString AnnotationRagService::buildPromptFromMatches(const QList<AnnotationRagMatch> &matches, const QString &request)
{
    QString prompt = kAnnotationMatchesHeader;
    int used = 0;
    for (int i = 0; i < matches.size(); ++i) {
        const AnnotationRagMatch &match = matches[i];
        QString entry = annotationEntryHead(i + 1, match.item);
        // A long highlight is shown from its start, cut by targetTextBudget, while the best chunk
        // may lie further in. That is why the chunk follows under its part's tag, even if it
        // repeats the beginning of a short highlight.
        const QString target = match.item.highlightedText.value_or(QString()).trimmed();
        if (!target.isEmpty())
            entry += QStringLiteral("Target text: ") + PromptTextCut::left(target, targetTextBudget) + QLatin1Char('\n');
        const QString matched = match.matchedText.trimmed();
        if (!matched.isEmpty())
            entry += AnnotationEmbeddingParts::tag(match.part) + QStringLiteral(": ") + matched + QLatin1Char('\n');
        // Entries after the first that would pass the budget are left out
        // too, so the numbering never skips.
        if (used + entry.size() > entryBudget)
            break;
        used += int(entry.size());
        prompt += entry;
    }
    prompt += QStringLiteral("\nUser request:\n") + request;
    return prompt;
}

std::optional<QString> AnnotationRagService::buildFullWaitingRoomPromptText(const QList<AIContextAnnotationItem> &items)
{
    if (items.isEmpty())
        return std::nullopt;
    QString prompt = kAnnotationFullHeader;
    for (int i = 0; i < items.size(); ++i) {
        const AIContextAnnotationItem &item = items[i];
        prompt += annotationEntryHead(i + 1, item);
        const QString target = item.highlightedText.value_or(QString()).trimmed();
        if (!target.isEmpty())
            prompt += QStringLiteral("Target text: ") + target + QLatin1Char('\n');
        const QString note = item.noteContent.value_or(QString()).trimmed();
        if (!note.isEmpty())
            prompt += QStringLiteral("Note: ") + note + QLatin1Char('\n');
    }
    prompt += QStringLiteral("\nUser request:\n");
    return prompt;
}

// For "Hello world 你好!" there are 13 non-space units: 2 CJK, 10 in words and 1 other. The result
// is 2 + (10 + 3) / 4 + (1 + 1) / 2 = 2 + 3 + 1 = 6; the added 3 and 1 make the integer divisions
// round up.
int AnnotationRagService::estimateInputTokens(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0;
    int cjk = 0;
    int nonSpace = 0;
    for (const QChar c : trimmed) {
        if (c.isSpace())
            continue;
        ++nonSpace;
        if (annotationTokenIsCjk(c.unicode()))
            ++cjk;
    }
    // A mark between letters or digits belongs to the word, so "e-mail" is 6 word units and its
    // hyphen is not counted again among the others. Being static, the pattern is built once for
    // all calls.
    static const QRegularExpression words(QStringLiteral("[A-Za-z0-9]+(?:[._'/-][A-Za-z0-9]+)*"));
    int wordUnits = 0;
    for (QRegularExpressionMatchIterator it = words.globalMatch(trimmed); it.hasNext();)
        wordUnits += int(it.next().capturedLength());
    const int others = std::max(0, nonSpace - cjk - wordUnits);
    return cjk + (wordUnits + 3) / 4 + (others + 1) / 2;
}
