#pragma once

#include "platform/method_channel.h"

#include <QPointer>
#include <QWidget>

// Handlers of the host's end of "quorvel/window_control".
//
//   "setWindowTitle" {"title": string}  -> null; "NO_WINDOW" when the window
//                                          is gone (checked first),
//                                          "INVALID_ARGUMENTS" otherwise
//   "closeWindow"                       -> reader windows: null after a close
//                                          request (the close handshake runs);
//                                          main window: not implemented
//   anything else                       -> not implemented
namespace WindowControlHandlers {
MethodChannel::Handler mainWindowHandler(QPointer<QWidget> window);
MethodChannel::Handler readerWindowHandler(QPointer<QWidget> window);
} // namespace WindowControlHandlers
