#pragma once

#include <QAbstractButton>

// A sample search of a catalogue tile (an author or a title): pressing it
// opens the catalogue with that text as its search.
class LibrarySampleFilterChip : public QAbstractButton
{
    Q_OBJECT
public:
    explicit LibrarySampleFilterChip(const QString &sample, QWidget *parent = nullptr);

    QString sample() const { return text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QFont _labelFont() const;

    bool _hovered = false;
};
