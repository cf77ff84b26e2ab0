// The ASF header parser.
#include "audio/wma/asf_header.h"

#include <cstdio>
#include <cstring>

namespace sv {

namespace {

// Expects '0'–'9' or an uppercase 'A'–'F'; the letter branch is taken for anything above '9',
// giving 10 for 'A' up to 15 for 'F'.
constexpr std::uint8_t HexDigit(char c)
{
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
}

// Two hex characters starting at text[at] form one byte, high digit first: "C6" gives 12 * 16 + 6
// = 198.
constexpr std::uint8_t HexByte(const char* text, int at)
{
    return static_cast<std::uint8_t>(HexDigit(text[at]) * 16 + HexDigit(text[at + 1]));
}

// A GUID from its text form into ASF's byte order (the first three fields little-endian).
constexpr TGuid Guid(const char* text)
{
    // The text's first field spans offsets 0–7 and its second and third four characters each after
    // a dash, so bytes 0–3 come from offsets 6, 4, 2, 0, bytes 4–5 from 11, 9 and bytes 6–7 from
    // 16, 14; the last eight bytes keep text order from 19 and 21, then 24 to 34. For
    // "AABBCCDD-EEFF-..." the first six bytes are DD CC BB AA FF EE.
    return {HexByte(text, 6),  HexByte(text, 4),  HexByte(text, 2),  HexByte(text, 0),
            HexByte(text, 11), HexByte(text, 9),  HexByte(text, 16), HexByte(text, 14),
            HexByte(text, 19), HexByte(text, 21), HexByte(text, 24), HexByte(text, 26),
            HexByte(text, 28), HexByte(text, 30), HexByte(text, 32), HexByte(text, 34)};
}

// Compared by value with GUIDs copied from the file as stored, so each must be in that byte order,
// which Guid produces at compile time.
constexpr TGuid kHeaderObject = Guid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
constexpr TGuid kFilePropertiesObject = Guid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
constexpr TGuid kStreamPropertiesObject = Guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
constexpr TGuid kContentDescriptionObject = Guid("75B22633-668E-11CF-A6D9-00AA0062CE6C");
constexpr TGuid kExtendedContentDescriptionObject = Guid("D2D0A440-E307-11D2-97F0-00A0C95EA850");
constexpr TGuid kHeaderExtensionObject = Guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
constexpr TGuid kMetadataObject = Guid("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA");
constexpr TGuid kMetadataLibraryObject = Guid("44231C94-9498-49D1-A141-1D134E457054");
constexpr TGuid kAudioMedia = Guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B");

// Every object in the header, nested ones in the header extension too, begins with these 24 bytes,
// so an object's payload is its size minus 24.
constexpr std::size_t kObjectHeaderSize = 24; // GUID and 64-bit size
constexpr std::size_t kHeaderObjectSize = 30; // plus object count and two reserved bytes
// PlayDuration counts 100 ns units while the preroll is in milliseconds, and one millisecond is
// 10000 such units.
constexpr std::uint64_t kHundredNsPerMs = 10000;

// Little-endian reads inside [pos, end); every read checks its room first.
class Reader
{
public:
    // Offsets are relative to data; the reader walks the caller's bytes and holds no copy of them.
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), end_(size) {}

    // Written as n <= end_ - pos_ rather than pos_ + n <= end_ so a huge n taken from a size field
    // cannot wrap around; pos_ never passes end_, so the subtraction cannot underflow.
    bool Has(std::size_t n) const { return n <= end_ - pos_; }
    std::size_t Pos() const { return pos_; }
    std::size_t Left() const { return end_ - pos_; }

