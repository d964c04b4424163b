/*
 * Completes at once with false for every language, without opening a dialog.
 */
#include "features/reader/presentation/widgets/dialogs/tts_language_setup_dialog.h"

QCoro::Task<bool> showTtsLanguageSetupDialog(QWidget *context, QString languageCode)
{
    Q_UNUSED(context);
    Q_UNUSED(languageCode);
    co_return false;
}
