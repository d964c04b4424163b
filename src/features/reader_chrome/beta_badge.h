#pragma once

#include <QColor>
#include <QWidget>

// A small rounded "BETA" mark beside the title of a feature still being
// tried out, in the reading palette's accent colour.
class BetaBadge : public QWidget
{
    Q_OBJECT
public:
    explicit BetaBadge(const QColor &accent, QWidget *parent = nullptr);

    QString text() const;
    QColor accent() const { return _accent; }
    void setAccent(const QColor &accent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont _badgeFont() const;

    QColor _accent;
};
