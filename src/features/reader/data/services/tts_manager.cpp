/*
 * Clears the playing flag and the current sentence before emitting stopped(), so listeners see the
 * cleared state, and marks the window as closing.
 */
#include "features/reader/data/services/tts_manager.h"

#include "features/reader/data/services/tts_state.h"

TtsManager::TtsManager(TtsState &state, QObject *parent)
    : QObject(parent)
    , _state(state)
{
}

QCoro::Task<> TtsManager::stop()
{
    _state.setPlaying(false);
    _state.setSentence(std::nullopt, 0, 0);
    emit stopped();
    co_return;
}

void TtsManager::prepareWindowClose()
{
    _windowClosing = true;
}

bool TtsManager::isLanguageInitialized(const QString &languageCode) const
{
    Q_UNUSED(languageCode);
    return false;
}
