#pragma once

#include <QAbstractButton>

// A small selectable chip for catalogue filter panels. It does not track
// selection itself: tapping an enabled chip emits tapped() and the owner
// sets the new selected state.
class CompactFilterChip : public QAbstractButton
{
    Q_OBJECT
public:
    CompactFilterChip(const QString &label, bool selected = false, bool enabled = true, QWidget *parent = nullptr);

    QString label() const { return text(); }
    bool isSelected() const { return _selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QFont _labelFont() const;

    bool _selected;
};
