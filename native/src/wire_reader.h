#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads the arguments of one request. Every read checks the bytes left; a
// short or malformed request throws std::runtime_error, which the dispatcher
// answers as a library failure.
class WireReader
{
public:
    WireReader(const uint8_t *bytes, size_t length);

    int32_t readInt32();
    bool readBool();
    std::string readString();
    std::vector<std::string> readStringList();
    // Throws when bytes are left over after the last argument.
    void expectEnd() const;

private:
    void _need(size_t count, const char *what) const;

    const uint8_t *_bytes;
    size_t _length;
    size_t _offset = 0;
};
