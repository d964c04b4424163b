#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

class TtsState;

// Read-aloud of one window. The window close handshake marks it as closing
// so that nothing starts speaking in a window that is about to go away.
class TtsManager : public QObject
{
    Q_OBJECT
public:
    explicit TtsManager(TtsState &state, QObject *parent = nullptr);

    // Stops at once; harmless when nothing is being read.
    QCoro::Task<> stop();
    void prepareWindowClose();

    // Whether the speech engine of the language (a code such as "ja" or
    // "zh-CN") is set up for speaking. No voice is set up until the speech
    // settings arrive, so nothing is spoken yet.
    bool isLanguageInitialized(const QString &languageCode) const;

    bool isWindowClosing() const { return _windowClosing; }
    // False once the window is closing.
    bool canStartSpeaking() const { return !_windowClosing; }

signals:
    void stopped();

private:
    TtsState &_state;
    bool _windowClosing = false;
};
