// TVigilVersion: a four-part version number a.b.c.d, packed into two 32-bit words for the
// update service and compared part by part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sv {

class TVigilVersion
{
public:
    TVigilVersion() = default;
    explicit TVigilVersion(std::string_view text) { Parse(text); }
    static TVigilVersion CreateHiLo(std::uint32_t high, std::uint32_t low);

    // Missing parts are 0; a part that is not a whole signed number, or is above 65535, is 0.
    void Parse(std::string_view text);

    std::uint32_t High() const;
    std::uint32_t Low() const;
    std::string HighText() const { return std::to_string(High()); }
    std::string LowText() const { return std::to_string(Low()); }
    std::string AsString() const;
    bool IsValid() const;
    bool IsNewerThan(const TVigilVersion& other) const;
    bool IsNewerThanHiLo(std::uint32_t high, std::uint32_t low) const;

    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Release = 0;
    std::int32_t Build = 0;
};

} // namespace sv
