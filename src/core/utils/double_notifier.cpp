/*
 * Stores a number and emits changed on any exact difference, however small.
 */
#include "core/utils/double_notifier.h"

DoubleNotifier::DoubleNotifier(double value, QObject *parent) : QObject(parent), _value(value) {}

void DoubleNotifier::setValue(double value)
{
    if (value == _value)
        return;
    _value = value;
    emit changed(value);
}
