/*
 * Overwrites environment variables for the whole process and the children it starts later, and
 * creates none of the folders. Call it before anything reads these variables, since values already
 * read stay as they were.
 */
#include "private_home.h"

#include <QByteArray>

void usePrivateHome(const QString &path)
{
    qputenv("HOME", path.toUtf8());
    qputenv("XDG_DATA_HOME", (path + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (path + "/.config").toUtf8());
    qputenv("XDG_CACHE_HOME", (path + "/.cache").toUtf8());
    qputenv("QUORVEL_IDENTITY_CONFIG_URL", "http://127.0.0.1:1/config.json");
    qputenv("QUORVEL_USER_POOL_ENDPOINT", "http://127.0.0.1:1/");
    qputenv("QUORVEL_API_BASE_URL", "http://127.0.0.1:1");
    qputenv("QUORVEL_RESOURCE_HOST_URL", "http://127.0.0.1:1");
    qputenv("QUORVEL_GAIJI_BASE_URL", "http://127.0.0.1:1/aozora_gaiji");
}
