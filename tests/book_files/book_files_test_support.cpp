/*
 * Lists the fixture EPUBs in name order, as relative paths that readFixtureBytes() can take.
 */
#include "book_files_test_support.h"

#include <QDir>

QStringList fixtureEpubs()
{
    QStringList out;
    const QDir dir(fixturePath(QStringLiteral("books/epub")));
    for (const QString &name : dir.entryList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name))
        out << QStringLiteral("books/epub/") + name;
    return out;
}
