#pragma once

#include <QToolButton>

#include <functional>
#include <optional>

// The immersive-mode switch of a chat input box: shows the state its screen
// gives it and tells the screen when tapped.
class ImmersiveModeToggle : public QToolButton
{
    Q_OBJECT
public:
    explicit ImmersiveModeToggle(QWidget *parent = nullptr);

    void setImmersiveOn(bool on);
    bool immersiveOn() const { return _on; }
    void setLanguage(const std::optional<QString> &language);
    void setToggleCallback(std::function<void()> callback);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _refresh();

    bool _on = false;
    std::optional<QString> _language;
    std::function<void()> _onToggle;
};
