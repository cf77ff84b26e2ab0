// The streamed "WideStrings" property: when it is written, its wide value, and the 8-bit values
// of older forms.
#include "components/core/wide_strings_property.h"

#include "components/core/exceptions.h"
#include "components/core/memory_stream.h"
#include "components/core/wide_string_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace sv;

namespace {

std::string writtenBytes(TMemoryStream& stream)
{
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

std::vector<std::u16string> readLines(const TWideStrings& list)
{
    std::vector<std::u16string> result;
    for (int i = 0; i < list.Count(); ++i)
        result.push_back(list.Strings(i));
    return result;
}

} // namespace

TEST(WideStringsProperty, WrittenReadAndRefused)
{
    TWideStringList list;
    TWideStringList ancestor;
    EXPECT_FALSE(WideStringsDiffers(list, nullptr)); // empty: not written
    list.Add(u"TITLE=Caf\u00e9");
    list.Add(u"ARTIST=\U0001D11E"); // a surrogate pair stays two units
    EXPECT_TRUE(WideStringsDiffers(list, nullptr));
    EXPECT_TRUE(WideStringsDiffers(list, &ancestor));
    ancestor.SetText(list.Text());
    EXPECT_FALSE(WideStringsDiffers(list, &ancestor));

    TMemoryStream stream;
    WriteWideStrings(list, stream);
    const std::string bytes = writtenBytes(stream);
    ASSERT_EQ(bytes[0], 18); // a wide string value
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 1, 4);
    EXPECT_EQ(count, list.Text().size());
    EXPECT_EQ(bytes.size(), 5 + 2 * list.Text().size());
    EXPECT_EQ(bytes.substr(5, 4), std::string("T\0I\0", 4)); // little-endian units

    TWideStringList back;
    stream.SetPosition(0);
    ReadWideStrings(back, stream);
    EXPECT_TRUE(back.Equals(list));

    // 8-bit values as older forms stored them: short and long strings.
    const std::string utf8 = "A=\xC3\xA9\r\nB=2\r\n";
    struct Case
    {
        std::string value;
        std::vector<std::u16string> lines;
    };
    const Case cases[] = {
        {std::string(1, '\x06') + char(utf8.size()) + utf8, {u"A=\u00e9", u"B=2"}},
        {std::string(1, '\x0C') + std::string("\x0A\0\0\0", 4) + utf8.substr(0, 10), {u"A=\u00e9", u"B=2"}},
    };
    for (const auto& c : cases) {
        TMemoryStream in;
        in.WriteBuffer(c.value.data(), static_cast<std::int64_t>(c.value.size()));
        in.SetPosition(0);
        TWideStringList read;
        ReadWideStrings(read, in);
        EXPECT_EQ(readLines(read), c.lines);
    }

    // Another kind, or a length beyond the stream, is refused and leaves the list alone.
    for (const std::string& bad : {std::string("\x02\x01", 2), std::string("\x12\xFF\xFF\xFF\x7F", 5)}) {
        TMemoryStream in;
        in.WriteBuffer(bad.data(), static_cast<std::int64_t>(bad.size()));
        in.SetPosition(0);
        EXPECT_THROW(ReadWideStrings(back, in), EReadError);
        EXPECT_TRUE(back.Equals(list));
    }
}
