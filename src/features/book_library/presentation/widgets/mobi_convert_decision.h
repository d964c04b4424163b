#pragma once

// The answer of the MOBI conversion prompt.
struct MobiConvertDecision
{
    bool convert = false;        // the user chose Convert
    bool rememberChoice = false; // "Remember my choice" was ticked

    bool operator==(const MobiConvertDecision &) const = default;
};
