#pragma once

#include "pdf/pdf_reflow_block.h"
#include "pdf/pdf_reflow_extractor.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPromise>

#include <qcoro/qcorotask.h>

#include <memory>

class PdfTextCache;

// The reflow blocks of the 60 most recently used pages of a document. A
// page whose text came out as nothing is dropped again so a later request
// retries; a page with text but no block keeps its empty list.
//
// Line-end hyphens read as the whole document writes the words: the first
// request starts the text cache's word census, and when it is complete
// every page made before is made again; a page whose blocks come out
// otherwise is announced (pageChanged), so a page and the next read one
// spelling.
class PdfReflowCache : public QObject
{
    Q_OBJECT

public:
    static constexpr int capacity = 60;

    explicit PdfReflowCache(PdfTextCache &textCache, QObject *parent = nullptr);

    QFuture<QList<PdfReflowBlock>> blocksForPage(int pageNumber);

    bool contains(int pageNumber) const { return _entries.contains(pageNumber); }
    const QList<int> &useOrder() const { return _useOrder; }

signals:
    // The page's blocks were made again and differ; blocksForPage answers
    // the new ones.
    void pageChanged(int pageNumber);

private:
    struct Entry
    {
        quint64 id = 0;
        QFuture<QList<PdfReflowBlock>> future;
        // The page text breaks a word at a line end, which the census reads.
        bool readsCensus = false;
    };

    QCoro::Task<> _load(int pageNumber, quint64 id, std::shared_ptr<QPromise<QList<PdfReflowBlock>>> promise);
    void _remakePages();
    QCoro::Task<> _remake(int pageNumber, quint64 id, QFuture<QList<PdfReflowBlock>> made);
    void _touch(int pageNumber);

    PdfTextCache &_textCache;
    PdfReflowExtractor _extractor;
    QHash<int, Entry> _entries;
    QList<int> _useOrder;
    quint64 _nextId = 0;
};