    bool Skip(std::size_t n)
    {
        if (!Has(n)) return false;
        pos_ += n;
        return true;
    }
    // Builds the value one byte at a time, lowest first, so it is little-endian whatever the
    // host's byte order; on a short read neither value nor position changes.
    template <typename T> bool Get(T& value)
    {
        if (!Has(sizeof(T))) return false;
        value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value |= static_cast<T>(static_cast<T>(data_[pos_ + i]) << (8 * i));
        pos_ += sizeof(T);
        return true;
    }
    // Copies the 16 bytes as stored, without reordering, so they compare equal to constants made
    // by Guid.
    bool GetGuid(TGuid& guid)
    {
        if (!Has(guid.size())) return false;
        std::memcpy(guid.data(), data_ + pos_, guid.size());
        pos_ += guid.size();
        return true;
    }
    bool GetBytes(std::size_t n, std::string& bytes)
    {
        if (!Has(n)) return false;
        bytes.assign(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return true;
    }
    // A reader over the next n bytes; this one moves past them.
    bool Sub(std::size_t n, Reader& sub)
    {
        if (!Has(n)) return false;
        // The sub-reader starts at its own position 0 and ends after n bytes, so a parser handed
        // it cannot read into the next object even when its fields claim more.
        sub = Reader(data_ + pos_, n);
        pos_ += n;
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t pos_ = 0;
    std::size_t end_;
};

// UTF-16LE bytes to text, without the terminating zeros writers add.
WideString Utf16Text(const std::string& bytes)
{
    WideString text;
    // Each pair is low byte first; an odd trailing byte is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8)));
    // Every trailing zero unit goes, so a value made only of terminators becomes empty text.
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    return text;
}

// The inverse of Reader::Get: sizeof(T) bytes, lowest first, so a std::uint32_t 1 gives
// "\x01\0\0\0".
template <typename T> std::string LittleEndian(T value)
{
    std::string bytes(sizeof(T), '\0');
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

bool ReadFileProperties(Reader& r, TAsfHeader& header)
{
    std::uint64_t packets = 0;
    std::uint64_t sendDuration = 0;
    std::uint64_t creation = 0;
    std::uint32_t minPacket = 0;
    std::uint32_t maxPacket = 0;
    // Fields are taken in stored order; creation, packets, sendDuration and the two packet sizes
    // are read only to move past them. The 16 bytes skipped come before the file size, and the
    // first short read fails the whole object.
    return r.Skip(16) && r.Get(header.FileSize) && r.Get(creation) && r.Get(packets) &&
           r.Get(header.PlayDuration) && r.Get(sendDuration) && r.Get(header.PrerollMs) &&
           r.Get(header.Flags) && r.Get(minPacket) && r.Get(maxPacket) && r.Get(header.MaxBitrate);
}

bool ReadStreamProperties(Reader& r, TAsfHeader& header)
{
    TAsfStream stream;
    std::uint64_t timeOffset = 0;
    std::uint32_t typeDataLength = 0;
    std::uint32_t correctionDataLength = 0;
    std::uint16_t flags = 0;
    std::uint32_t reserved = 0;
    // Any short field fails the object; the 16 bytes skipped follow the stream type.
    if (!r.GetGuid(stream.Type) || !r.Skip(16) || !r.Get(timeOffset) || !r.Get(typeDataLength) ||
        !r.Get(correctionDataLength) || !r.Get(flags) || !r.Get(reserved))
        return false;
    // Only the low seven bits of the flags hold the stream number.
    stream.Number = flags & 0x7F;
    Reader typeData(nullptr, 0);
    // The type-specific data gets its own reader, so a short wave format fails here instead of
    // reading into the correction data after it, which is never looked at.
    if (!r.Sub(typeDataLength, typeData)) return false;
    stream.Audio = stream.Type == kAudioMedia;
    if (stream.Audio) {
        // The wave format header; the codec's own bytes after it are FFmpeg's business.
        if (!typeData.Get(stream.FormatTag) || !typeData.Get(stream.Channels) ||
            !typeData.Get(stream.SampleRate) || !typeData.Get(stream.AverageBytesPerSecond) ||
            !typeData.Get(stream.BlockAlign) || !typeData.Get(stream.BitsPerSample))
            return false;
    }
    // Every stream is recorded, audio or not; how many are acceptable is left to the caller.
    header.Streams.push_back(stream);
    return true;
}

bool ReadContentDescription(Reader& r, std::vector<TAsfAttribute>& out)
{
    // Five 16-bit byte lengths come first, then the five UTF-16LE strings in this same order.
    static const char16_t* const names[] = {u"Title", u"Author", u"Copyright", u"Description", u"Rating"};
    std::uint16_t lengths[5] = {};
    for (std::uint16_t& length : lengths)
        if (!r.Get(length)) return false;
    for (int i = 0; i < 5; ++i) {
        TAsfAttribute attribute{names[i], wmtString, {}};
        if (!r.GetBytes(lengths[i], attribute.Value)) return false;
        // Value keeps the raw bytes, terminator included; a field whose text is empty or only
        // zeros is left out, so a zero length adds no attribute.
        if (!Utf16Text(attribute.Value).empty()) out.push_back(std::move(attribute));
    }
    return true;
}

// The descriptor value types of the extended content description, as reader types.
std::uint16_t ReaderType(std::uint16_t descriptorType)
{
    // The descriptor numbering differs from the reader's: a string is 0 here but wmtString is 1,
    // and likewise for the other five.
    switch (descriptorType) {
    case 0:
        return wmtString;
    case 1:
        return wmtBinary;
    case 2:
        return wmtBool;
    case 3:
        return wmtDword;
    case 4:
        return wmtQword;
    case 5:
        return wmtWord;
    default:
        return descriptorType; // unknown types stay unknown
    }
}

bool ReadExtendedContentDescription(Reader& r, std::vector<TAsfAttribute>& out)
{
    std::uint16_t count = 0;
    if (!r.Get(count)) return false;
    // count is 16 bits, so at most 65535 descriptors; any truncated descriptor fails the object
    // and, through it, the whole header.
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint16_t nameLength = 0;
        std::string name;
        std::uint16_t type = 0;
        std::uint16_t valueLength = 0;
        TAsfAttribute attribute;
        if (!r.Get(nameLength) || !r.GetBytes(nameLength, name) || !r.Get(type) || !r.Get(valueLength) ||
            !r.GetBytes(valueLength, attribute.Value))
            return false;
        // The name's bytes are read as UTF-16LE; here the type follows the name, whereas the
        // metadata objects put all lengths and the type before it.
        attribute.Name = Utf16Text(name);
        attribute.Type = ReaderType(type);
        // A Boolean is stored in four bytes here; readers hand out its first.
        out.push_back(std::move(attribute));
    }
    return true;
}

// The metadata and metadata library objects: attributes that did not fit the extended content
// description (large pictures, GUIDs, per-stream values). Only the file's own (stream 0) count.
bool ReadMetadata(Reader& r, bool library, std::vector<TAsfAttribute>& out)
{
    std::uint16_t count = 0;
    if (!r.Get(count)) return false;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint16_t language = 0;
        std::uint16_t stream = 0;
        std::uint16_t nameLength = 0;
        std::uint16_t type = 0;
        std::uint32_t dataLength = 0;
        std::string name;
        TAsfAttribute attribute;
        if (!r.Get(language) || !r.Get(stream) || !r.Get(nameLength) || !r.Get(type) || !r.Get(dataLength) ||
            !r.GetBytes(nameLength, name) || !r.GetBytes(dataLength, attribute.Value))
            return false;
        // Entries for other streams are still read in full first, so the position moves past them.
        if (stream != 0) continue;
        attribute.Name = Utf16Text(name);
        // Here a GUID may appear, and only the library object may hold one.
        attribute.Type = type == 6 && library ? static_cast<std::uint16_t>(wmtGuid) : ReaderType(type);
        out.push_back(std::move(attribute));
    }
    return true;
}

bool ReadHeaderExtension(Reader& r, std::vector<TAsfAttribute>& out)
{
    std::uint16_t reserved = 0;
    std::uint32_t dataSize = 0;
    Reader data(nullptr, 0);
    // The 16 bytes and the two reserved ones before the data size are passed over; the data then
    // gets its own reader, so nested objects are bounded by dataSize as well as by the outer
    // object.
    if (!r.Skip(16) || !r.Get(reserved) || !r.Get(dataSize) || !r.Sub(dataSize, data)) return false;
    while (data.Left() > 0) {
        TGuid guid{};
        std::uint64_t objectSize = 0;
        // As at the top level, a size below 24 would make the payload size wrap and a payload past
        // what is left is refused; fewer than 24 trailing bytes after the last object also fail
        // the read, and with it the extension.
        if (!data.GetGuid(guid) || !data.Get(objectSize) || objectSize < kObjectHeaderSize ||
            objectSize - kObjectHeaderSize > data.Left())
            return false;
        Reader object(nullptr, 0);
        // Cannot fail after that check, so its result is not tested; objects of other kinds are
        // skipped by this call alone.
        data.Sub(static_cast<std::size_t>(objectSize - kObjectHeaderSize), object);
        if (guid == kMetadataObject && !ReadMetadata(object, false, out)) return false;
        if (guid == kMetadataLibraryObject && !ReadMetadata(object, true, out)) return false;
    }
    return true;
}

} // namespace

std::uint64_t TAsfHeader::Duration() const
{
    // Example: PrerollMs 3000 gives 30,000,000 units, so a PlayDuration of 50,000,000 yields
    // 20,000,000, two seconds. A preroll as long as the play duration or longer yields 0 rather
    // than wrapping.
    const std::uint64_t preroll = PrerollMs * kHundredNsPerMs;
    return PlayDuration > preroll ? PlayDuration - preroll : 0;
}

std::string GuidText(const TGuid& g)
{
    char text[40];
    // Undoes Guid's order: bytes 3 to 0 and the swapped pairs print back as the first three
    // fields, the last eight in stored order. The 38 characters and terminator fit the 40-byte
    // buffer.
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                  g[14], g[15]);
    return text;
}

