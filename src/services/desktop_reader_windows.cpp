/*
 * Finds the reader window of a book by comparing its uuid with the argument text kept in the
 * registry's entries. Opening a book first tries to focus such a window and creates one only when
 * that answers false.
 */
#include "services/desktop_reader_windows.h"

#include "core/utils/log_categories.h"
#include "platform/window_registry.h"

#include <exception>
#include <stdexcept>

std::optional<WindowId> readerWindowOf(const WindowRegistry &registry, const QString &bookUuid)
{
    for (const WindowEntry &entry : registry.windows()) {
        if (entry.arguments.isEmpty())
            continue;
        QVariantMap arguments;
        try {
            arguments = ReaderWindowArguments::decode(entry.arguments);
        } catch (const InvalidWindowArgumentsError &) {
            continue;
        }
        const QVariant uuid = arguments.value(QStringLiteral("bookUuid"));
        // The type check keeps a JSON number 42 from matching the uuid "42" through QVariant's
        // conversion.
        if (uuid.typeId() == QMetaType::QString && uuid.toString() == bookUuid)
            return entry.id;
    }
    return std::nullopt;
}

QCoro::Task<bool> focusExistingReaderWindow(WindowRegistry &registry, const QString &bookUuid)
{
    QString failure;
    try {
        if (const std::optional<WindowId> id = readerWindowOf(registry, bookUuid)) {
            registry.show(*id);
            co_return true;
        }
        co_return false;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    qCWarning(lcApp).noquote() << QStringLiteral("focusExistingReaderWindow failed: ") + failure;
    co_return false;
}

QCoro::Task<> openDesktopReaderWindow(WindowRegistry &registry, const ReaderWindowArguments &arguments)
{
    // An empty uuid names no book, yet it would match a window whose own bookUuid is empty, so the
    // search is skipped.
    if (!arguments.bookUuid.isEmpty()) {
        const QString uuid = arguments.bookUuid;
        // A failed search also answers false, so the book still opens, in a new window.
        const bool found = co_await focusExistingReaderWindow(registry, uuid);
        if (found)
            co_return;
    }
    const std::optional<WindowId> id = registry.createWindow(arguments.toJson());
    if (!id)
        throw std::runtime_error("the window could not be created");
    registry.show(*id);
}
