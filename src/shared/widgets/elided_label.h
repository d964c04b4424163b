#pragma once

#include <QLabel>

// One line of text cut with an ellipsis at the end to the label's width,
// cut again whenever the width changes: a text cut once at the width the
// label had then (hidden, or before its first layout) would stay cut. The
// whole text is the tooltip.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return _full; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _elide();

    QString _full;
};
