// ANI files: ones made by a small Python writer (icon frames from Pillow) read frame for
// frame; ours read back by the same script; truncated and lying chunk sizes refused safely.
#include "components/graphics/ani_file.h"

#include <gtest/gtest.h>

#include <sstream>

#include "components/core/exceptions.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace sv {
namespace {

// "write OUT": makes an ANI of three frames (two icons, one cursor with hot spot 3,4), rates
// 5 10 15, sequence 0 1 2 1, title and author, and also saves each frame as OUT.N.ico.
// "read IN": prints title, author, rates, sequence and each frame's type, hot spot and the
// colour of its centre pixel as Pillow decodes the icon.
constexpr const char* kAniScript = R"PY(
import io, struct, sys
from PIL import Image

def chunk(cid, data):
    return cid + struct.pack('<I', len(data)) + data + (b'\0' if len(data) % 2 else b'')

def ico(size, colour, cursor=False, hot=(0, 0)):
    b = io.BytesIO()
    Image.new('RGBA', (size, size), colour).save(b, format='ICO', sizes=[(size, size)])
    d = bytearray(b.getvalue())
    if cursor:
        d[2] = 2
        struct.pack_into('<HH', d, 10, *hot)
    return bytes(d)

def chunks(data, start, end):
    pos = start
    while pos + 8 <= end:
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        yield cid, data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)

if sys.argv[1] == 'write':
    frames = [ico(16, (255, 0, 0, 255)), ico(24, (0, 0, 255, 255)), ico(32, (0, 200, 0, 255), True, (3, 4))]
    seq = [0, 1, 2, 1]
    anih = struct.pack('<9I', 36, 3, 4, 0, 0, 0, 0, 7, 3)
    body = b'ACON' + chunk(b'LIST', b'INFO' + chunk(b'INAM', b'Busy wheel\0') + chunk(b'IART', b'Someone\0'))
    body += chunk(b'anih', anih) + chunk(b'rate', struct.pack('<3I', 5, 10, 15)) + chunk(b'seq ', struct.pack('<4I', *seq))
    body += chunk(b'JUNK', b'odd')
    body += chunk(b'LIST', b'fram' + b''.join(chunk(b'icon', f) for f in frames))
    open(sys.argv[2], 'wb').write(chunk(b'RIFF', body))
    for i, f in enumerate(frames):
        open('%s.%d.ico' % (sys.argv[2], i), 'wb').write(f)
