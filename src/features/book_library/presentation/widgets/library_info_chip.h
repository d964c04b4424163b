#pragma once

#include <QWidget>

// A small rounded label of a catalogue tile: its language, "free to read",
// a category, or (accent) a notice such as "Coming soon".
class LibraryInfoChip : public QWidget
{
    Q_OBJECT
public:
    enum class Tone { neutral, accent };

    LibraryInfoChip(const QString &label, Tone tone = Tone::neutral, QWidget *parent = nullptr);

    QString label() const { return _label; }
    void setLabel(const QString &label);
    Tone tone() const { return _tone; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont _labelFont() const;

    QString _label;
    Tone _tone;
};
