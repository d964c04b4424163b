#pragma once

#include "epub/book_search_service.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class ChromeIconButton;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;
struct SchemeColors;

// The floating in-book search panel shared by the EPUB and PDF readers: a
// 320 px card (query field, hint line, results) that shrinks to a 48 px
// pill while the reader reads a hit, and comes back whole from the pill or
// through expand(). It keeps no search state of its own: the host hands it
// the query, the results and the searching flag (setState) and hears the
// field's edits and the taps through its callbacks.
//
// The host places it by its top-right corner (setAnchor); the panel sizes
// itself to its content, animating the size over 220 ms (ease-out cubic)
// with that corner fixed. The card fades with the shrink controller (220
// ms, from 1.0; ease-out cubic forwards, ease-in cubic in reverse).
class ReaderSearchPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kPillHeight = 48;
    static constexpr int kAnimationMs = 220;
    static constexpr int kMaxListHeight = 350;
    // Result rows made at a time, as the list scrolls near its end.
    static constexpr int kRowBatch = 40;

    struct Callbacks
    {
        std::function<void(const QString &)> onSearch; // every edit of the field
        std::function<void()> onClear;
        std::function<void()> onClose;
        std::function<void(const QString &nodeId)> onResultTap;
        std::function<void()> onNext;
        std::function<void()> onPrevious;
    };

    explicit ReaderSearchPanel(Callbacks callbacks, QWidget *parent = nullptr);

    // What the body shows (first rule that applies): the ring while
    // searching, "Type something to search" for an empty field, "No results
    // found", else the result lines with `query` emphasised (while a
    // search runs, the lines found so far above the ring).
    void setState(const QString &query, const QList<SearchResult> &results, bool isSearching);
    // The card's top-right corner: `rightInset` from the parent's right
    // edge, `top` below its top (kept when the parent resizes).
    void setAnchor(int rightInset, int top);

    QLineEdit *field() const { return _field; }
    // The find key's focus: the field, its query selected to type over, a
    // turn later (once the panel that was just shown can take it).
    void focusQueryLater();
    bool isShrunk() const { return _isShrunk; }
    // The card's opacity (the shrink controller's curved value).
    qreal cardOpacity() const { return _cardOpacity; }
    // "busy", "typeSomething", "noResults" or "results".
    QString bodyState() const { return _bodyState; }
    QString bodyText() const;
    // The result lines made so far, in order (a click on one is a result
    // tap); rows further down are made as the list scrolls to them.
    QList<QWidget *> resultRows() const { return _rows; }
    QWidget *card() const { return _card; }
    QWidget *pill() const { return _pill; }
    ChromeIconButton *clearButton() const { return _clear; }
    ChromeIconButton *closeButton() const { return _close; }
    ChromeIconButton *backToResultsButton() const { return _backToResults; }
    ChromeIconButton *pillCloseButton() const { return _pillClose; }

    void _shrink();
    void _unshrink();
    // Un-shrinks and selects the field's whole text (the search key).
    void expand();

    // The excerpt as rich text with every case-insensitive occurrence of
    // `query` in bold on the given colours (plain for an empty query).
    static QString emphasisedExcerptHtml(const QString &excerpt, const QString &query, const QColor &background,
                                         const QColor &foreground);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Escape anywhere in the panel (the field, a button, a result) closes it.
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _rebuildBody();
    void _makeRowsAsFarAsSeen();
    // Whether the list's height changed.
    bool _fitListHeight();
    void _invalidateCard();
    void _updateClearButton();
    void _runController(bool forward);
    void _animateToContentSize();
    void _place();
    QSize _contentSize() const;

    Callbacks _callbacks;
    QString _query;
    QList<SearchResult> _results;
    bool _isSearching = false;
    bool _isShrunk = false;
    qreal _controllerValue = 1.0;
    qreal _cardOpacity = 1.0;
    QString _bodyState;
    int _rightInset = 0;
    int _top = 0;
    QSize _shownSize;

    QWidget *_card = nullptr;
    QWidget *_pill = nullptr;
    QLineEdit *_field = nullptr;
    ChromeIconButton *_clear = nullptr;
    ChromeIconButton *_close = nullptr;
    ChromeIconButton *_backToResults = nullptr;
    ChromeIconButton *_pillClose = nullptr;
    QWidget *_body = nullptr;
    QVBoxLayout *_bodyLayout = nullptr;
    QList<QWidget *> _rows;
    QWidget *_list = nullptr;
    QVBoxLayout *_listLayout = nullptr;
    QScrollArea *_listScroll = nullptr;
    QWidget *_busyRow = nullptr;
    QPointer<QVariantAnimation> _controller;
    QPointer<QVariantAnimation> _sizeAnimation;
};
