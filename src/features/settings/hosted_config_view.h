#pragma once

#include <QWidget>

// The pages the read-aloud, AI and dictionary tools own (TTSConfigView,
// AIConfigView, DictionaryConfigView): until those tools are part of the
// app, the screen hosts a page with the tab's title and a line saying the
// settings arrive with the tool.
class HostedConfigView : public QWidget
{
    Q_OBJECT
public:
    HostedConfigView(const QString &objectName, const QString &title, bool isMobile, QWidget *parent = nullptr);
};
