#pragma once

// Between the PDF page viewer's own text selection and the rest of the
// reader, one per open document.
//
// It turns document positions into characters of page texts (hit test),
// selects a whole token on a double click or long press, snaps the ends of
// a finished selection to token edges (smart selection) or keeps them as
// they are, and publishes every settled selection: as a snapshot (text,
// sentence, AI context, page ranges, positions) and as the start and end
// positions of the window's SelectionNotifier.
//
// Generation counter: raised by each change of the viewer's selection, each
// direct publication (applySelectionNow) and each clear. Every asynchronous
// step remembers the generation it started under and drops its result when
// a newer one came meanwhile, so of overlapping changes the last one wins.
//
// The viewer announces its changes in a later event-loop turn; the
// coordinator follows them itself. A snapped selection is set on the viewer
// again, whose announcement brings it back here, now unchanged by snapping,
// and publishes it. When the coordinator sets the viewer's selection itself
// (a token, a highlight) it publishes right after the viewer's announcement,
// which puts the announcement's own follow-up out of date.
//
// UI thread only.

#include "reader_stores/highlight.h"
#include "pdf/pdf_page.h"
#include "pdf/pdf_page_text.h"
#include "pdf/pdf_text_selection.h"
#include "services/selection_position.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class PdfTextCache;
class PdfViewerController;
class ReaderSettingsManager;
class SelectionNotifier;

// The character under a position: the viewer's page, its text from the text
// cache and the index into that text.
struct PdfCharHit
{
    PdfPage page;
    PdfPageText pageText;
    int charIndex = 0;
    bool operator==(const PdfCharHit &) const = default;
};

struct PdfSelectionSnapshot
{
    // The ranges' texts joined with "\n".
    QString text;
    // Around the selection start, in the first page's text.
    QString sentence;
    // Selection start minus the sentence start, within 0..sentence length.
    int sentenceOffset = 0;
    // The context for AI requests, the selection between "<target>" and
    // "</target>"; may be empty.
    QString aiContext;
    // First to last page, each end exclusive.
    QList<PdfPageTextRange> ranges;
    // The first range's start, with the character there ("" past the text).
    SelectionPosition start;
    // The last range's end (exclusive), character "".
    SelectionPosition end;
    bool operator==(const PdfSelectionSnapshot &) const = default;
};

class PdfSelectionCoordinator : public QObject
{
    Q_OBJECT
public:
    static constexpr double kHitTolerance = 10.0;
    static constexpr double kHighlightTolerance = 4.0;
    // How far before a line (or after its end) a drag still takes the line's
    // nearest character: a user starts a drag a little before the first
    // letter, where the nearest centre of a large letter is out of reach.
    static constexpr double kDragLineReach = 18.0;

    PdfSelectionCoordinator(PdfViewerController &controller, PdfTextCache &textCache,
                            ReaderSettingsManager &settings, SelectionNotifier &selection, QObject *parent = nullptr);
    ~PdfSelectionCoordinator() override;

    // Whether the user is still dragging; snapping waits for the end. The
    // screen replaces it.
    std::function<bool()> isDragging = [] { return false; };

    const std::optional<PdfSelectionSnapshot> &snapshot() const { return _snapshot; }
    // Whether drags grow to whole words (the reader's magnet switch).
    bool smartSelectionEnabled() const;
    quint64 generation() const { return _generation; }
    // Asynchronous steps still running (tools wait for them to settle).
    int runningSteps() const { return _running; }

    // The character under the position or the nearest one within the
    // tolerance. With a line reach (drags), a box holding the position comes
    // first, then the nearest character of a line beside it within the
    // reach (pdfLineCharIndexBeside), then the nearest centre.
    QCoro::Task<std::optional<PdfCharHit>> hitTestCharacter(QPointF documentPosition,
                                                            double toleranceInPoints = kHitTolerance,
                                                            double lineReachInPoints = 0);
    // A double click or long press; true when something was selected.
    QCoro::Task<bool> selectTokenAt(QPointF documentPosition);
    // Publishes page ranges as the selection at once. `shownText`, when
    // given, is the selection's text as the view shows it (reflow's lines
    // joined into paragraphs); otherwise the ranges' page text is taken.
    void applySelectionNow(const QList<PdfPageTextRange> &ranges, const QString &shownText = QString());
    // The viewer's selection changed (and once more when the pointer is
    // released). Connected to the viewer's announcements already.
    void onTextSelectionChange();
    // A start goes to the start of its token, an end (inclusive index) to the
    // exclusive end of its token; smart selection off keeps the character.
    QCoro::Task<int> snapOffsetToToken(PdfPageText pageText, PdfPage page, int charIndex, bool isStart);
    QCoro::Task<bool> selectHighlight(Highlight highlight);
    // The first of the highlights covering the character under the position.
    QCoro::Task<std::optional<Highlight>> highlightAt(QPointF documentPosition, QList<Highlight> highlights);
    QCoro::Task<> clearSelection();
    std::optional<QRectF> selectionBoundsInDocument() const;

    PdfSelectionSnapshot _buildSnapshot(const QList<PdfPageTextRange> &ranges, const QString &text) const;
    static QString _buildAiContext(const QList<PdfPageTextRange> &ranges);
    static std::optional<int> _charIndexAt(const PdfPageText &pageText, QPointF pagePoint, double tolerance);

signals:
    // A selection was published or cleared.
    void changed();

private:
    class Running;
    QCoro::Task<> _followViewerSelection(quint64 generation);
    void _publish(const QList<PdfPageTextRange> &ranges, const QString &text);
    void _dropPublished();
    bool _current(quint64 generation) const { return generation == _generation; }

    QPointer<PdfViewerController> _controller;
    PdfTextCache &_textCache;
    ReaderSettingsManager &_settings;
    SelectionNotifier &_selection;
    std::optional<PdfSelectionSnapshot> _snapshot;
    quint64 _generation = 0;
    int _running = 0;
};
