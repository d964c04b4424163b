#pragma once

#include "language/text/furigana_hints.h"
#include "features/lookup/furigana_hint_layout_delegate.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class FuriganaHintCard;

// The furigana card over the whole reading area. The reader gives it the
// selection's rectangle (area coordinates), the side of the menu and the
// computation of the segments; the card appears when the segments arrive
// with at least one reading and shows nothing before. A newer request
// replaces the older one (a late answer of an old request is dropped).
// The overlay ignores the pointer.
class FuriganaHintOverlay : public QWidget
{
    Q_OBJECT
public:
    using SegmentsTask = std::function<QCoro::Task<std::optional<QList<FuriganaSegment>>>()>;

    explicit FuriganaHintOverlay(QWidget *area);

    void showFor(const QRectF &selectionRect, bool preferBelow, SegmentsTask segments);
    // Shows already computed segments (tools, tests).
    void showSegments(const QRectF &selectionRect, bool preferBelow, const std::optional<QList<FuriganaSegment>> &segments);
    void setPreferBelow(bool preferBelow);
    void clear();

    FuriganaHintCard *card() const { return _card; }
    std::optional<FuriganaHintLayoutDelegate> delegate() const { return _delegate; }

signals:
    void cardShown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _place();

    QPointer<FuriganaHintCard> _card;
    std::optional<FuriganaHintLayoutDelegate> _delegate;
    quint64 _generation = 0;
};
