#pragma once

#include "features/reader/presentation/widgets/builder/reader_marks.h"

#include <QWidget>

#include <functional>
#include <optional>

class AIConversationSession;
class ReaderSidePanel;
class WindowServices;

// The compact layout's full-screen chat about a selection: a bar with the
// close action, and the AI panel working on the selection it was opened
// with (its question field focused). Fades in over 140 ms and out over 120 ms.
class MobileViewTextSelectionChat : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFadeInMs = 140;
    static constexpr int kFadeOutMs = 120;

    struct Inputs
    {
        QString bookUuid;
        QString chapterPath;
        QString selectedText;
        QString contextText;
        std::optional<SelectionPosition> start;
        std::optional<SelectionPosition> end;
        bool isImmersiveMode = false;
        std::optional<QString> immersiveLanguage;
        QString answerLanguage;
        std::function<void()> onToggleImmersiveMode;
        std::function<void(AIConversationSession *, const QString &answer)> onSaveAsNote;
        std::function<void(const QString &question)> onAskQuestion;
        // Called after the page closed (it deletes itself).
        std::function<void()> onClose;
    };

    MobileViewTextSelectionChat(Inputs inputs, WindowServices &context, QWidget *parent);

    ReaderSidePanel *panel() const { return _panel; }
    void fadeIn();
    // Fades out, then deletes the page.
    void close();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Inputs _inputs;
    ReaderSidePanel *_panel = nullptr;
    bool _closing = false;
};
