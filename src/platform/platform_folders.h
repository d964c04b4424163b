#pragma once

#include <QString>

// Where the app keeps its files. On Linux the "documents folder" of the design
// is the app's data folder (~/.local/share/quorvel); books, the database and
// dictionaries live there. Each getter creates its folder when missing.
namespace PlatformFolders {
QString documentsFolder();
QString applicationSupportFolder(); // models and other large support files
QString temporaryFolder();
QString configFolder();             // preferences (~/.config/quorvel)
} // namespace PlatformFolders
