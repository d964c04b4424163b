/*
 * Appends values to one growing byte buffer that starts with the outcome, putting an int32 count
 * before each string or float vector, until release moves the buffer out.
 */
#include "wire_writer.h"

#include <cstring>
#include <limits>
#include <stdexcept>

WireWriter::WireWriter(uint8_t outcome)
{
    _bytes.push_back(outcome);
}

void WireWriter::writeInt32(int32_t value)
{
    const size_t at = _bytes.size();
    _bytes.resize(at + sizeof value);
    std::memcpy(_bytes.data() + at, &value, sizeof value);
}

void WireWriter::writeString(std::string_view value)
{
    if (value.size() > size_t(std::numeric_limits<int32_t>::max()))
        throw std::length_error("a reply string over 2 GiB");
    writeInt32(int32_t(value.size()));
    _bytes.insert(_bytes.end(), value.begin(), value.end());
}

void WireWriter::patchInt32(size_t offset, int32_t value)
{
    // Only overwrites bytes already written; the reply never grows here.
    if (offset + sizeof value > _bytes.size())
        throw std::out_of_range("patch past the end of a reply");
    std::memcpy(_bytes.data() + offset, &value, sizeof value);
}

void WireWriter::writeFloats(const std::vector<float> &values)
{
    // The limit is on bytes, not elements: 2147483647 / 4 allows 536870911 floats.
    if (values.size() > size_t(std::numeric_limits<int32_t>::max()) / sizeof(float))
        throw std::length_error("a reply vector over 2 GiB");
    writeInt32(int32_t(values.size()));
    const size_t at = _bytes.size();
    _bytes.resize(at + values.size() * sizeof(float));
    // An empty vector's data() may be null, which memcpy must not be given.
    if (!values.empty())
        std::memcpy(_bytes.data() + at, values.data(), values.size() * sizeof(float));
}
