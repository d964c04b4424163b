#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <functional>

class MagnetIcon;
class ReaderSettingsManager;

// The smart-selection toggle: a round button with a magnet that follows the
// reader settings' smart-selection value; a click calls the toggle callback
// (the reader flips and stores the value).
class ReaderMagnetSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int kSize = 40;
    static constexpr int kShadowMargin = 4;

    ReaderMagnetSwitch(ReaderSettingsManager &settings, std::function<void()> onToggle, QWidget *parent = nullptr);

    bool isOn() const;
    MagnetIcon *icon() const { return _icon; }
    QSize sizeHint() const override;

    static QString tooltipFor(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _refresh();

    QPointer<ReaderSettingsManager> _settings;
    std::function<void()> _onToggle;
    MagnetIcon *_icon = nullptr;
};
