#pragma once

#include <QByteArray>

// Drawings of the inbox's icons ("%1" stands for the colour).
struct NotificationIcons
{
    static const QByteArray announcement;
    static const QByteArray inbox;
    static const QByteArray close;
};