std::optional<TAsfHeader> ParseAsfHeader(const std::uint8_t* data, std::size_t size, std::string& why)
{
    Reader file(data, size);
    TGuid guid{};
    std::uint64_t headerSize = 0;
    std::uint32_t objects = 0;
    // The 30-byte header object: GUID, 64-bit size, 32-bit object count, then two bytes passed
    // over.
    if (!file.GetGuid(guid) || guid != kHeaderObject || !file.Get(headerSize) || !file.Get(objects) ||
        !file.Skip(2)) {
        why = "not an ASF file";
        return std::nullopt;
    }
    // Checked before any object is read: the size must cover the header object itself and lie
    // within the given bytes, and the count may not exceed kMaxAsfHeaderObjects. Bytes after
    // headerSize are never looked at.
    if (headerSize < kHeaderObjectSize || headerSize > size || objects > kMaxAsfHeaderObjects) {
        why = "the ASF header's size or object count is out of bounds";
        return std::nullopt;
    }
    // Objects are bounded by headerSize, not by size, so none can reach into what follows the
    // header.
    Reader body(data + kHeaderObjectSize, static_cast<std::size_t>(headerSize) - kHeaderObjectSize);
    TAsfHeader header;
    bool fileProperties = false;
    std::vector<TAsfAttribute> description;
    std::vector<TAsfAttribute> extended;
    std::vector<TAsfAttribute> metadata;
    // Only the announced number of objects is read; bytes left in the body after them are ignored.
    for (std::uint32_t i = 0; i < objects; ++i) {
        std::uint64_t objectSize = 0;
        if (!body.GetGuid(guid) || !body.Get(objectSize) || objectSize < kObjectHeaderSize ||
            objectSize - kObjectHeaderSize > body.Left()) {
            why = "an ASF header object overruns the header";
            return std::nullopt;
        }
        Reader object(nullptr, 0);
        // Cannot fail after the check above; objects with unknown GUIDs are skipped this way
        // without error.
        body.Sub(static_cast<std::size_t>(objectSize - kObjectHeaderSize), object);
        bool ok = true;
        if (guid == kFilePropertiesObject) {
            // A later file properties object overwrites the fields an earlier one set.
            ok = ReadFileProperties(object, header);
            fileProperties = ok;
        } else if (guid == kStreamPropertiesObject) {
            // Stream properties accumulate, one TAsfStream per object.
            ok = ReadStreamProperties(object, header);
        } else if (guid == kContentDescriptionObject) {
            // The clear makes a repeated object replace the earlier one's attributes rather than
            // add to them; the next two kinds behave the same.
            description.clear();
            ok = ReadContentDescription(object, description);
        } else if (guid == kExtendedContentDescriptionObject) {
            extended.clear();
            ok = ReadExtendedContentDescription(object, extended);
        } else if (guid == kHeaderExtensionObject) {
            metadata.clear();
            ok = ReadHeaderExtension(object, metadata);
        }
        if (!ok) {
            why = "an ASF header object is shorter than its fields";
            return std::nullopt;
        }
    }
    if (!fileProperties) {
        why = "the ASF header has no file properties";
        return std::nullopt;
    }
    // The four derived attributes come first, in this order, ahead of those read from the objects;
    // Duration is without the preroll, and the Bools take four bytes like the extended content
    // description's.
    header.Attributes.push_back({u"Duration", wmtQword, LittleEndian(header.Duration())});
    header.Attributes.push_back({u"Bitrate", wmtDword, LittleEndian(header.MaxBitrate)});
    // Flags bit 1 is seekable, bit 0 broadcast.
    header.Attributes.push_back({u"Seekable", wmtBool, LittleEndian<std::uint32_t>((header.Flags >> 1) & 1)});
    header.Attributes.push_back({u"Broadcast", wmtBool, LittleEndian<std::uint32_t>(header.Flags & 1)});
    for (auto* list : {&description, &extended, &metadata})
        for (TAsfAttribute& attribute : *list)
            header.Attributes.push_back(std::move(attribute));
    return header;
}

