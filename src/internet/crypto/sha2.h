// SHA-256 and SHA-512/256 (FIPS 180-4), computed by the suite itself so that Digest
// authentication needs no cryptographic library at run time.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sv {

using TSha256Digest = std::array<std::uint8_t, 32>;

TSha256Digest Sha256Digest(std::string_view data);

// SHA-512 with its own initial values, cut to 256 bits (not a cut SHA-512 digest).
TSha256Digest Sha512_256Digest(std::string_view data);

} // namespace sv
