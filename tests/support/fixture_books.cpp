/*
 * Takes the fixture folder from the environment on each call, with the compiled-in path standing
 * in when the variable is unset or empty.
 */
#include "support/fixture_books.h"

#include <QDir>
#include <QFileInfo>

QString fixturesRoot()
{
    const QString configured = qEnvironmentVariable("QUORVEL_FIXTURES_DIR");
    return QDir::cleanPath(configured.isEmpty() ? QStringLiteral(QUORVEL_FIXTURES_DIR) : configured);
}

bool fixturesPresent()
{
    return QFileInfo(fixturesRoot() + QStringLiteral("/books")).isDir();
}
