#pragma once

#include <QFrame>

class QVBoxLayout;

// The flat card the settings pages group their controls in: no shadow,
// corner radius 12, a 1-pixel border in the outline-variant colour.
class SettingsCard : public QFrame
{
    Q_OBJECT
public:
    explicit SettingsCard(int padding, QWidget *parent = nullptr);
    QVBoxLayout *body() const { return _body; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *_body;
};
