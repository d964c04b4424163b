#pragma once

#include <QString>

#include <gtest/gtest.h>

// The shared fixture books (real EPUB, PDF, MOBI and HTML books) live beside
// the repository, not in it. QUORVEL_FIXTURES_DIR in the environment points
// the tests elsewhere; otherwise they are looked for beside the source tree.
QString fixturesRoot();
// Whether the fixture books are there (the books/ folder exists).
bool fixturesPresent();

// Skips the running test, with one reason, when the fixture books are absent.
// Use it first in a test body or in a fixture's SetUp().
#define QUORVEL_SKIP_WITHOUT_FIXTURES()                                                                          \
    do {                                                                                                         \
        if (!fixturesPresent())                                                                                  \
            GTEST_SKIP() << "fixture books not found at " << fixturesRoot().toStdString();                     \
    } while (false)
