// Building ASF headers for tests.
#include "support/asf_builder.h"

namespace sv::test {

namespace {

std::uint8_t Hex(const char* t, int at)
{
    // Digits map by subtracting '0'; letters are lowercased with | 0x20 and map 'a' to 10. The
    // input is not checked, so a non-hex character gives a wrong byte.
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    // Two characters from position at give one byte: "8C" gives 8 * 16 + 12 = 140.
    return static_cast<std::uint8_t>(digit(t[at]) * 16 + digit(t[at + 1]));
}

} // namespace

// The offsets skip the dashes at 8, 13, 18 and 23: "00112233-4455-6677-8899-AABBCCDDEEFF" gives 33
// 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF.
std::string AsfBuilder::guid(const char* t)
{
    // The first three fields are little-endian, the last eight bytes as written.
    const int order[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    std::string out;
    for (const int at : order)
        out.push_back(static_cast<char>(Hex(t, at)));
    return out;
}

// Writes each code unit low byte first, plus two zero bytes when terminate is set: u"ab" gives 6
// bytes.
std::string AsfBuilder::utf16(const std::u16string& text, bool terminate)
{
    std::string out;
    for (char16_t c : text)
        out += le16(c);
    if (terminate) out += le16(0);
    return out;
}

std::string AsfBuilder::le16(std::uint16_t v)
{
    // Low byte first: 0x1234 gives 34 12.
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string AsfBuilder::le32(std::uint32_t v)
{
    return le16(v & 0xFFFF) + le16(v >> 16);
}

std::string AsfBuilder::le64(std::uint64_t v)
{
    return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32));
}

std::string AsfBuilder::object(const char* guidText, const std::string& body, std::int64_t size)
{
    // A negative size means the true one: 16 bytes of GUID plus 8 of size plus the body. Any other
    // value is written unchanged, so a test can state a false size.
    return guid(guidText) + le64(size < 0 ? 24 + body.size() : static_cast<std::uint64_t>(size)) + body;
}

AsfBuilder& AsfBuilder::fileProperties(std::uint64_t playDuration, std::uint64_t prerollMs,
                                       std::uint32_t flags, std::uint32_t maxBitrate)
{
    std::string body(16, '\x11');
    // playDuration fills both 64-bit fields after the three leading ones, and maxBitrate comes
    // last.
    body += le64(0) + le64(0) + le64(1) + le64(playDuration) + le64(playDuration) + le64(prerollMs) +
            le32(flags) + le32(3200) + le32(3200) + le32(maxBitrate);
    objects_.push_back(object("8CABDCA1-A947-11CF-8EE4-00C00C205365", body));
    return *this;
}

AsfBuilder& AsfBuilder::audioStream(std::uint16_t number, std::uint16_t channels, std::uint32_t rate)
{
    // The wave block's length is written from wave.size() into the stream header, so the two
    // always agree.
    const std::string wave =
        le16(0x161) + le16(channels) + le32(rate) + le32(16000) + le16(2048) + le16(16) + le16(0);
    const std::string body = guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B") +
                             guid("20FB5700-5B55-11CF-A8FD-00805F5C442B") + le64(0) + le32(wave.size()) +
                             le32(0) + le16(number) + le32(0) + wave;
    objects_.push_back(object("B7DC0791-A9B7-11CF-8EE6-00C00C205365", body));
    return *this;
}

AsfBuilder& AsfBuilder::videoStream(std::uint16_t number)
{
    // 51 zero bytes of type-specific data; their length is stored before the stream number, as in
    // audioStream.
    const std::string data(51, '\0');
    const std::string body = guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B") +
                             guid("20FB5700-5B55-11CF-A8FD-00805F5C442B") + le64(0) + le32(data.size()) +
                             le32(0) + le16(number) + le32(0) + data;
    objects_.push_back(object("B7DC0791-A9B7-11CF-8EE6-00C00C205365", body));
    return *this;
}

AsfBuilder& AsfBuilder::contentDescription(const std::u16string& title, const std::u16string& author,
                                           const std::u16string& copyright, const std::u16string& description,
                                           const std::u16string& rating)
{
    std::string lengths;
    std::string texts;
    // Five 16-bit lengths come first, then the texts in the same order. An empty text gets length
    // 0 and no terminator, while u"Hi" takes 6 bytes, its terminator included.
    for (const std::u16string* text : {&title, &author, &copyright, &description, &rating}) {
        const std::string bytes = text->empty() ? std::string() : utf16(*text);
        lengths += le16(static_cast<std::uint16_t>(bytes.size()));
        texts += bytes;
    }
    objects_.push_back(object("75B22633-668E-11CF-A6D9-00AA0062CE6C", lengths + texts));
    return *this;
}

AsfBuilder& AsfBuilder::extendedContent(const std::vector<AsfDescriptor>& descriptors)
{
    // The count and every length are cut to 16 bits; each name length counts its two-byte
    // terminator.
    std::string body = le16(static_cast<std::uint16_t>(descriptors.size()));
    for (const AsfDescriptor& d : descriptors) {
        const std::string name = utf16(d.name);
        body += le16(static_cast<std::uint16_t>(name.size())) + name + le16(d.type) +
                le16(static_cast<std::uint16_t>(d.value.size())) + d.value;
    }
    objects_.push_back(object("D2D0A440-E307-11D2-97F0-00A0C95EA850", body));
    return *this;
}

AsfBuilder& AsfBuilder::headerExtension(const std::vector<AsfMetadataEntry>& entries, bool library)
{
    std::string body = le16(static_cast<std::uint16_t>(entries.size()));
    for (const AsfMetadataEntry& e : entries) {
        const std::string name = utf16(e.name);
        // Each record is 0, stream, name length, type and a 32-bit value length, followed by the
        // name and then the value.
        body += le16(0) + le16(e.stream) + le16(static_cast<std::uint16_t>(name.size())) + le16(e.type) +
                le32(static_cast<std::uint32_t>(e.value.size())) + name + e.value;
    }
    const std::string inner = object(
        library ? "44231C94-9498-49D1-A141-1D134E457054" : "C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA", body);
    // The inner object is wrapped with a GUID, a 16-bit 6 and its own 32-bit size, and that whole
    // block becomes the body of the outer object.
    const std::string extension = guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365") + le16(6) +
                                  le32(static_cast<std::uint32_t>(inner.size())) + inner;
    objects_.push_back(object("5FBF03B5-A92E-11CF-8EE3-00C00C205365", extension));
    return *this;
}

AsfBuilder& AsfBuilder::raw(const std::string& objectBytes)
{
    // Appended unchecked, so the bytes can carry any size or GUID a test needs.
    objects_.push_back(objectBytes);
    return *this;
}

std::string AsfBuilder::header(int objectCount) const
{
    std::string body;
    for (const std::string& o : objects_)
        body += o;
    const std::uint32_t count = objectCount < 0 ? static_cast<std::uint32_t>(objects_.size()) : objectCount;
    // 30 counts the 16-byte GUID, the 8-byte size, the 4-byte count and the two fixed bytes; the
    // count can be overridden to disagree with the objects actually present.
    return guid("75B22630-668E-11CF-A6D9-00AA0062CE6C") + le64(30 + body.size()) + le32(count) + "\x01\x02" +
           body;
}

} // namespace sv::test
