#pragma once

#include "core/utils/write_failure.h"
#include "language/speech/tts_language.h"
#include "platform/speech/speech_synthesizer.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class LanguageTtsSettingsPanel;
class QPushButton;
class QToolButton;
class TtsManager;

// Asks the user to set up read-aloud for a language before its first use:
// the language's settings in compact form, the test sentence played as the
// dialog opens, Cancel and Start reading. Answers true only when the user
// chose Start reading; only then is the language marked as set up.
//
// The first form finds the window's speech manager from the context widget
// (false when it has none).
QCoro::Task<bool> showTtsLanguageSetupDialog(QWidget *context, QString languageCode);
QCoro::Task<bool> showTtsLanguageSetupDialog(QWidget *context, TtsManager &tts, TtsLanguage language);

// The dialog itself: modal, 560 wide, closed only by its buttons (or
// Escape, which counts as Cancel).
class TtsLanguageSetupDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int dialogWidth = 560;

    TtsLanguageSetupDialog(TtsManager &tts, TtsLanguage language, QWidget *parent = nullptr);

    // Asks for the engines and voices together; the first time they are
    // there, stores the first voice when none is and plays the test
    // sentence.
    QCoro::Task<> loadOptions();

    TtsLanguage language() const { return _language; }
    LanguageTtsSettingsPanel *panel() const { return _panel; }
    QToolButton *testSoundButton() const { return _testSound; }
    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *startReadingButton() const { return _startReading; }
    bool optionsLoaded() const { return _optionsLoaded; }

    void reject() override;

private:
    void _redrawPanel();
    // A change that could not be stored is told over the dialog.
    void _tell(const std::optional<WriteFailure> &failure);
    QCoro::Task<> _afterFirstOptions();
    void _preview();
    void _startReadingPressed();
    void _scheduleFirstOptions();

    QPointer<TtsManager> _tts;
    TtsLanguage _language;
    bool _optionsLoaded = false;
    bool _closing = false;
    QStringList _engines;
    QList<SpeechVoice> _voices;
    LanguageTtsSettingsPanel *_panel = nullptr;
    QToolButton *_testSound = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_startReading = nullptr;
};
