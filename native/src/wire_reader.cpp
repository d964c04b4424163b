/*
 * Decodes a request by moving one offset forward: a read checks the bytes left through _need,
 * copies its value out and advances. Strings and lists build on readInt32, since both start with
 * an int32 count. Callers must read the values in the order they were written and finish with
 * expectEnd.
 */
#include "wire_reader.h"

#include <cstring>
#include <stdexcept>

// A null buffer counts as empty whatever length is given, so the first read throws instead of
// dereferencing it.
WireReader::WireReader(const uint8_t *bytes, size_t length)
    : _bytes(bytes)
    , _length(bytes ? length : 0)
{
}

void WireReader::_need(size_t count, const char *what) const
{
    // Compares with the remainder because _offset + count could wrap; _offset never passes
    // _length, so the subtraction cannot. With length 10 and offset 8, a need of 4 exceeds 2 and
    // throws.
    if (count > _length - _offset)
        throw std::runtime_error(std::string("malformed request: ") + what + " needs " + std::to_string(count)
                                 + " bytes at offset " + std::to_string(_offset) + ", "
                                 + std::to_string(_length - _offset) + " left");
}

int32_t WireReader::readInt32()
{
    _need(sizeof(int32_t), "an integer");
    int32_t value;
    // Copied bytewise because the offset may be unaligned, for example after a one-byte bool.
    std::memcpy(&value, _bytes + _offset, sizeof value);
    _offset += sizeof value;
    return value;
}

bool WireReader::readBool()
{
    _need(1, "a bool");
    const uint8_t value = _bytes[_offset++];
    if (value > 1)
        throw std::runtime_error("malformed request: a bool byte of " + std::to_string(value));
    return value == 1;
}

std::string WireReader::readString()
{
    const int32_t count = readInt32();
    // Tested before the cast, which would turn -1 into a huge size_t.
    if (count < 0)
        throw std::runtime_error("malformed request: a string of length " + std::to_string(count));
    _need(size_t(count), "a string");
    std::string value(reinterpret_cast<const char *>(_bytes + _offset), size_t(count));
    _offset += size_t(count);
    return value;
}

std::vector<std::string> WireReader::readStringList()
{
    const int32_t count = readInt32();
    // Each element takes at least its 4-byte length: a count beyond that is a
    // lie, refused before anything is allocated for it.
    if (count < 0 || size_t(count) > (_length - _offset) / sizeof(int32_t))
        throw std::runtime_error("malformed request: a list of " + std::to_string(count) + " strings");
    std::vector<std::string> values;
    values.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        values.push_back(readString());
    return values;
}

void WireReader::expectEnd() const
{
    if (_offset != _length)
        throw std::runtime_error("malformed request: " + std::to_string(_length - _offset)
                                 + " bytes after the last argument");
}
