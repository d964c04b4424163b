#pragma once

// The selection controller of one EPUB reader screen.
//
// It turns pointer positions into SelectionPosition values, selects a word on
// a press or double click, extends the selection while the pointer is dragged
// (by characters, or by whole tokens with smart selection), scrolls the
// continuous view while a drag rests near its top or bottom edge, places the
// touch magnifier, and answers the text questions the menu and the AI
// actions ask (selected text, sentence, context, furigana). It reads and
// writes the window's SelectionNotifier and draws nothing itself.
//
// Offsets are UTF-16 code units of a paragraph's plain text without ruby
// readings (rt) and ruby brackets (rp). The views' layout model answers the
// character under a point with its box (LayoutHit); a point in the half of
// the box after the character gives the offset after it.
//
// Caches (all kept for the screen's life, filled lazily):
//   paragraph texts and nodes       per chapter, parsed once through the engine
//   inline code and ruby ranges     per paragraph
//   token bounds                    per paragraph; the rule-based splitter
//                                   stands in while the analyser runs, so a
//                                   drag never waits for it
//
// Drag state (written by the screen's gesture handling, read here):
//   idle --press--> anchors set, isSelecting --move--> updateSelectionDrag,
//   checkAutoScroll, updateMagnifierPosition --release--> stopAutoScroll,
//   clearMagnifierPosition
//
// UI thread only. Every continuation after an await checks that the
// controller (and through Host::context, the screen) still exists.

#include "language/text/furigana_hints.h"
#include "language/text/token_bounds.h"
#include "reader_stores/reader_marks.h"
#include "core/utils/timer_source.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class EpubV2Resolver;
class ReadingView;
class SelectionNotifier;
class VerticalReaderView;
class QWidget;
struct EpubNode;

class EpubSelectionController : public QObject
{
    Q_OBJECT
public:
    // What the controller uses of its reader screen. Unset functions answer
    // "nothing" (no engine, no view, smart selection off, not attached).
    struct Host
    {
        std::function<EpubV2Resolver *()> resolver;
        std::function<ReadingView *()> readingView;
        // The vertical view, only while the layout is vertical ("vertical-rl").
        std::function<VerticalReaderView *()> verticalView;
        std::function<bool()> isSmartSelectionAllowed;
        // The continuous list is attached (auto-scroll) and scrolls by a delta.
        std::function<bool()> isScrollAttached;
        std::function<void(double delta)> animateScroll;
        // Rebuild the screen (the views repaint the live selection).
        std::function<void()> onStateChanged;
        // The screen while it is mounted (snack bars); null once it is gone.
        std::function<QWidget *()> context;
        // ReaderSettingsManager::setSmartSelection.
        std::function<void(bool enabled)> setSmartSelection;
        // The screen's timers (the tests' clock).
        std::function<TimerSource *()> timers;
    };

    static constexpr double kAutoScrollZone = 60.0;
    static constexpr int kAutoScrollDelayMs = 300;
    static constexpr int kAutoScrollTickMs = 50;
    static constexpr double kAutoScrollMinSpeed = 3.0;
    static constexpr double kAutoScrollMaxSpeed = 35.0;
    static constexpr int kAutoScrollAnimationMs = 25;
    static constexpr double kMagnifierDeadBand = 1.0;
    static constexpr int kTokenizerSnackBarMs = 2000;

    EpubSelectionController(SelectionNotifier &selection, TextAnalysisHooks analysis, Host host,
                            QObject *parent = nullptr);
    ~EpubSelectionController() override;
    // Stops auto-scroll and clears the magnifier.
    void dispose();

    SelectionNotifier &selection() const { return _selection; }
    void setTextAnalysis(TextAnalysisHooks analysis) { _analysis = std::move(analysis); }

    // --- positions ------------------------------------------------------------
    // A global point in a widget's coordinates, fractions kept (a widget is
    // only translated; QWidget::mapFromGlobal rounds to whole pixels here).
    static QPointF toLocal(const QWidget *widget, const QPointF &globalPoint);
    std::optional<SelectionPosition> getSelectionPositionFromGlobal(const QPointF &globalPoint) const;
    // The empty string when the paragraph cannot be found.
    QString getParagraphText(const QString &nodeId);
    QString getChapterPathFromNodeId(const QString &nodeId) const;
    // Position at a text offset (clamped); the character at it, or before it
    // with preferPreviousCharacter; "" for an empty text.
    SelectionPosition positionAtTextOffset(const QString &nodeId, const QString &text, int offset,
                                           bool preferPreviousCharacter = false) const;
    // Offset 0 of paragraph 0 of the chapter.
    SelectionPosition getChapterStartSelection(const QString &chapterPath);
    // The end of the chapter's last inline-only paragraph.
    SelectionPosition getChapterEndSelection(const QString &chapterPath);

