/*
 * Holds the read-aloud state and announces it: each setter returns early when its arguments equal
 * the stored fields, and otherwise stores them all before one changed(), so a listener reads the
 * new values together.
 */
#include "language/speech/tts_state.h"

TtsState::TtsState(QObject *parent)
    : QObject(parent)
{
}

void TtsState::setPlaying(bool playing)
{
    if (_isPlaying == playing)
        return;
    _isPlaying = playing;
    emit changed();
}

void TtsState::setSentence(const std::optional<QString> &nodeId, int startOffset, int endOffset)
{
    if (_nodeId == nodeId && _startOffset == startOffset && _endOffset == endOffset)
        return;
    _nodeId = nodeId;
    _startOffset = startOffset;
    _endOffset = endOffset;
    emit changed();
}

void TtsState::updatePlayingState(bool isPlaying, const std::optional<QString> &nodeId, int startOffset,
                                  int endOffset)
{
    if (_isPlaying == isPlaying && _nodeId == nodeId && _startOffset == startOffset && _endOffset == endOffset)
        return;
    _isPlaying = isPlaying;
    _nodeId = nodeId;
    _startOffset = startOffset;
    _endOffset = endOffset;
    emit changed();
}

void TtsState::clear()
{
    // One signal covers flag and range together; clearing a cleared state emits nothing.
    updatePlayingState(false, std::nullopt, 0, 0);
}
