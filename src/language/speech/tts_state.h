#pragma once

#include <QObject>
#include <QString>

#include <optional>

// What read-aloud is doing in one window; changed() on every change.
class TtsState : public QObject
{
    Q_OBJECT
public:
    explicit TtsState(QObject *parent = nullptr);

    bool isPlaying() const { return _isPlaying; }
    std::optional<QString> nodeId() const { return _nodeId; }
    int startOffset() const { return _startOffset; }
    int endOffset() const { return _endOffset; }

    // Both notify only when a field actually changes.
    void updatePlayingState(bool isPlaying, const std::optional<QString> &nodeId, int startOffset, int endOffset);
    // Not playing, no node, range 0-0.
    void clear();

    void setPlaying(bool playing);
    void setSentence(const std::optional<QString> &nodeId, int startOffset, int endOffset);

signals:
    void changed();

private:
    bool _isPlaying = false;
    std::optional<QString> _nodeId;
    int _startOffset = 0;
    int _endOffset = 0;
};
