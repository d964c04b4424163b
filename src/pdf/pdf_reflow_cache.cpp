/*
 * Hands out one shared future per page and fills it from a coroutine that waits for the page's
 * text. Completion of the word census starts a second pass over the pages marked as depending on
 * it. Either pass can outlast the cache or its entry, so after a wait it checks that the cache
 * still lives and, before changing an entry, that the id is still its own.
 */
#include "pdf/pdf_reflow_cache.h"

#include "pdf/pdf_line_join.h"
#include "pdf/pdf_text_cache.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>

PdfReflowCache::PdfReflowCache(PdfTextCache &textCache, QObject *parent)
    : QObject(parent)
    , _textCache(textCache)
{
    connect(&_textCache, &PdfTextCache::wordCensusCompleted, this, &PdfReflowCache::_remakePages);
}

namespace {

// A line ending with a letter and a hyphen: a break that PdfLineJoin may
// ask the word census about, whichever line reflow reads next.
bool pdfReflowBreaksWords(const QString &text)
{
    for (qsizetype at = text.indexOf(QLatin1Char('\n')); at > 0; at = text.indexOf(QLatin1Char('\n'), at + 1)) {
        qsizetype end = at;
        while (end > 0 && text.at(end - 1).isSpace())
            --end;
        if (end >= 2 && PdfLineJoin::isHyphen(text.at(end - 1)) && text.at(end - 2).isLetter())
            return true;
    }
    return false;
}

} // namespace

QFuture<QList<PdfReflowBlock>> PdfReflowCache::blocksForPage(int pageNumber)
{
    const auto existing = _entries.constFind(pageNumber);
    if (existing != _entries.constEnd()) {
        QFuture<QList<PdfReflowBlock>> future = existing->future;
        _touch(pageNumber);
        return future;
    }
    _textCache.startWordCensus();
    auto promise = std::make_shared<QPromise<QList<PdfReflowBlock>>>();
    promise->start();
    const Entry entry{++_nextId, promise->future()};
    _entries.insert(pageNumber, entry);
    // Comes before the eviction below, so the new page stands last and a 61st page pushes out the
    // first in the list.
    _touch(pageNumber);
    while (_useOrder.size() > capacity)
        _entries.remove(_useOrder.takeFirst());
    (void)_load(pageNumber, entry.id, promise);
    // Taken from the local copy: with the text ready at once, _load may already have removed the
    // entry.
    return entry.future;
}

QCoro::Task<> PdfReflowCache::_load(int pageNumber, quint64 id,
                                    std::shared_ptr<QPromise<QList<PdfReflowBlock>>> promise)
{
    QPointer<PdfReflowCache> self(this);
    QFuture<std::optional<PdfPageText>> loading = _textCache.pageText(pageNumber);
    const std::optional<PdfPageText> text = co_await loading;
    QList<PdfReflowBlock> blocks;
    if (self) {
        if (!text) {
            const auto entry = _entries.constFind(pageNumber);
            // The page may have been dropped and requested again meanwhile; that newer entry is
            // not this load's to remove.
            if (entry != _entries.constEnd() && entry->id == id) {
                _entries.remove(pageNumber);
                _useOrder.removeOne(pageNumber);
            }
        } else {
            blocks = _extractor.extractFromPageText(*text, &_textCache.wordCensus());
            const auto entry = _entries.find(pageNumber);
            if (entry != _entries.end() && entry->id == id)
                entry->readsCensus = pdfReflowBreaksWords(text->text);
        }
    }
    // Reached even with the cache gone or the text missing, so callers waiting on the future get
    // at least an empty list.
    promise->addResult(blocks);
    promise->finish();
}

void PdfReflowCache::_remakePages()
{
    // Copied first, because a remake may run straight through and receivers of its signal may
    // request pages, changing the hash during the loop.
    QList<std::pair<int, Entry>> remade;
    for (auto entry = _entries.cbegin(); entry != _entries.cend(); ++entry)
        if (entry->readsCensus)
            remade.append({entry.key(), entry.value()});
    for (const auto &[pageNumber, entry] : std::as_const(remade))
        (void)_remake(pageNumber, entry.id, entry.future);
}

QCoro::Task<> PdfReflowCache::_remake(int pageNumber, quint64 id, QFuture<QList<PdfReflowBlock>> made)
{
    QPointer<PdfReflowCache> self(this);
    const QList<PdfReflowBlock> before = co_await made;
    if (!self)
        co_return;
    QFuture<std::optional<PdfPageText>> loading = _textCache.pageText(pageNumber);
    const std::optional<PdfPageText> text = co_await loading;
    if (!self || !text)
        co_return;
    const auto entry = _entries.find(pageNumber);
    if (entry == _entries.end() || entry->id != id)
        co_return;
    const QList<PdfReflowBlock> blocks = _extractor.extractFromPageText(*text, &_textCache.wordCensus());
    if (blocks == before)
        co_return;
    QPromise<QList<PdfReflowBlock>> promise;
    promise.start();
    promise.addResult(blocks);
    promise.finish();
    // The new id stops another remake begun for the old one; futures handed out earlier keep the
    // old blocks.
    entry->id = ++_nextId;
    entry->future = promise.future();
    // Comes last, as a receiver may request pages and so invalidate the iterator.
    emit pageChanged(pageNumber);
}

void PdfReflowCache::_touch(int pageNumber)
{
    _useOrder.removeOne(pageNumber);
    _useOrder.append(pageNumber);
}
