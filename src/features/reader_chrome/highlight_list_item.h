#pragma once

#include "reader_stores/highlight.h"

#include <QTimer>
#include <QWidget>

#include <optional>

// One entry of the highlights panel, painted by itself: a card of the
// listing (colour bar, highlighted text, note box) or a hit line of the
// search (chapter title, match label and paragraph, emphasised snippet).
// In selection mode a checkbox comes first.
//
// Pointer: a left click is a tap; a left press held kLongPressMs without
// moving further than the drag distance is a long press (the release after
// it is no tap); a right press asks for the context menu. Touch reaches it
// as the mouse events Qt makes of it.
class HighlightListItem : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    struct HitLine
    {
        QString chapterTitle;
        QString label; // "Note", "Text" or "Context" in the window's language
        int paragraphIndex = 0;
        QString snippet;
        QString query; // every case-insensitive occurrence is emphasised
    };

    // A card of the listing.
    HighlightListItem(const Highlight &highlight, const QString &chapterPath, QWidget *parent = nullptr);
    // A hit line of the search.
    HighlightListItem(const Highlight &highlight, const QString &chapterPath, const HitLine &hit,
                      QWidget *parent = nullptr);

    const Highlight &highlight() const { return _highlight; }
    const QString &shownNote() const { return _shownNote; }
    QString chapterPath() const { return _chapterPath; }
    bool isHitLine() const { return _hit.has_value(); }
    const std::optional<HitLine> &hitLine() const { return _hit; }
    // The text a card shows: the highlighted text, "Highlight" without one.
    QString cardText() const;

    void setSelectionMode(bool on, bool checked);
    bool showsCheckbox() const { return _checkbox; }
    bool isChecked() const { return _checked; }
    void setDividerBelow(bool on) { _dividerBelow = on; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void tapped();
    void longPressed();
    void contextMenuRequested(const QPoint &globalPosition);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _init();
    int _cardHeight(int width) const;
    int _hitHeight(int width) const;
    void _paintCard(QPainter &painter);
    void _paintHit(QPainter &painter);
    QRectF _checkboxRect(qreal top) const;
    void _paintCheckbox(QPainter &painter, const QRectF &box) const;

    Highlight _highlight;
    // The note as the card shows it: plain text, its markdown marks gone.
    QString _shownNote;
    QString _chapterPath;
    std::optional<HitLine> _hit;
    bool _checkbox = false;
    bool _checked = false;
    bool _dividerBelow = false;
    QTimer _hold;
    QPoint _pressAt;
    bool _pressed = false;
    bool _held = false;
};
