#include "pdf/pdf_reflow_cache.h"

#include "pdf/pdf_text_cache.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>

PdfReflowCache::PdfReflowCache(PdfTextCache &textCache, QObject *parent)
    : QObject(parent)
    , _textCache(textCache)
{
}

QFuture<QList<PdfReflowBlock>> PdfReflowCache::blocksForPage(int pageNumber)
{
    const auto existing = _entries.constFind(pageNumber);
    if (existing != _entries.constEnd()) {
        QFuture<QList<PdfReflowBlock>> future = existing->future;
        _touch(pageNumber);
        return future;
    }
    auto promise = std::make_shared<QPromise<QList<PdfReflowBlock>>>();
    promise->start();
    const Entry entry{++_nextId, promise->future()};
    _entries.insert(pageNumber, entry);
    _touch(pageNumber);
    while (_useOrder.size() > capacity)
        _entries.remove(_useOrder.takeFirst());
    (void)_load(pageNumber, entry.id, promise);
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
            if (entry != _entries.constEnd() && entry->id == id) {
                _entries.remove(pageNumber);
                _useOrder.removeOne(pageNumber);
            }
        } else {
            blocks = _extractor.extractFromPageText(*text, &_textCache.wordCensus());
        }
    }
    promise->addResult(blocks);
    promise->finish();
}

void PdfReflowCache::_touch(int pageNumber)
{
    _useOrder.removeOne(pageNumber);
    _useOrder.append(pageNumber);
}
