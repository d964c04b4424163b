#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;

// The surrounding context under a selection quote: two lines with an
// ellipsis, or, expanded, the whole text in a box of at most 120 px that
// scrolls. A click flips between the two.
class ContextPreviewBody : public QWidget
{
    Q_OBJECT
public:
    explicit ContextPreviewBody(QWidget *parent = nullptr);

    void setContext(const QString &context);
    QString context() const { return _context; }
    void setExpanded(bool expanded);
    bool isExpanded() const { return _expanded; }
    void setTapCallback(std::function<void()> callback);
    // The context as it is shown, tags dropped.
    QString displayedText() const;

    // The height the body takes at a width (collapsed: up to two lines;
    // expanded: the whole text up to 120 px).
    int heightAtWidth(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _refresh();
    void _fitHeight();
    QFont _bodyFont() const;

    QString _context;
    bool _expanded = false;
    std::function<void()> _onTap;
    QScrollArea *_scroll = nullptr;
    QLabel *_full = nullptr;
};
