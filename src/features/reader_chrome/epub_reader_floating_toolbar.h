#pragma once

#include "features/reader_chrome/reader_overlay.h"

#include <functional>

class ChromeIconButton;

// The desktop reader's floating pill at the top right: layout settings,
// search and app settings. Slides up out of view when hidden.
class EpubReaderFloatingToolbar : public ReaderOverlay
{
    Q_OBJECT
public:
    static constexpr int kShadowMargin = 12;

    struct Callbacks
    {
        std::function<void()> onLayoutSettings;
        std::function<void()> onSearch;
        std::function<void()> onAppSettings;
    };

    // appSettingsTooltip: the localised "App Settings".
    EpubReaderFloatingToolbar(Callbacks callbacks, const QString &appSettingsTooltip, QWidget *parent);

    void setSearchOpen(bool open);
    QList<ChromeIconButton *> buttons() const { return {_layoutSettings, _search, _appSettings}; }
    ChromeIconButton *layoutSettingsButton() const { return _layoutSettings; }
    // The pill inside the widget (the rest is room for its shadow).
    QRect pillRect() const;
    // How far down its parent the shown pill reaches, with a gap: the view
    // keeps its text below this line, so the pill never covers any.
    int clearance() const;

protected:
    QRect placement(const QSize &parentSize, qreal shown) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    Callbacks _callbacks;
    ChromeIconButton *_layoutSettings = nullptr;
    ChromeIconButton *_search = nullptr;
    ChromeIconButton *_appSettings = nullptr;
};
