#pragma once

#include "core/utils/write_failure.h"
#include "language/speech/tts_language.h"
#include "features/settings/tts_platform_options.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class LanguageTtsSettingsPanel;
class QCheckBox;
class QPushButton;
class QTabBar;
class TtsManager;

// The settings screen's read-aloud page: the follow and skip-footnotes
// switches, one tab per read-aloud language with that language's panel, and
// the reset button. Every value lives in the window's TtsManager; the page
// calls its setters and redraws from its change signals, so a change made
// elsewhere in the window (the set-up dialog) shows at once.
class TTSConfigView : public QWidget
{
    Q_OBJECT
public:
    TTSConfigView(TtsManager &tts, bool isMobile, QWidget *parent = nullptr);

    int selectedTab() const { return _selectedTab; }
    QTabBar *tabBar() const { return _tabController; }
    LanguageTtsSettingsPanel *panel() const { return _panel; }
    QCheckBox *followSwitch() const { return _follow; }
    QCheckBox *skipFootnotesSwitch() const { return _skipFootnotes; }
    QPushButton *resetButton() const { return _reset; }
    // Absent while the engines and voices are still being asked for.
    const std::optional<TtsPlatformOptions> &platformOptions() const { return _platformOptions; }

    void _handleTabSelection(int index);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    TtsLanguage _selectedLanguage() const;
    QCoro::Task<> _loadPlatformOptions();
    void _redrawPanel();
    void _syncSwitches();
    void _resetSettings();
    QCoro::Task<> _afterEngineChanged(std::optional<QString> engine);
    QCoro::Task<> _afterVoiceChanged(std::optional<SpeechVoice> voice);
    QCoro::Task<> _preview();
    // A failure of the test sentence: the page, not only an open reader,
    // tells the user (no sound device, no voice for the language).
    void _showSpeechError(const QString &error);
    // A change that could not be stored: told, and the page shows the
    // settings in force again. Answers whether there was a failure.
    bool _tell(const std::optional<WriteFailure> &failure);

    QPointer<TtsManager> _tts;
    std::optional<TtsPlatformOptions> _platformOptions;
    int _selectedTab = 0;
    QTabBar *_tabController = nullptr;
    LanguageTtsSettingsPanel *_panel = nullptr;
    QCheckBox *_follow = nullptr;
    QCheckBox *_skipFootnotes = nullptr;
    QPushButton *_reset = nullptr;
    // A test sentence was asked for while the page is shown: the manager's
    // errors until the page hides are its failures.
    bool _previewAsked = false;
};
