#pragma once

#include <QtGlobal>

class MethodChannel;
class QWidget;

// Closes the reader window that shows screen: through the host's window
// control channel when the window has one (the host closes it after telling
// the window it will close), else by closing the top-level widget. A failed
// request is logged at failureLevel ("Failed to close window: ...").
void closeReaderWindow(QWidget *screen, MethodChannel *windowControl, QtMsgType failureLevel);
