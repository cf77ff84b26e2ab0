// The internet suite's parsers of outside text: HTTP dates, Punycode and host names, Base64,
// ALPN lists and code-page decoding. None may crash, hang or read out of bounds.
#include "internet/utils/net_code_pages.h"
#include "internet/utils/net_dates.h"
#include "internet/utils/net_idn.h"
#include "internet/utils/net_utils.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)sv::NetParseHttpDate(text, true);
    std::u32string decoded;
    if (sv::NetPunyDecode(text, decoded)) {
        std::string back;
        (void)sv::NetPunyEncode(decoded, back);
    }
    (void)sv::NetIdnToUnicode(text);
    (void)sv::NetHostToAscii(sv::NetIdnToUnicode(text));
    (void)sv::NetBase64DecodeA(text);
    std::vector<std::string> list;
    (void)sv::NetAlpnWireToList(data, size, list);
    (void)sv::NetAlpnWireToText(data, size);
    if (size > 0) (void)sv::NetCodePageToUtf8(text.substr(1), data[0] % 2 ? 932 : 50220);
    return 0;
}
