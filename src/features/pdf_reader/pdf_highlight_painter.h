#pragma once

#include "reader_stores/highlight.h"
#include "pdf/pdf_page.h"
#include "pdf/pdf_page_text.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class PdfTextCache;
class QPainter;
class ThemeManager;

// Draws a document's highlights and saved look-up marks over its rendered
// pages. Highlights are not part of the PDF, so they are painted on every
// repaint from the character boxes of the page text (its own layer or the
// recognised one alike).
//
// paint() never waits: a page whose text is not cached starts one load and,
// when it ends, asks for one repaint. Runs on the UI thread.
class PdfHighlightPainter : public QObject
{
    Q_OBJECT

public:
    PdfHighlightPainter(std::function<void()> repaint, PdfTextCache &textCache, const ThemeManager &themes,
                        int pageCount, QObject *parent = nullptr);

    std::optional<QString> activeHighlightId;

    // Replaces the highlights by page: each is listed under every page of
    // the document from its start page to its end page.
    void setHighlights(const QList<Highlight> &highlights);
    const QHash<int, QList<Highlight>> &highlightsByPage() const { return _highlightsByPage; }

    // pageRect: the page in view coordinates.
    void paint(QPainter &painter, const QRectF &pageRect, const PdfPage &page);

    // The runs of the character range [start, end): one rectangle per line
    // (or per column of vertical text).
    static QList<PdfTextRect> _mergeCharRectsIntoRuns(const QList<PdfTextRect> &charRects, int start, int end);
    static bool _sameRun(const PdfTextRect &a, const PdfTextRect &b);

    // Colours of the current theme; for tests and the painter itself.
    static QColor fillColor(quint32 color, bool active, const QString &themeId);
    static QColor noteColor(quint32 color, const QString &themeId);

    const QSet<int> &pendingPages() const { return _pendingPages; }

private:
    void _startLoad(int pageNumber);

    std::function<void()> _repaint;
    PdfTextCache &_textCache;
    const ThemeManager &_themes;
    const int _pageCount;
    QHash<int, QList<Highlight>> _highlightsByPage;
    QSet<int> _pendingPages;
};
