// The line a second launch sends over the single-instance local socket:
// either a list of paths or an ignored request, never a crash.

#include "shell/single_instance_guard.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SingleInstanceGuard::parseRequest(fuzzBytes(data, size));
    return 0;
}
