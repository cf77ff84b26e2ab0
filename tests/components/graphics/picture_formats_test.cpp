// The picture-loader list and the size limits every loader applies.
#include "components/graphics/picture_formats.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

TEST(PictureFormats, JpegRegisteredAnyCase)
{
    EXPECT_NE(FindPictureFormat("jpg"), nullptr);
    EXPECT_NE(FindPictureFormat("JPEG"), nullptr);
    EXPECT_EQ(FindPictureFormat("xyz"), nullptr);
    RegisterPictureFormat("XYZ", [](TStream&) { return TRawPicture{}; });
    EXPECT_NE(FindPictureFormat("xyz"), nullptr);
}

// GIF is registered with its loader and its description; an unknown format has neither.
TEST(PictureFormats, GifCarriesItsDescription)
{
    EXPECT_NE(FindPictureFormat("gif"), nullptr);
    EXPECT_EQ(PictureFormatDescription("gif"), "CompuServe GIF Image");
    EXPECT_EQ(PictureFormatDescription("GIF"), "CompuServe GIF Image");
    EXPECT_EQ(FindPictureFormat("no-such-format"), nullptr);
    EXPECT_EQ(PictureFormatDescription("no-such-format"), "");
}

TEST(PictureFormats, SizeLimits)
{
    EXPECT_TRUE(PictureSizeAcceptable(3000, 3000));
    EXPECT_FALSE(PictureSizeAcceptable(0, 10));
    EXPECT_FALSE(PictureSizeAcceptable(10, -1));
    EXPECT_FALSE(PictureSizeAcceptable(kMaxPictureDimension + 1, 1));
    EXPECT_FALSE(PictureSizeAcceptable(kMaxPictureDimension, kMaxPictureDimension));
}

} // namespace
} // namespace sv
