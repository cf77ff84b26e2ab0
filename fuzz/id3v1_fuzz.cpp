// ID3v1 block parser and builder on arbitrary bytes.
#include "audio/tags/id3v1_tag.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    sv::Id3v1Contents contents = sv::ParseId3v1(bytes);
    // Looks up a field among the parsed name=value lines: only a line whose first '=' comes right
    // after the name's length, matched case-blind by setting bit 0x20 on both sides; if no line
    // matches, an empty string.
    auto value = [&](std::u16string_view name) {
        for (const auto& line : contents.lines) {
            auto eq = line.find(u'=');
            if (eq == name.size()) {
                bool same = true;
                for (std::size_t i = 0; i < eq; ++i)
                    same = same && (line[i] | 0x20) == (name[i] | 0x20);
                if (same) return line.substr(eq + 1);
            }
        }
        return sv::WideString();
    };
    // Whatever the parse yielded, the built block must be exactly 128 bytes.
    if (sv::BuildId3v1(value).size() != 128) __builtin_trap();
    sv::GenreIndex(value(u"genre"));
    return 0;
}
