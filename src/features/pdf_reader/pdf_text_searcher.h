#pragma once

#include "pdf/pdf_line_join.h"
#include "pdf/pdf_page.h"
#include "pdf/pdf_page_text.h"
#include "pdf/pdf_viewer_events.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class PdfViewerController;
class QPainter;

// The in-document text search of the PDF reader, bound to the viewer's
// controller. It walks the pages' texts (the reader's text cache, so
// recognised pages are searched too) in page order, with kPagesAhead loads
// asked for at a time: the document's thread reads the next pages while the
// reader's thread matches one and shows its results (one load at a time
// left the document's thread idle whenever the reader's thread was busy
// painting), and a long search never holds more loads than the cache keeps.
// Matches are announced as they are found (changed()), with the running
// flag; a new query or a reset abandons the walk in progress (its late
// answers are ignored).
//
// Matching is QString::indexOf(query, from, Qt::CaseInsensitive), as the
// EPUB search matches, on the page's lines in the order reflow reads them
// (PdfReflowExtractor::readingText) read as running text (PdfLineJoin: a
// line break is a space, a word broken with a hyphen at a line end is one
// word; a compound keeping that hyphen is found as well) and on the query,
// both with compatibility ideographs (Kangxi radicals, CJK compatibility
// ideographs) standing for their unified forms. Matches are page-text
// ranges: a broken word's range holds both its parts, the hyphen and the
// line break between them. Where the page text holds the lines of a match
// apart (the next line in reading order is elsewhere in it), the match also
// lists its pieces, and its marks cover those only.
//
// paint() marks the matches of a page (the current one stronger); the
// reader adds it after the highlight painter.
class PdfTextSearcher : public QObject
{
    Q_OBJECT

public:
    struct Match
    {
        int pageNumber = 0;
        QString pageText;
        int start = 0;
        int end = 0; // exclusive
        // The page-text ranges of a match across lines the page text holds
        // apart, in reading order; empty when [start, end) is the match.
        QList<std::pair<int, int>> pieces;
        // The ranges to mark: the pieces, or [start, end).
        QList<std::pair<int, int>> ranges() const;
        bool operator==(const Match &) const = default;
    };
    using PageTextSource = std::function<QFuture<std::optional<PdfPageText>>(int pageNumber)>;
    // Page loads a walk keeps asked for (well under PdfTextCache::capacity).
    static constexpr int kPagesAhead = 4;
    // The marks' colours (ARGB): amber for a match, orange for the current one.
    static constexpr quint32 kMatchColor = 0x66FFC107u;
    static constexpr quint32 kCurrentMatchColor = 0x8CFF6D00u;

    // controller may be null (tools search without a view): the go-to calls
    // then only move the current match.
    PdfTextSearcher(PdfViewerController *controller, int pageCount, PageTextSource texts, QObject *parent = nullptr);
    ~PdfTextSearcher() override;

    // Searches for the text as typed; an empty query resets.
    void startTextSearch(const QString &query);
    void resetTextSearch();
    void goToNextMatch();
    void goToPreviousMatch();
    void goToMatchOfIndex(int index);

    const QList<Match> &matches() const { return _matches; }
    bool isSearching() const { return _searching; }
    QString query() const { return _query; }
    std::optional<int> currentIndex() const { return _current; }
    // Pages whose texts were asked for by the walks so far.
    int pagesLoaded() const { return _pagesLoaded; }

    // Draws the page's matches over it (pageRect: the page in view
    // coordinates). The page's colour filter applies to the marks as well:
    // under an inverting one they are drawn inverted, so they read amber.
    void paint(QPainter &painter, const QRectF &pageRect, const PdfPage &page,
               PdfColorFilter filter = PdfColorFilter::none) const;

    // The text with compatibility ideographs replaced by their unified forms,
    // where that keeps the length.
    static QString foldCompatibilityIdeographs(const QString &text);
    // [start, end) in text of every match of query, left to right, not
    // overlapping.
    static QList<std::pair<int, int>> findMatches(const QString &text, const QString &query);
    // The running texts search reads on a page, each with the page offset
    // of every unit: the lines in reflow's order (PdfReflowExtractor::
    // readingText), the same keeping every line-end hyphen where one was
    // left out, and, where reflow reads the lines in another order than the
    // page text holds them, the page text in its own order (both ways).
    struct PageReadings
    {
        QString pageText;
        QList<PdfLineJoin::Joined> joined;
        // Each reading's text with compatibility ideographs folded.
        QStringList haystacks;
    };
    static PageReadings readingsOf(const PdfPageText &page);
    // The matches of query on the page's lines in reading order, each as its
    // page-text ranges (one, or its pieces in reading order), by their first
    // offsets; a later reading adds only matches overlapping none found by
    // those before it.
    static QList<QList<std::pair<int, int>>> findMatches(const PdfPageText &page, const QString &query);
    static QList<QList<std::pair<int, int>>> findMatches(const PageReadings &readings, const QString &query);

signals:
    void changed();

private:
    QCoro::Task<> _run(quint64 generation, QString query);
    void _scrollToCurrent();

    QPointer<PdfViewerController> _controller;
    const int _pageCount;
    PageTextSource _texts;
    QString _query;
    QList<Match> _matches;
    // Character boxes of the pages with matches (for painting and scrolling).
    QHash<int, QList<PdfTextRect>> _boxes;
    QHash<int, QList<int>> _matchesByPage;
    std::optional<int> _current;
    bool _searching = false;
    quint64 _generation = 0;
    int _pagesLoaded = 0;
};
