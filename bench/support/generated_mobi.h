#pragma once

#include <QByteArray>

// A MOBI book of about 5 MB made from the Lady Susan fixture: its text
// records (their own PalmDOC compression and trailing entries) repeated and
// its images repeated, behind a new record table. Empty when the fixture is
// missing.
QByteArray generatedMobiBook();
