#pragma once

#include <QStringList>

// `quorvel-markdown render`: draws a markdown text as an answer is drawn
// (the same boxes at a given width) into a PNG. Needs a QGuiApplication;
// answers the exit status.
int runRenderCommand(QStringList args);
