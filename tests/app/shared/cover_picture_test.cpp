// Cover pictures are decoded at the size they are shown at, and a picture that declares a size
// no cover has is refused before it is decoded.
#include "app/shared/cover_picture.h"

#include "support/jpeg_fixtures.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <string>

namespace sv {
namespace {

// A w x h picture made by cjpeg from a netpbm file written here.
std::string coverJpeg(const test::TempDir& dir, int w, int h)
{
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    ppm.reserve(ppm.size() + static_cast<std::size_t>(w * h * 3));
    for (int i = 0; i < w * h; ++i)
        ppm += {static_cast<char>(i % w), static_cast<char>(i / w), static_cast<char>(i * 3)};
    const auto source = dir.write("cover.ppm", ppm);
    const auto jpg = dir / "cover.jpg";
    EXPECT_TRUE(test::runTool({"cjpeg", "-outfile", jpg.string(), source.string()}).ok());
    return test::readFile(jpg);
}

TEST(CoverPicture, DecodedAtTheSizeItIsShown)
{
    SV_REQUIRE_TOOLS("cjpeg");
    test::TempDir dir;
    const std::string bytes = coverJpeg(dir, 640, 480);
    const struct
    {
        QSize box;
        QSize decoded; // the decoder's least eighths that still fill the box
    } cases[] = {
        {QSize(300, 300), QSize(320, 240)}, // shown at 300 x 225: four eighths
        {QSize(150, 150), QSize(160, 120)}, // 150 x 113: two eighths
        {QSize(1000, 1000), QSize(640, 480)},
        {QSize(), QSize(640, 480)},
    };
    for (const auto& c : cases) {
        QSize full;
        const QImage image = DecodeJpegImage(bytes, c.box, &full);
        EXPECT_EQ(image.size(), c.decoded) << c.box.width();
        EXPECT_EQ(full, QSize(640, 480));
    }
}

TEST(CoverPicture, PictureBombIsNotDecoded)
{
    SV_REQUIRE_TOOLS("cjpeg");
    test::TempDir dir;
    std::string bomb = coverJpeg(dir, 8, 8);
    // The frame header's height and width, big-endian: 16384 x 16384.
    const auto sof = bomb.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    bomb.replace(sof + 5, 4, std::string("\x40\x00\x40\x00", 4));
    EXPECT_TRUE(DecodeJpegImage(bomb, QSize(300, 300)).isNull());
    EXPECT_TRUE(DecodeJpegImage(bomb).isNull());
}

TEST(CoverPicture, PictureAskingForMoreThanAPictureMayIsRefusedWithTheReason)
{
    // A kilobyte of progressive picture declaring 8192 x 8192 pixels in 84 scans.
    const std::string bomb = test::HeadersOnlyProgressiveJpeg(8192, 8192, 3, 84);
    std::string error;
    EXPECT_TRUE(DecodeJpegImage(bomb, QSize(300, 300), nullptr, &error).isNull());
    EXPECT_EQ(error, "JPEG picture of 8192 x 8192 pixels in several scans takes 201326592 bytes to decode, "
                     "more than the 50331648 a picture may take");

    // Beside an event loop, the same refusal; a picture that may be shown is scaled to its box.
    const ShownCover refused = DecodeCoverBesideEventLoop(bomb, QSize(300, 300), [] {});
    EXPECT_TRUE(refused.image.isNull());
    EXPECT_EQ(refused.error, error);
    const std::string allowed = test::HeadersOnlyProgressiveJpeg(2048, 1024, 3, 10);
    const ShownCover shown = DecodeCoverBesideEventLoop(allowed, QSize(300, 300), [] {});
    EXPECT_EQ(shown.image.size(), QSize(300, 150));
    EXPECT_EQ(shown.fullSize, QSize(2048, 1024));
    EXPECT_EQ(shown.error, "");
}

} // namespace
} // namespace sv