else:
    data = open(sys.argv[2], 'rb').read()
    assert data[:4] == b'RIFF' and data[8:12] == b'ACON'
    out = {'INAM': '', 'IART': '', 'rate': [], 'seq ': []}
    frames = []
    for cid, payload in chunks(data, 12, len(data)):
        if cid == b'anih':
            h = struct.unpack('<9I', payload[:36])
            out['anih'] = h
        elif cid in (b'rate', b'seq '):
            out[cid.decode()] = list(struct.unpack('<%dI' % (len(payload) // 4), payload))
        elif cid == b'LIST':
            for sub, p in chunks(payload, 4, len(payload)):
                if sub in (b'INAM', b'IART'):
                    out[sub.decode()] = p.split(b'\0')[0].decode()
                elif sub == b'icon':
                    frames.append(p)
    print(out['INAM'])
    print(out['IART'])
    print(*out['rate'])
    print(*out['seq '])
    print(out['anih'][1], out['anih'][2], out['anih'][8])
    for f in frames:
        kind, = struct.unpack('<H', f[2:4])
        hx, hy = struct.unpack('<HH', f[10:14])
        im = Image.open(io.BytesIO(bytes(f[:2]) + b'\1\0' + bytes(f[4:])))
        im = im.convert('RGBA')
        print(kind, hx, hy, *im.getpixel((im.size[0] // 2, im.size[1] // 2)))
)PY";

std::vector<uint8_t> bytesOf(const std::filesystem::path& p)
{
    const std::string s = test::readFile(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(AniFile, ReadsAPythonMadeFileFrameForFrameAndPythonReadsOursBack)
{
    test::TempDir dir;
    const auto path = dir / "made.ani";
    const test::ToolResult made = test::runPython(kAniScript, {"write", path.string()});
    if (made.err.find("No module named") != std::string::npos) GTEST_SKIP() << "python3-pil missing";
    ASSERT_TRUE(made.ok()) << made.err;
    const std::vector<uint8_t> bytes = bytesOf(path);
    const TAniFile file = ReadAniFile(bytes.data(), bytes.size());
    EXPECT_EQ(file.title, "Busy wheel");
    EXPECT_EQ(file.author, "Someone");
    EXPECT_EQ(file.rates, (std::vector<uint32_t>{5, 10, 15}));
    EXPECT_EQ(file.sequence, (std::vector<uint32_t>{0, 1, 2, 1}));
    EXPECT_EQ(file.stepCount, 4u);
    EXPECT_EQ(file.header.displayRate, 7u);
    ASSERT_EQ(file.frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(file.frames[i].bytes, bytesOf(dir / ("made.ani." + std::to_string(i) + ".ico"))) << i;
    EXPECT_TRUE(file.frames[0].isIcon);
    EXPECT_FALSE(file.frames[2].isIcon);
    EXPECT_EQ(file.frames[2].hotSpotX, 3);
    EXPECT_EQ(file.frames[2].hotSpotY, 4);

    const std::vector<uint8_t> ours = WriteAniFile(file);
    const auto oursPath = dir / "ours.ani";
    test::writeFile(oursPath, std::string(ours.begin(), ours.end()));
    const test::ToolResult read = test::runPython(kAniScript, {"read", oursPath.string()});
    ASSERT_TRUE(read.ok()) << read.err;
    // Icons keep Pillow's planes and bit count where cursors hold their hot spot.
    EXPECT_EQ(read.out, "Busy wheel\nSomeone\n5 10 15\n0 1 2 1\n3 4 3\n"
                        "1 0 32 255 0 0 255\n1 0 32 0 0 255 255\n2 3 4 0 200 0 255\n");
    // And ours reads back the same.
    const TAniFile again = ReadAniFile(ours.data(), ours.size());
    EXPECT_EQ(again.title, file.title);
    ASSERT_EQ(again.frames.size(), 3u);
    EXPECT_EQ(again.frames[1].bytes, file.frames[1].bytes);
    // The cursor frame is written back as a cursor, byte for byte: its hot spot stays.
    EXPECT_EQ(again.frames[2].bytes, file.frames[2].bytes);
    EXPECT_FALSE(again.frames[2].isIcon);
    EXPECT_EQ(again.frames[2].hotSpotX, 3);
    EXPECT_EQ(again.frames[2].hotSpotY, 4);
}

TEST(AniFile, EveryTruncationAndLyingSizeIsHandled)
{
    test::TempDir dir;
    const auto path = dir / "made.ani";
    const test::ToolResult made = test::runPython(kAniScript, {"write", path.string()});
    if (made.err.find("No module named") != std::string::npos) GTEST_SKIP() << "python3-pil missing";
    ASSERT_TRUE(made.ok()) << made.err;
    const std::vector<uint8_t> bytes = bytesOf(path);
    // Every prefix either reads (fewer frames) or raises the read error.
    for (size_t n = 0; n < bytes.size(); ++n) {
        try {
            const TAniFile f = ReadAniFile(bytes.data(), n);
            EXPECT_LE(f.frames.size(), 3u);
            EXPECT_GE(f.frames.size(), 1u);
        } catch (const EReadError&) {
        }
    }
    // Sizes that claim far more than the file holds, at every chunk head.
    for (size_t at = 4; at + 4 <= bytes.size(); ++at) {
        std::vector<uint8_t> bad = bytes;
        bad[at] = bad[at + 1] = bad[at + 2] = bad[at + 3] = 0xFF;
        try {
            (void)ReadAniFile(bad.data(), bad.size());
        } catch (const EReadError&) {
        }
    }
}

// An icon-file image of the given type with one directory entry per bit depth: each image is
// a bare 40-byte bitmap header, each cursor entry's hot spot (i + 1, i + 2) * 10.
std::vector<uint8_t> iconImage(uint16_t type, const std::vector<uint16_t>& bits)
{
    std::vector<uint8_t> out;
    const auto put16 = [&](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    const auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    put16(0);
    put16(type);
    put16(static_cast<uint32_t>(bits.size()));
    for (size_t i = 0; i < bits.size(); ++i) {
        out.insert(out.end(), {16, 16, 0, 0});
        put16(static_cast<uint32_t>((i + 1) * 10));
        put16(static_cast<uint32_t>((i + 2) * 10));
        put32(40);
        put32(static_cast<uint32_t>(6 + 16 * bits.size() + 40 * i));
    }
    for (const uint16_t b : bits) {
        put32(40);
        put32(16);
        put32(32);
        put16(1);
        put16(b);
        out.resize(out.size() + 24, 0);
    }
    return out;
}

TEST(AniFile, EveryImageRaisesTheColourCountAndTheLastCursorEntryGivesTheHotSpot)
{
    struct Case
    {
        uint16_t type;
        std::vector<uint16_t> bits;
        uint16_t colours;
        int32_t hotX, hotY;
    };
    const Case cases[] = {
        {2, {4, 8}, 256, 20, 30},  {2, {8, 1}, 256, 20, 30}, {2, {1}, 2, 10, 20},
        {1, {1, 4, 32}, 16, 0, 0}, {1, {32, 24}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bits));
        const std::vector<uint8_t> bytes = iconImage(c.type, c.bits);
        TAniIconImage image;
        ASSERT_TRUE(ParseIconImage(bytes.data(), bytes.size(), image));
        EXPECT_EQ(image.isIcon, c.type == 1);
        EXPECT_EQ(image.colorCount, c.colours);
        EXPECT_EQ(image.hotSpotX, c.hotX);
        EXPECT_EQ(image.hotSpotY, c.hotY);
    }
    // An entry whose image lies beyond the data is no image.
    std::vector<uint8_t> cut = iconImage(2, {4, 8});
    cut.resize(cut.size() - 1);
    TAniIconImage image;
    EXPECT_FALSE(ParseIconImage(cut.data(), cut.size(), image));
}

TEST(AniFile, NotAnAnimatedCursorIsARefusal)
{
    const std::string cases[] = {
        "",
        "RIFF",
        std::string("RIFF\4\0\0\0WAVE", 12),
        std::string("RIFF\4\0\0\0ACON", 12),
        // A header without the icon flag.
        std::string("RIFF\x30\0\0\0ACONanih\x24\0\0\0", 20) + std::string(36, '\0'),
    };
    for (const std::string& c : cases)
        EXPECT_THROW(ReadAniFile(reinterpret_cast<const uint8_t*>(c.data()), c.size()), EReadError)
            << c.size();
}

} // namespace
} // namespace sv
