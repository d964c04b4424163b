#pragma once

#include <QWidget>

// A magnet of the given size: primary colour when active, grey otherwise.
class MagnetIcon : public QWidget
{
    Q_OBJECT
public:
    MagnetIcon(bool active, int size = 20, QWidget *parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return _active; }
    QColor color() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _active;
};
