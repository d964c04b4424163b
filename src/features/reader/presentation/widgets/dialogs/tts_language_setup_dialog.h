#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

// Offers to set up the speech engine of a language (a code such as "ja");
// answers whether it is ready to speak afterwards. The speech settings are
// not in the app yet, so it answers false and nothing is spoken.
QCoro::Task<bool> showTtsLanguageSetupDialog(QWidget *context, QString languageCode);
