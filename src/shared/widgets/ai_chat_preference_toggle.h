#pragma once

#include <QToolButton>

class GeneralSettingsManager;

// A switch of a chat input box for one of the AI preferences the person
// keeps (answers aware of the surrounding context, brief answers). Follows
// the preference, so every open box shows a change made anywhere at once.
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

    Kind _kind;
    GeneralSettingsManager &_settings;
};
