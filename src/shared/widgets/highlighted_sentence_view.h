#pragma once

#include <QWidget>

#include <optional>
#include <utility>

// The sentence of a saved look-up with its word marked: at most two lines
// with an ellipsis. The stored range is marked when, clamped to the
// sentence, it is not empty; otherwise every occurrence of the term,
// compared without case. Serves the saved-look-up cards of the selection
// menu and the library's vocabulary collection.
class HighlightedSentenceView : public QWidget
{
    Q_OBJECT
public:
    HighlightedSentenceView(const QString &sentence, const QString &term, std::optional<int> startOffset,
                            std::optional<int> endOffset, QWidget *parent = nullptr);

    // The marked ranges as (start, end) pairs, in order.
    static QList<std::pair<int, int>> markedRanges(const QString &sentence, const QString &term,
                                                   std::optional<int> startOffset, std::optional<int> endOffset);

    QString sentence() const { return _sentence; }
    QList<std::pair<int, int>> ranges() const { return _ranges; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont _font() const;
    int _lineHeight() const;

    QString _sentence;
    QList<std::pair<int, int>> _ranges;
};
