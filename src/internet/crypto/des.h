// Single-block DES encryption (FIPS 46-3) with a 7-byte key, as LM and NTLM responses use it.
#pragma once

#include <array>
#include <cstdint>

namespace sv {

using TDesBlock = std::array<std::uint8_t, 8>;

// Spreads 56 key bits over 8 bytes, the lowest bit of each byte being its (odd) parity bit.
TDesBlock DesExpandKey(const std::uint8_t key7[7]);

// Encrypts one 8-byte block under a 7-byte key.
TDesBlock DesEncryptBlock(const std::uint8_t block[8], const std::uint8_t key7[7]);

// Encrypts one 8-byte block under an 8-byte key (parity bits ignored).
TDesBlock DesEncryptBlock8(const std::uint8_t block[8], const std::uint8_t key8[8]);

} // namespace sv
