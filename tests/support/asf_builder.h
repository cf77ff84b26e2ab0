// ASF headers built byte by byte for the Windows Media tests: the objects the parser reads,
// each with whatever sizes a test wants to lie about.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sv::test {

struct AsfDescriptor
{
    std::u16string name;
    std::uint16_t type = 0; // 0 string, 1 bytes, 2 BOOL, 3 DWORD, 4 QWORD, 5 WORD
    std::string value;      // stored bytes
};

struct AsfMetadataEntry
{
    std::uint16_t stream = 0;
    std::u16string name;
    std::uint16_t type = 0; // as in AsfDescriptor, plus 6 GUID
    std::string value;
};

class AsfBuilder
{
public:
    // File properties: duration and preroll as stored (100 ns, ms), flags, maximum bit rate.
    AsfBuilder& fileProperties(std::uint64_t playDuration100ns, std::uint64_t prerollMs, std::uint32_t flags,
                               std::uint32_t maxBitrate);
    AsfBuilder& audioStream(std::uint16_t number, std::uint16_t channels, std::uint32_t rate);
    AsfBuilder& videoStream(std::uint16_t number);
    AsfBuilder& contentDescription(const std::u16string& title, const std::u16string& author,
                                   const std::u16string& copyright = u"",
                                   const std::u16string& description = u"",
                                   const std::u16string& rating = u"");
    AsfBuilder& extendedContent(const std::vector<AsfDescriptor>& descriptors);
    // A header extension holding one metadata library object (or a metadata object).
    AsfBuilder& headerExtension(const std::vector<AsfMetadataEntry>& entries, bool library = true);
    // Any object (for sizes that lie).
    AsfBuilder& raw(const std::string& objectBytes);

    // The header object holding the objects; objectCount < 0: their true count.
    std::string header(int objectCount = -1) const;

    static std::string guid(const char* text);
    static std::string utf16(const std::u16string& text, bool terminate = true);
    static std::string le16(std::uint16_t v);
    static std::string le32(std::uint32_t v);
    static std::string le64(std::uint64_t v);
    // GUID, 64-bit size (24 + body unless given), body.
    static std::string object(const char* guidText, const std::string& body, std::int64_t size = -1);

private:
    std::vector<std::string> objects_;
};

} // namespace sv::test
