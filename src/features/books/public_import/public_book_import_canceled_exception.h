#pragma once

#include <stdexcept>

// Raised inside an opening once the user cancelled it; ends the opening
// without a message.
class PublicBookImportCanceledException : public std::runtime_error
{
public:
    PublicBookImportCanceledException()
        : std::runtime_error("Import canceled by user")
    {
    }
};
