#pragma once

#include <QObject>

// A boolean a screen owns and others follow (a switch's value): emits
// changed only when the value actually changes.
class BoolNotifier : public QObject
{
    Q_OBJECT
public:
    explicit BoolNotifier(bool value = false, QObject *parent = nullptr);

    bool value() const { return _value; }
    void setValue(bool value);

signals:
    void changed(bool value);

private:
    bool _value;
};
