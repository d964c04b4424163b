#pragma once
// quorvel-aictl: the commands, one file each in this folder. A command gets
// the open context and the words after its name, prints its JSON lines and
// answers the exit code: 0 done, 1 a reported failure, 2 wrong words.

#include <QStringList>

class AictlContext;

struct AictlCommand
{
    const char *name;
    const char *usage; // one line, without the program name and common options
    int (*run)(AictlContext &context, QStringList &args);
};

int runModelsCommand(AictlContext &context, QStringList &args);
int runConfigCommand(AictlContext &context, QStringList &args);
int runChatCommand(AictlContext &context, QStringList &args);
int runAnalyzeJaCommand(AictlContext &context, QStringList &args);
int runEmbedCommand(AictlContext &context, QStringList &args);
int runDownloadModelCommand(AictlContext &context, QStringList &args);
int runSyncCommand(AictlContext &context, QStringList &args);
int runPromptCommand(AictlContext &context, QStringList &args);
int runTemplatesCommand(AictlContext &context, QStringList &args);
int runSessionAskCommand(AictlContext &context, QStringList &args);
int runSessionsCommand(AictlContext &context, QStringList &args);
int runChapterChunksCommand(AictlContext &context, QStringList &args);
int runSemanticSearchCommand(AictlContext &context, QStringList &args);
int runAgentToolCommand(AictlContext &context, QStringList &args);
int runAgentPromptCommand(AictlContext &context, QStringList &args);
int runAgentAskCommand(AictlContext &context, QStringList &args);
int runSearchBooksCommand(AictlContext &context, QStringList &args);
int runAnnotationPromptCommand(AictlContext &context, QStringList &args);
