#pragma once

#include <QToolButton>

#include <qcoro/qcorotask.h>

class GeneralSettingsManager;

// A switch of a chat input box for one of the AI preferences the person
// keeps (answers aware of the surrounding context, brief answers). Follows
// the preference, so every open box shows a change made anywhere at once. A
// flip that cannot be saved is told over the box; the switch shows the
// preference in force.
class AIChatPreferenceToggle : public QToolButton
{
    Q_OBJECT
public:
    enum class Kind { ContextAware, BriefAiResponses };

    AIChatPreferenceToggle(Kind kind, GeneralSettingsManager &settings, QWidget *parent = nullptr);

    bool isOn() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void _refresh();
    QCoro::Task<> _flip();

    Kind _kind;
    GeneralSettingsManager &_settings;
};
