#pragma once

// A started main window whose conversation manager answers through
// scripted streams, for the chat screens over reader AI sessions.

#include "reader_ai/fake_answers.h"
#include "reader_ai/scripted_streams.h"

#include "app/window_context.h"
#include "reader_stores/highlight_manager.h"
#include "features/reader_ai/ai_chat_screen_services.h"
#include "services/ai_conversation_session.h"
#include "services/general_settings_manager.h"
#include "services/window_navigator.h"
#include "support/started_main_window.h"

#include <QTest>
#include <QUuid>

#include <qcoro/qcorotask.h>

struct ChatScreenWindow
{
    StartedMainWindow w{QSize(900, 760)};
    ScriptedStreams streams;
    // The test program's home keeps its database from test to test.
    const QString book = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString chapter = QStringLiteral("OEBPS/c1.xhtml");

    ChatScreenWindow() { manager().setStreamFactory(streams.factory()); }

    AIConversationManager &manager() const { return w.context->aiConversationManager(); }
    AIChatScreenServices services() const { return AIChatScreenServices::of(*w.context); }
    WindowNavigator *navigator() const { return WindowNavigator::of(w.context->root()); }
    HighlightManager &highlights() const { return w.context->highlightManager(); }
    void setContextAware(bool on) const { QCoro::waitFor(w.context->generalSettingsManager().setContextAware(on)); }

    // Streams the answer into the latest run and waits for the session to end.
    static bool finish(AIConversationSession *session, ScriptedRun &run, const QString &answer)
    {
        if (!answer.isEmpty())
            run.chunk(answer);
        run.end();
        return QTest::qWaitFor([session] { return !session->isGenerating(); }, 10000);
    }

    // A finished template session over a passage (or none without a range).
    AIConversationSession *answered(const QString &answer, bool anchored = true,
                                    const QString &templateName = QStringLiteral("Explanation"))
    {
        AIConversationSession *session = manager().startNewSession(
            book, anchored ? chapter : QString(), QStringLiteral("en"), templateName,
            QStringLiteral("Explain <target>brave</target>"), QStringLiteral("brave"),
            QStringLiteral("Hello <target>brave</target> new world"),
            anchored ? std::optional<SelectionPosition>(at(chapter + QStringLiteral("_0"), 6)) : std::nullopt,
            anchored ? std::optional<SelectionPosition>(at(chapter + QStringLiteral("_0"), 11)) : std::nullopt);
        finish(session, streams.last(), answer);
        return session;
    }
};
