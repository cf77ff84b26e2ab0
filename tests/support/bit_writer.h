// Writing bit fields most significant bit first, for hand-made MPEG frames in tests.
#pragma once

#include <cstdint>
#include <string>

namespace sv::test {

class BitWriter
{
public:
    void put(uint32_t value, int bits)
    {
        for (int b = bits - 1; b >= 0; --b) {
            if (Used == 0) Bytes.push_back('\0');
            if ((value >> b) & 1) Bytes.back() = static_cast<char>(Bytes.back() | (0x80 >> Used));
            Used = (Used + 1) & 7;
        }
    }
    // Pads with zero bits to `size` bytes.
    std::string finish(size_t size)
    {
        Bytes.resize(size, '\0');
        Used = 0;
        return Bytes;
    }
    size_t bits() const { return Bytes.size() * 8 - (Used ? 8 - Used : 0); }

private:
    std::string Bytes;
    int Used = 0;
};

} // namespace sv::test
