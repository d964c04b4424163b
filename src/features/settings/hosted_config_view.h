#pragma once

#include <QWidget>

// The pages the read-aloud and dictionary tools own (TTSConfigView,
// DictionaryConfigView): until those tools are part of the app, the screen
// hosts a page with the tab's title and a line saying the settings arrive
// with the tool. The AI page falls back to it when the screen is given no
// AI services.
class HostedConfigView : public QWidget
{
    Q_OBJECT
public:
    HostedConfigView(const QString &objectName, const QString &title, bool isMobile, QWidget *parent = nullptr);
};
