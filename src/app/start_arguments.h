#pragma once

#include "platform/window_registry.h"

#include <QString>
#include <QStringList>

#include <optional>

enum class WindowRole {
    main,             // the library window
    multiWindowReader, // a reader window made through the window registry; hears window messages
    standaloneReader, // a reader window started on its own; hears no window messages
};

// The start arguments a window context is given, and what they say:
//   []                                   main window, no file
//   [path]                               main window, open path
//   ["multi_window", id, argumentJson]   reader window of the registry
//   ["standalone_reader", argumentJson]  reader window without messages
struct StartArguments
{
    QStringList raw;
    WindowRole role = WindowRole::main;
    std::optional<WindowId> windowId;       // multi_window only (nullopt when the id is not a number)
    QString argumentJson;                   // reader windows; may be empty
    std::optional<QString> initialFilePath; // main window only

    static StartArguments parse(const QStringList &arguments);
    bool isReaderWindow() const { return role != WindowRole::main; }
    bool operator==(const StartArguments &) const = default;
};
