// quorvel-aictl: drive the AI services from the command line.
//
//   quorvel-aictl [COMMON OPTIONS] COMMAND [ARGS...]
//
// Common options: --home DIR (the run's HOME and XDG folders), --user ID
// (the settings user, "guest" by default), --api-base URL (the back end),
// --openai-base URL, --google-base URL, --hub-base URL (the providers).
// Secrets come only from the environment: QUORVEL_AI_KEY (the provider's
// API key) and QUORVEL_ID_TOKEN (the signed-in user's token). Every command
// prints one JSON object per line; exit 0 done, 1 a reported failure,
// 2 wrong usage. The commands live in tools/aictl/, one file each;
// session-ask and sessions work on the app database under --home; the agent
// commands take an EPUB file or a library book's uuid under --home.

#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"

#include <QCoreApplication>

#include <iostream>

namespace {

const AictlCommand kCommands[] = {
    {"models", "--provider NAME [--base-url URL]", runModelsCommand},
    {"config", "", runConfigCommand},
    {"chat",
     "--provider NAME --model M [--base-url URL] [--history FILE] [--one-shot] [--disable-thinking] "
     "[--max-response N] MESSAGE",
     runChatCommand},
    {"analyze-ja", "[--dictionary DIR] TEXT", runAnalyzeJaCommand},
    {"embed", "--provider local|openai|googleAI|quorvelAI [--model M] [--model-file F] [--query] TEXT...",
     runEmbedCommand},
    {"download-model", "", runDownloadModelCommand},
    {"prompt", "--template ID --target T [--context C] --language L [--brief] [--context-aware]",
     runPromptCommand},
    {"templates", "", runTemplatesCommand},
    {"sync", "(token from QUORVEL_ID_TOKEN; back end from --api-base)", runSyncCommand},
    {"session-ask",
     "--book UUID [--provider NAME --model M [--base-url URL]] [--template NAME] [--selected TEXT] "
     "[--chapter PATH] [--start NODE:OFFSET --end NODE:OFFSET] [--follow-up TEXT]... [--stop-after N] "
     "[--regenerate] PROMPT",
     runSessionAskCommand},
    {"sessions", "--book UUID", runSessionsCommand},
    {"chapter-chunks", "BOOK CHAPTER_PATH", runChapterChunksCommand},
    {"semantic-search",
     "BOOK [--model-file F | --embed-provider NAME --embed-model M] [--top-k N] [--repeat N] QUERY",
     runSemanticSearchCommand},
    {"agent-tool", "BOOK NAME [ARGS_JSON] [--current-chapter N] [--guard]", runAgentToolCommand},
    {"agent-prompt", "BOOK [--guard] [--classification]", runAgentPromptCommand},
    {"agent-ask",
     "BOOK [--provider NAME --model M [--base-url URL]] [--current-chapter N] [--allow|--deny] QUESTION...",
     runAgentAskCommand},
    {"search-books", "[--embed-provider NAME --embed-model M] [--provider NAME --model M [--base-url URL]] QUERY",
     runSearchBooksCommand},
    {"annotation-prompt", "--annotations ID[,ID...] [--embed-provider NAME --embed-model M] REQUEST",
     runAnnotationPromptCommand},
};

int usage(const QString &problem = {})
{
    if (!problem.isEmpty())
        std::cerr << "quorvel-aictl: " << problem.toStdString() << "\n";
    std::cerr << "usage: quorvel-aictl [--home DIR] [--user ID] [--api-base URL] [--openai-base URL]\n"
                 "                     [--google-base URL] [--hub-base URL] COMMAND [ARGS...]\n";
    for (const AictlCommand &command : kCommands)
        std::cerr << "  quorvel-aictl " << command.name << " " << command.usage << "\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvel"));
    QStringList args = app.arguments().mid(1);
    QString problem;
    std::unique_ptr<AictlContext> context = AictlContext::parse(args, &problem);
    if (!context)
        return usage(problem);
    if (args.isEmpty())
        return usage();
    const QString name = args.takeFirst();
    for (const AictlCommand &command : kCommands) {
        if (name != QLatin1String(command.name))
            continue;
        QString error;
        if (!context->open(&error)) {
            std::cerr << "quorvel-aictl: " << error.toStdString() << "\n";
            return 1;
        }
        const int code = command.run(*context, args);
        return code == 2 ? usage() : code;
    }
    return usage(QStringLiteral("unknown command: ") + name);
}
