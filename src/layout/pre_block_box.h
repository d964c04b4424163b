#pragma once

#include "layout/layout_box.h"

#include <QColor>
#include <QDeadlineTimer>

class ParagraphBox;

// A preformatted block: its text (one ParagraphBox that never wraps) in a
// rounded, bordered frame that scrolls horizontally, with a copy button in
// the top-right corner (8 px inside the border box). Copying puts the
// block's plain text (ruby readings left out) on the clipboard and shows the
// "done" glyph for 2 seconds.
class PreBlockBox : public LayoutBox
{
public:
    static constexpr qreal kButtonSize = 28; // 16 px glyph + 6 px padding
    static constexpr int kCopiedMillis = 2000;

    PreBlockBox(std::unique_ptr<ParagraphBox> text, QString copyText, bool darkTheme);

    const QString &copyText() const { return _copyText; }
    ParagraphBox *textBox() const;
    // Puts the text on the clipboard and starts (or restarts) the copied
    // state; the owner repaints.
    void copyToClipboard();
    bool isCopied() const;
    // For owners that time the copied state themselves (a test clock): on
    // shows the "done" glyph until turned off.
    void setCopiedShown(bool shown);
    // The button in this box's own coordinates.
    QRectF copyButtonRect() const;
    qreal horizontalOffset() const { return _scroll; }
    void setHorizontalOffset(qreal offset);

protected:
    qreal layoutContent(qreal contentWidth) override;
    void paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const override;
    std::optional<LayoutHit> hitTestContent(const QPointF &point) const override;
    void collectContentRangeRects(const QPointF &contentOrigin, const QString &nodeId, int start, int end,
                                  QList<QRectF> &out) const override;
    void collectContentLineRects(const QPointF &contentOrigin, QList<QRectF> &out) const override;
    void collectContentAtoms(const QPointF &contentOrigin, std::vector<LayoutAtom> &out) const override;

private:
    void _paintButton(QPainter *painter, const QRectF &rect) const;

    QString _copyText;
    bool _dark;
    qreal _scroll = 0;
    qreal _textWidth = 0;
    QDeadlineTimer _copiedUntil;
    bool _copied = false;
};
