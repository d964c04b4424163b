#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

class PreferencesStore;

// Whether AI requests ask the model to skip its thinking section
// ("disable_thinking", not per user; false when absent).
class ThinkController : public QObject
{
    Q_OBJECT
public:
    explicit ThinkController(PreferencesStore &preferences, QObject *parent = nullptr);

    QCoro::Task<> load();
    bool isThinkingDisabled() const { return _disabled; }

signals:
    void changed();

private:
    PreferencesStore &_preferences;
    bool _disabled = false;
};
