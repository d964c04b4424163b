#pragma once

#include <QString>

// Points the process at a home of its own (HOME and the XDG folders inside
// `path`) and every network service at a closed port on 127.0.0.1, so a
// benchmark that starts windows neither reads the user's library nor waits
// on the network.
void usePrivateHome(const QString &path);