    // --- what the menu and the AI actions ask ----------------------------------
    std::optional<ChapterSelectionDetails> getSelectionDetails();
    // The selected paragraphs' pieces joined by "\n".
    QString getSelectedText();
    // A highlight's stored text, else the selected text.
    QString getSelectionText(const std::optional<Highlight> &highlight = std::nullopt);
    QString getSelectionSentenceContext(const std::optional<Highlight> &highlight = std::nullopt);
    std::optional<int> getSelectionStartOffsetInSentence(const std::optional<Highlight> &highlight = std::nullopt);
    // The selected paragraphs with the selection between "<target>" and "</target>".
    QString getSelectedContext();
    bool selectionHasVisibleText();

    // --- word selection and drags ----------------------------------------------
    // Selects the word at p; true when a non-blank word is now selected.
    QCoro::Task<bool> selectWordAt(SelectionPosition position);
    void updateSelectionDrag(const SelectionPosition &position);
    void updateDesktopSmartSelectionDrag(const SelectionPosition &position, const SelectionPosition &anchor);
    // [start, end) of the word at offset: inline code per character, ruby
    // bases whole, whitespace snapped to the nearest word (right first),
    // tokens with smart selection, else wordBoundsAt.
    std::pair<int, int> getSmartWordBoundsSync(const QString &nodeId, const QString &text, int offset);
    QCoro::Task<> prepareTokenBoundsCache(QString nodeId, QString text);
    QList<TokenRange> getDesktopSelectionTokenBounds(const QString &nodeId, const QString &text);
    SelectionPosition snapPositionToSmartWord(const SelectionPosition &position, bool toEnd);

    // --- auto-scroll and magnifier ----------------------------------------------
    void checkAutoScroll();
    void stopAutoScroll();
    bool isAutoScrollRunning() const { return _autoScrollTimer != nullptr; }
    bool isAutoScrollPending() const { return _autoScrollStartTimer != nullptr; }
    void updateMagnifierPosition(const QPointF &globalPoint);
    void clearMagnifierPosition();
    std::optional<QPointF> magnifierPosition() const { return _magnifierPosition; }

    bool isImageAtGlobalPosition(const QPointF &globalPoint) const;

    // --- furigana ----------------------------------------------------------------
    // Cached ruby bases of the paragraph (empty, not cached, when not found).
    QList<BookRubyRange> getBookRubyRanges(const QString &nodeId);
    // Readings of a short Japanese word selected in one paragraph, or none.
    QCoro::Task<std::optional<QList<FuriganaSegment>>> buildFuriganaHintSegments();
    // Inline code ranges of the paragraph ("code", "tt", "kbd", "samp", "var").
    QList<std::pair<int, int>> codeRanges(const QString &nodeId);

    // --- token cache (read by the screen and tests) -------------------------------
    std::optional<QList<TokenRange>> cachedTokensFor(const QString &nodeId) const;
    // Cuts tokens so no token crosses a ruby base; each base is a token.
    static QList<TokenRange> applyRubyAtomicity(const QList<TokenRange> &tokens, const QList<BookRubyRange> &ruby);

    // --- pointer state written by the screen's gesture handling ------------------
    bool isSelecting = false;
    bool isTouchSelection = false;
    std::optional<QPointF> currentPointerGlobalPosition;
    double currentPointerY = 0.0; // inside the reading view
    bool desktopSmartSelectionActive = false;
    bool skipDesktopSmartCacheResnap = false;

    QString cachedNodeId;
    QList<TokenRange> cachedTokenBounds;

signals:
    void magnifierPositionChanged(const std::optional<QPointF> &globalPosition);
    // The Japanese tokenizer was missing: smart selection was turned off.
    void smartSelectionTurnedOff();

private:
    struct ChapterCache
    {
        std::shared_ptr<const EpubNode> root;
        QMap<int, QString> texts;
        QMap<int, const EpubNode *> nodes;
        QList<int> inlineParagraphs; // document order
    };

    const ChapterCache *_chapter(const QString &chapterPath);
    const EpubNode *_paragraphNode(const QString &nodeId);
    bool _isVertical() const;
    bool _smartAllowed() const;
    bool _mounted() const;
    void _rebuild();
    int _spineIndex(const QString &chapterPath) const;
    int _compare(const SelectionPosition &a, const SelectionPosition &b) const;
    // The highlight's start, or else the earlier end of the selection.
    std::optional<std::pair<QString, int>> _startOf(const std::optional<Highlight> &highlight) const;
    QList<TokenRange> _tokensOrFallback(const QString &nodeId, const QString &text);
    void _autoScrollTick();
    int _autoScrollDirection(double height) const;
    double _readingViewHeight() const;
    void _publishMagnifier();

    SelectionNotifier &_selection;
    TextAnalysisHooks _analysis;
    Host _host;

    QHash<QString, QList<TokenRange>> _tokenBoundsCache;
    QHash<QString, QList<std::pair<int, int>>> _codeRangesCache;
    QHash<QString, QList<BookRubyRange>> _rubyRangesCache;
    QHash<QString, ChapterCache> _chapters;

    std::optional<QPointF> _magnifierPosition;
    std::optional<QPointF> _pendingMagnifierPosition;
    bool _magnifierFrameScheduled = false;

    std::unique_ptr<TimerSource::Handle> _autoScrollStartTimer;
    std::unique_ptr<TimerSource::Handle> _autoScrollTimer;
    SystemTimerSource _systemTimers;
};
