#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Builds one reply: the outcome byte first, then the result or error value.
class WireWriter
{
public:
    explicit WireWriter(uint8_t outcome);

    void writeInt32(int32_t value);
    // Strings longer than an int32 count can hold are refused (throws).
    void writeString(std::string_view value);
    // A float count, then the floats in the machine's byte order.
    void writeFloats(const std::vector<float> &values);

    void reserve(size_t bytes) { _bytes.reserve(bytes); }
    const std::vector<uint8_t> &bytes() const { return _bytes; }
    std::vector<uint8_t> release() { return std::move(_bytes); }
    // Patches an integer written earlier (a list count known only at the end).
    void patchInt32(size_t offset, int32_t value);
    size_t size() const { return _bytes.size(); }

private:
    std::vector<uint8_t> _bytes;
};
