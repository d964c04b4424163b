#pragma once

#include <functional>

// Runs the event loop, and the deferred deletions that a loop outside
// exec() leaves waiting, until `done` holds or `ms` have passed; answers
// whether it holds.
bool waitForState(const std::function<bool()> &done, int ms);
