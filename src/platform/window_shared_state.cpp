/*
 * Relays writes between the windows of a process as signals and holds session secrets in memory.
 * Windows reach the same object through of(), which finds or makes it as a child of their
 * registry. The announce methods keep no state; those for writes pass the writer's pointer along,
 * so a listener can tell its own write from another's.
 */
#include "platform/window_shared_state.h"

#include "platform/window_registry.h"

WindowSharedState::WindowSharedState(QObject *parent)
    : QObject(parent)
{
}

WindowSharedState &WindowSharedState::of(WindowRegistry &registry)
{
    auto *state = registry.findChild<WindowSharedState *>(QString(), Qt::FindDirectChildrenOnly);
    if (!state)
        state = new WindowSharedState(&registry);
    return *state;
}

void WindowSharedState::announcePreferenceWrite(const QString &filePath, const QString &key, const QObject *writer)
{
    emit preferenceWritten(filePath, key, writer);
}

void WindowSharedState::announceTableWrites(const QString &filePath, const QSet<QString> &tables,
                                            const QObject *writer)
{
    if (!tables.isEmpty())
        emit tablesWritten(filePath, tables, writer);
}

void WindowSharedState::announceLibraryRepair(const QString &filePath, bool running)
{
    emit libraryRepairChanged(filePath, running);
}

std::optional<QString> WindowSharedState::sessionSecret(const QString &scope, const QString &entry) const
{
    const auto scoped = _sessionSecrets.constFind(scope);
    if (scoped == _sessionSecrets.constEnd())
        return std::nullopt;
    const auto it = scoped->constFind(entry);
    if (it == scoped->constEnd())
        return std::nullopt;
    return *it;
}

void WindowSharedState::setSessionSecret(const QString &scope, const QString &entry,
                                         const std::optional<QString> &value, const QObject *writer)
{
    // Storing an equal value, or forgetting an absent entry, is no change and emits nothing.
    if (sessionSecret(scope, entry) == value)
        return;
    if (value)
        _sessionSecrets[scope].insert(entry, *value);
    else
        _sessionSecrets[scope].remove(entry);
    // Emitted after the store, so a listener that calls sessionSecret already reads the new value.
    emit sessionSecretChanged(scope, entry, writer);
}
