#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The Aozora Bunko screen's title row: the catalogue's size ("Loading public
// catalog" while loading) and a reload button.
class AozoraHeader : public QWidget
{
    Q_OBJECT
public:
    explicit AozoraHeader(QWidget *parent = nullptr);

    void setCount(qint64 count, bool loading);
    QLabel *countLabel() const { return _count; }
    QPushButton *reloadButton() const { return _reload; }

signals:
    void reloadRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();

    QLabel *_count;
    QPushButton *_reload;
};
