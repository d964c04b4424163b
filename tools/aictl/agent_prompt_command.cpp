// quorvel-aictl agent-prompt BOOK [--guard] [--classification]
//
// Prints, as plain text, the reader agent's system prompt for a book (an
// EPUB file or a library uuid under --home) with its tool list, the spoiler
// section with --guard; or, with --classification, the prompt of the
// fiction check. Exit 1 when the book cannot be opened.

#include "aictl/aictl_agent_book.h"
#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "features/reader_ai/reader_agent_controller.h"
#include "core/utils/task_wait.h"

#include <qcoro/qcorotask.h>

#include <iostream>

namespace {

QCoro::Task<> agentPromptClassification(std::shared_ptr<EpubReaderAgentToolset> toolset, QString *prompt)
{
    try {
        QCoro::Task<QString> building = toolset->buildClassificationPrompt();
        *prompt = co_await building;
    } catch (const std::exception &e) {
        std::cerr << "quorvel-aictl: " << e.what() << "\n";
    }
}

} // namespace

int runAgentPromptCommand(AictlContext &context, QStringList &args)
{
    const bool guard = args.removeAll(QStringLiteral("--guard")) > 0;
    const bool classification = args.removeAll(QStringLiteral("--classification")) > 0;
    if (args.size() != 1)
        return 2;
    aictl::AgentBook book;
    QString error;
    if (!book.open(context, args[0], 0, &error)) {
        aictl::printJson({{"error", error.toStdString()}});
        return 1;
    }
    QString prompt;
    if (classification) {
        waitForTask(agentPromptClassification(book.toolset(), &prompt));
    } else {
        EpubReaderAgentToolset::TurnHooks hooks;
        hooks.references = std::make_shared<ReferenceStore>();
        hooks.spoilerGuard = guard;
        const EpubReaderAgentToolset::Book &details = book.toolset()->book();
        prompt = ReaderAgentController::buildAgentSystemPrompt(details.title, details.author, guard,
                                                               book.toolset()->buildTools(hooks));
    }
    std::cout << prompt.toStdString() << std::flush;
    return prompt.isEmpty() ? 1 : 0;
}
