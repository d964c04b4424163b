#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;

// What a catalogue offers, one short line each behind a check mark.
class LibraryPlainFeatures : public QWidget
{
    Q_OBJECT
public:
    explicit LibraryPlainFeatures(const QStringList &features, QWidget *parent = nullptr);

    QStringList features() const { return _features; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void _applyColors();

    QStringList _features;
    QList<QLabel *> _marks;
    QList<QLabel *> _texts;
};
