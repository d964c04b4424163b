#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class AIConfigManager;
class QMenu;
class QToolButton;
struct AIConfig;

// The model choice under a chat's question field: a button labelled
// "model (Provider)" whose menu lists every model the configured providers
// offer (the active one checked and bold), then "AI Settings...". Without
// any model on offer it is a "Configure model" button. Both ways to the
// settings call the opener. Follows every change of the AI configuration.
class AIModelPicker : public QWidget
{
    Q_OBJECT
public:
    AIModelPicker(AIConfigManager *config, std::function<void()> openSettings, QWidget *parent = nullptr);

    // "model (Provider)", or "Select Model..." without a model name.
    static QString labelFor(const AIConfig &config, const QWidget *context);

    // The picker button, or null while "Configure model" shows.
    QToolButton *pickerButton() const { return _picker; }
    QToolButton *configureButton() const { return _configure; }
    QMenu *menu() const { return _menu; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _rebuild();

    QPointer<AIConfigManager> _config;
    std::function<void()> _openSettings;
    QToolButton *_picker = nullptr;
    QToolButton *_configure = nullptr;
    QMenu *_menu = nullptr;
    // Made before the picker was in a window: its texts follow on showing.
    bool _builtOutsideWindow = false;
};
