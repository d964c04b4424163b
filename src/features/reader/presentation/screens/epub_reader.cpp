#include "features/reader/presentation/screens/epub_reader.h"

#include "app/window_context.h"

EPUBReader::EPUBReader(WindowContext &context, const QString &filePath, const QString &bookUuid,
                       bool isInOwnWindow, const QString &format, QWidget *parent)
    : BookPage(context, filePath, bookUuid, format, isInOwnWindow, parent)
{
    setObjectName(QStringLiteral("EPUBReader"));
    if (WindowRegistry *registry = context.registry(); registry && !bookUuid.isEmpty()) {
        for (const WindowEntry &entry : registry->windows()) {
            if (entry.id != context.windowId())
                registry->sendMessage(context.windowId(), entry.id, QStringLiteral("onBookOpened"), bookUuid);
        }
    }
}
