#pragma once

#include <QObject>

// A number a screen owns and others follow (a slider's value): emits changed
// only when the value actually changes.
class DoubleNotifier : public QObject
{
    Q_OBJECT
public:
    explicit DoubleNotifier(double value = 0, QObject *parent = nullptr);

    double value() const { return _value; }
    void setValue(double value);

signals:
    void changed(double value);

private:
    double _value;
};
