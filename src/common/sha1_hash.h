// SHA-1 (FIPS 180-1) behind a small digest interface; the duplicate finder fingerprints audio
// data with it and compares the upper-case hexadecimal digests.
#pragma once

#include "components/core/exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sv {

// Update or Final on a digest that is not initialised (never, or since its last Final/Burn).
class EHashError : public Exception
{
public:
    using Exception::Exception;
};

// The digest buffer could not be had.
class EHashOutOfMemory : public Exception
{
public:
    using Exception::Exception;
};

inline constexpr const char* SSha1NotInitialized = "Sha1 : not initialized";
inline constexpr const char* SHashRenderFailed = "Hash : Unable to render digest string";

// The shape of a message-digest algorithm.
class Thash
{
public:
    virtual ~Thash() = default;
    Thash(const Thash&) = delete;
    Thash& operator=(const Thash&) = delete;

    int HashSize() const { return FHashSize; } // digest size in bits
    virtual void SetHashSize(int bits) = 0;
    virtual void Init() = 0;
    virtual void Burn() = 0;
    virtual void Update(const void* data, std::size_t length) = 0;
    // Writes HashSize / 8 bytes, then burns the state.
    virtual void Final(std::uint8_t* digest) = 0;

    // Finishes the digest and answers it as upper-case hexadecimal, two digits a byte.
    std::string GetDigestString();

protected:
    Thash() = default;
    int FHashSize = 0;
};

class THash_sha1 final : public Thash
{
public:
    THash_sha1();
    ~THash_sha1() override;

    void SetHashSize(int bits) override; // the size stays 160
    void Init() override;
    void Burn() override;
    void Update(const void* data, std::size_t length) override;
    void Final(std::uint8_t* digest) override;

private:
    void Compress();

    std::uint32_t FLenHi = 0; // message length in bits, high and low halves
    std::uint32_t FLenLo = 0;
    std::uint32_t FIndex = 0; // bytes waiting in FBuffer
    std::uint8_t FBuffer[64] = {};
    std::uint32_t FState[5] = {};
    bool FInitialized = false;
};

} // namespace sv
