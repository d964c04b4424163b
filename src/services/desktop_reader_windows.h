#pragma once

#include "platform/window_registry.h"
#include "services/reader_window_arguments.h"

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

// Brings the window that already shows the book to the front, or creates a
// new reader window with the arguments and shows it. Raises when the window
// cannot be created; the caller then opens the reader in its own window.
QCoro::Task<> openDesktopReaderWindow(WindowRegistry &registry, const ReaderWindowArguments &arguments);

// Shows the reader window whose arguments name the book; answers whether one
// was found. Windows whose argument string is empty or not JSON are skipped.
// Never raises.
QCoro::Task<bool> focusExistingReaderWindow(WindowRegistry &registry, const QString &bookUuid);

// The reader window whose arguments name the book, if any (no window shown).
std::optional<WindowId> readerWindowOf(const WindowRegistry &registry, const QString &bookUuid);