std::optional<TAsfHeader> ReadAsfHeader(TStream& stream, std::int64_t size, std::string& why)
{
    // Only the fixed header object is read first, to learn the header's size before anything is
    // allocated.
    std::uint8_t start[kHeaderObjectSize];
    if (size < static_cast<std::int64_t>(kHeaderObjectSize)) {
        why = "not an ASF file";
        return std::nullopt;
    }
    stream.SetPosition(0);
    if (stream.Read(start, kHeaderObjectSize) != static_cast<std::int64_t>(kHeaderObjectSize)) {
        why = "not an ASF file";
        return std::nullopt;
    }
    std::uint64_t headerSize = 0;
    for (int i = 0; i < 8; ++i)
        headerSize |= std::uint64_t(start[16 + i]) << (8 * i);
    // Bounded by the file and by kMaxAsfHeaderSize before the allocation below, so a damaged size
    // field cannot make it larger than 32 MiB.
    if (headerSize < kHeaderObjectSize || headerSize > static_cast<std::uint64_t>(size) ||
        headerSize > static_cast<std::uint64_t>(kMaxAsfHeaderSize)) {
        why = "the ASF header's size is out of bounds";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(headerSize));
    // The header is read again from offset 0, header object included, because ParseAsfHeader takes
    // its offsets from the first byte and checks the GUID and object count itself.
    stream.SetPosition(0);
    if (stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size())) !=
        static_cast<std::int64_t>(bytes.size())) {
        why = "the ASF header cannot be read";
        return std::nullopt;
    }
    return ParseAsfHeader(bytes.data(), bytes.size(), why);
}

} // namespace sv
