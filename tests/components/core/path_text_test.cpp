// Paths through wide text and back.
#include "components/core/path_text.h"

#include <gtest/gtest.h>

using namespace sv;

// A path's bytes survive wide text whatever they hold; a lone surrogate that stands for no byte
// cannot reach a name and is written as U+FFFD.
TEST(PathText, EveryByteComesBack)
{
    struct Case
    {
        std::string bytes;
        std::u16string wide;
    } cases[] = {
        {"/music/bad\xE9name.flac", u"/music/bad\xDCE9name.flac"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xF0\x9F\x8E\xB5", std::u16string{0xD83C, 0xDFB5}},
        {"\xE2\x82\x41", std::u16string{0xDCE2, 0xDC82, u'A'}},
        {std::string("\xC0\x80", 2), std::u16string{0xDCC0, 0xDC80}},         // overlong NUL
        {"\xED\xB3\xA9", std::u16string{0xDCED, 0xDCB3, 0xDCA9}},             // an encoded surrogate
        {"\xF4\x90\x80\x80", std::u16string{0xDCF4, 0xDC90, 0xDC80, 0xDC80}}, // beyond U+10FFFF
        {"\xF8\x88\x80\x80\x80", std::u16string{0xDCF8, 0xDC88, 0xDC80, 0xDC80, 0xDC80}},
        {"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8PathToWide(c.bytes), c.wide) << c.bytes;
        EXPECT_EQ(WidePathToUtf8(c.wide), c.bytes) << c.bytes;
    }
    EXPECT_EQ(WidePathToUtf8(std::u16string{u'a', 0xDC41, 0xD800, u'b', 0xDFFF}), "a\xEF\xBF\xBD\xEF\xBF\xBD"
                                                                                  "b\xEF\xBF\xBD");
}
