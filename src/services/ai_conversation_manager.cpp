#include "services/ai_conversation_manager.h"

AIConversationManager::AIConversationManager(QObject *parent)
    : QObject(parent)
{
}
