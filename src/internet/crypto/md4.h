// MD4 (RFC 1320), computed by the suite itself for NTLM responses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace sv {

using TMD4Digest = std::array<std::uint8_t, 16>;

// Update or final on a context that was never initialised.
class MD4Exception : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TMD4Context
{
public:
    void Init();
    // Raise MD4Exception "MD4 not initialized" unless Init ran first.
    void Update(const void* data, std::size_t count);
    void Final(TMD4Digest& digest); // wipes the context; Init is needed again afterwards

private:
    std::uint32_t FState[4] = {};
    std::uint64_t FBitCount = 0;
    std::uint8_t FBuffer[64] = {};
    std::uint32_t FBufferUsed = 0;
    bool FInitialized = false;
};

// The 16-byte MD4 digest of a text's bytes.
TMD4Digest MD4DigestString(std::string_view text);

} // namespace sv
