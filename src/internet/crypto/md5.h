// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104), computed by the suite itself: random seeding,
// Digest and NTLM authentication.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sv {

using TMD5Digest = std::array<std::uint8_t, 16>;

struct TMD5Context
{
    std::uint32_t State[4];
    std::uint64_t BitCount; // bits hashed so far
    std::uint8_t Buffer[64];
};

void MD5Init(TMD5Context& context);
void MD5Update(TMD5Context& context, const void* data, std::size_t count);
// Writes the digest and wipes the context.
void MD5Final(TMD5Digest& digest, TMD5Context& context);
// MD5Update in 16384-byte pieces, for callers feeding very large buffers.
void MD5UpdateChunked(TMD5Context& context, const void* data, std::size_t count);

// One-shot digest of bytes.
TMD5Digest MD5Digest(std::string_view data);

// HMAC-MD5 with a 64-byte block; a key longer than 64 bytes is replaced by its MD5 first.
TMD5Digest HMACMD5(std::string_view data, std::string_view key);

} // namespace sv
