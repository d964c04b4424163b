#pragma once

#include <QToolButton>

// The library's floating import button: 72 px, rounded 12, a plus over a
// tray, colours taken from the theme (light and dark), tooltip "Import Book".
class ImportBookButton : public QToolButton
{
    Q_OBJECT
public:
    static constexpr int kSize = 72;
    static constexpr int kRadius = 12;

    explicit ImportBookButton(QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _restyle();
};
