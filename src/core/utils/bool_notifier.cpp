/*
 * Stores the new value before emitting changed, so slots reading value() see it.
 */
#include "core/utils/bool_notifier.h"

BoolNotifier::BoolNotifier(bool value, QObject *parent) : QObject(parent), _value(value) {}

void BoolNotifier::setValue(bool value)
{
    if (value == _value)
        return;
    _value = value;
    emit changed(value);
}
