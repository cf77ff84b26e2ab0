// Builds, at compile time, the version record embedded in our executables: the same layout as
// a Windows version resource (root "VS_VERSION_INFO", fixed block, one string table and the
// translation), so one reader serves our own program and PE files alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sv {

struct VersionRecordFields
{
    std::uint16_t version[4] = {}; // major, minor, release, build
    std::uint16_t language = 0x0409;
    std::uint16_t codePage = 0x04B0; // UTF-16
    std::uint32_t fileType = 1;      // an application
    // Key / value pairs of the string table, in order; empty keys are skipped.
    std::array<std::u16string_view, 2> strings[10] = {};
};

namespace version_record_detail {

class Writer
{
public:
    constexpr explicit Writer(std::uint8_t* out) : out_(out) {}
    constexpr std::size_t Pos() const { return pos_; }
    constexpr void U8(std::uint8_t v)
    {
        if (out_) out_[pos_] = v;
        ++pos_;
    }
    constexpr void U16(std::uint16_t v)
    {
        U8(static_cast<std::uint8_t>(v & 0xFF));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    constexpr void U32(std::uint32_t v)
    {
        U16(static_cast<std::uint16_t>(v & 0xFFFF));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    constexpr void Text(std::u16string_view text)
    {
        for (char16_t c : text)
            U16(static_cast<std::uint16_t>(c));
        U16(0);
    }
    constexpr void Pad()
    {
        while (pos_ % 4)
            U8(0);
    }
    constexpr void Patch16(std::size_t at, std::size_t v)
    {
        if (out_) {
            out_[at] = static_cast<std::uint8_t>(v & 0xFF);
            out_[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
        }
    }
    // Header of a node; gives its start for the length patch once it is complete.
    constexpr std::size_t Begin(std::uint16_t valueLength, std::uint16_t type, std::u16string_view key)
    {
        Pad();
        const std::size_t start = pos_;
        U16(0);
        U16(valueLength);
        U16(type);
        Text(key);
        Pad();
        return start;
    }
    constexpr void End(std::size_t start) { Patch16(start, pos_ - start); }

private:
    std::uint8_t* out_;
    std::size_t pos_ = 0;
};

constexpr char16_t HexDigit(unsigned v)
{
    return static_cast<char16_t>(v < 10 ? u'0' + v : u'A' + v - 10);
}

constexpr void Write(Writer& w, const VersionRecordFields& f)
{
    const std::uint32_t ms = static_cast<std::uint32_t>(f.version[0]) << 16 | f.version[1];
    const std::uint32_t ls = static_cast<std::uint32_t>(f.version[2]) << 16 | f.version[3];
    const std::size_t root = w.Begin(52, 0, u"VS_VERSION_INFO");
    for (std::uint32_t v : {0xFEEF04BDu, 0x00010000u, ms, ls, ms, ls, 0x3Fu, 0u, 0u, f.fileType, 0u, 0u, 0u})
        w.U32(v);

    const std::size_t stringInfo = w.Begin(0, 1, u"StringFileInfo");
    char16_t tableKey[8] = {};
    const std::uint32_t entry = static_cast<std::uint32_t>(f.language) << 16 | f.codePage;
    for (int i = 0; i < 8; ++i)
        tableKey[i] = HexDigit((entry >> (28 - 4 * i)) & 0xF);
    const std::size_t table = w.Begin(0, 1, std::u16string_view(tableKey, 8));
    for (const auto& pair : f.strings) {
        if (pair[0].empty()) continue;
        const std::size_t item = w.Begin(static_cast<std::uint16_t>(pair[1].size() + 1), 1, pair[0]);
        w.Text(pair[1]);
        w.End(item);
    }
    w.End(table);
    w.End(stringInfo);

    const std::size_t varInfo = w.Begin(0, 1, u"VarFileInfo");
    const std::size_t translation = w.Begin(4, 0, u"Translation");
    w.U16(f.language);
    w.U16(f.codePage);
    w.End(translation);
    w.End(varInfo);
    w.End(root);
}

} // namespace version_record_detail

constexpr std::size_t VersionRecordSize(const VersionRecordFields& fields)
{
    version_record_detail::Writer counter(nullptr);
    version_record_detail::Write(counter, fields);
    return counter.Pos();
}

template <std::size_t Size>
constexpr std::array<std::uint8_t, Size> BuildVersionRecord(const VersionRecordFields& fields)
{
    std::array<std::uint8_t, Size> record{};
    version_record_detail::Writer writer(record.data());
    version_record_detail::Write(writer, fields);
    return record;
}

} // namespace sv
