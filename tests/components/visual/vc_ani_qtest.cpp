// Animated cursors in Qt: a Python-made ANI (icon frames from Pillow) read frame for frame,
// stepped by the timer, turned into a cursor and a strip, written back and read by the same
// script, and loaded as a picture through the "ani" format.
#include "components/visual/vc_ani.h"

#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include "components/core/exceptions.h"
#include "components/core/memory_stream.h"
#include "components/graphics/picture_formats.h"
#include "components/graphics/px32_errors.h"
#include "components/visual/bitmap32_qt.h"
#include "support/qtest_main.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace sv {

namespace {

// "write OUT": three frames (red 16 px icon, blue 24 px icon, green 32 px cursor with hot
// spot 3,4), rates 5 10 15 20, sequence 0 1 2 1, title. "read IN": one line per frame with
// its type, hot spot and centre colour, after a line with the sequence.
constexpr const char* kScript = R"PY(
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
    body = b'ACON' + chunk(b'anih', struct.pack('<9I', 36, 3, 4, 0, 0, 0, 0, 7, 3))
    body += chunk(b'rate', struct.pack('<4I', 5, 10, 15, 20)) + chunk(b'seq ', struct.pack('<4I', 0, 1, 2, 1))
    body += chunk(b'LIST', b'INFO' + chunk(b'INAM', b'Busy\0'))
    body += chunk(b'LIST', b'fram' + b''.join(chunk(b'icon', f) for f in frames))
    open(sys.argv[2], 'wb').write(chunk(b'RIFF', body))
else:
    data = open(sys.argv[2], 'rb').read()
    assert data[:4] == b'RIFF' and data[8:12] == b'ACON'
    seq, frames = [], []
    for cid, payload in chunks(data, 12, len(data)):
        if cid == b'seq ':
            seq = list(struct.unpack('<%dI' % (len(payload) // 4), payload))
        elif cid == b'LIST' and payload[:4] == b'fram':
            frames = [p for sub, p in chunks(payload, 4, len(payload)) if sub == b'icon']
    print(*seq)
    for f in frames:
        kind, = struct.unpack('<H', f[2:4])
        hx, hy = struct.unpack('<HH', f[10:14])
        im = Image.open(io.BytesIO(bytes(f[:2]) + b'\1\0' + bytes(f[4:]))).convert('RGBA')
        print(kind, hx, hy, im.size[0], *im.getpixel((im.size[0] // 2, im.size[1] // 2)))
)PY";

} // namespace

// Fixture that shares one ANI file, written by the Python script in initTestCase. Each test loads
// that file afresh and skips when Pillow is missing.
class VcAniTest : public QObject
{
    Q_OBJECT

private:
    // Temporary directory holding the script's file and the one written back by TVcAni.
    test::TempDir dir_;
    std::string made_;
    // Cleared when the script fails for a missing module. The tests then skip instead of failing.
    bool havePillow_ = true;

    // Reads the whole file into a memory stream and parses it from there, so the stream-reading
    // path is what gets tested.
    void load(TVcAni& ani)
    {
        TMemoryStream stream;
        stream.LoadFromFile(made_);
        ani.LoadFromStream(stream);
    }

private slots:
    void initTestCase()
    {
        made_ = (dir_ / "made.ani").string();
        const test::ToolResult r = test::runPython(kScript, {"write", made_});
        // Only a "No module named" error counts as missing Pillow; any other script failure fails
        // here.
        havePillow_ = r.err.find("No module named") == std::string::npos;
        if (havePillow_) QVERIFY2(r.ok(), r.err.c_str());
    }

    void readsFrameForFrame()
    {
        if (!havePillow_) QSKIP("python3-pil missing");
        TVcAni ani;
        load(ani);
        // The frame count is the number of sequence steps, 4, not the three stored images, because
        // step 3 repeats image 1.
        QCOMPARE(ani.GetFrameCount(), 4);
        QCOMPARE(ani.Title(), QString("Busy"));
        QCOMPARE(ani.CurrentStep(), 0);
        const QRgb colours[4] = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 200, 0), qRgb(0, 0, 255)};
        const int sizes[4] = {16, 24, 32, 24};
        for (int step = 0; step < 4; ++step) {
            const TVcIconFrame* f = ani.GetFrames(step);
            QVERIFY(f != nullptr);
            QCOMPARE(f->Icon.width(), sizes[step]);
            QCOMPARE(f->Icon.pixel(f->Icon.width() / 2, f->Icon.height() / 2), colours[step]);
            // Each step carries its own rate: 5, 10, 15 and 20 for steps 0 to 3.
            QCOMPARE(f->Rate, uint32_t(5 * (step + 1)));
            // Only the third image was written as a cursor, so step 2 is the one step that is not
            // an icon.
            QCOMPARE(f->IsIcon, step != 2);
            // An icon points with its centre; the cursor keeps its own hot spot.
            const QPoint hotSpot = step == 2 ? QPoint(3, 4) : QPoint(sizes[step] / 2, sizes[step] / 2);
            QCOMPARE(QPoint(f->HotSpotX, f->HotSpotY), hotSpot);
        }
        // Steps outside 0 to 3, on either side, give null.
        QVERIFY(ani.GetFrames(4) == nullptr);
        QVERIFY(ani.GetFrames(-1) == nullptr);
        // GetIcons counts stored images, of which there are three. So index 3 is null even though
        // GetFrames(3) is not.
        QVERIFY(ani.GetIcons(2) != nullptr);
        QVERIFY(ani.GetIcons(3) == nullptr);
        // The width is 16, the size of the red image shown at step 0.
        QCOMPARE(ani.Width(), 16);
        // The width cannot be set and there is no clipboard form; both throw EInvalidGraphic.
        QVERIFY_THROWS_EXCEPTION(EInvalidGraphic, ani.SetWidth(3));
        QVERIFY_THROWS_EXCEPTION(EInvalidGraphic, ani.SaveToClipboardFormat());
    }

    // Each Tick advances one step, emits Changed and sets the interval to the new step's rate
    // times 100/6 in integer arithmetic.
    void timerStepsAndCursor()
    {
        if (!havePillow_) QSKIP("python3-pil missing");
        TVcAni ani;
        load(ani);
        QSignalSpy changed(&ani, &TVcAni::Changed);
        ani.Tick();
        QCOMPARE(ani.CurrentStep(), 1);
        // For rate 10 the interval is 10 * 100 / 6, which is 1000 / 6, or 166.
        QCOMPARE(ani.TimerInterval(), 10 * 100 / 6);
        ani.Tick();
        QCOMPARE(ani.CurrentStep(), 2);
        QCOMPARE(ani.TimerInterval(), 15 * 100 / 6);
        // At step 2 the cursor takes the cursor image's hot spot, 3,4.
        QCOMPARE(ani.Cursor().hotSpot(), QPoint(3, 4));
        ani.Tick();
        ani.Tick();
        // The fourth tick wraps from step 3 back to 0.
        QCOMPARE(ani.CurrentStep(), 0);
        // Four ticks gave four Changed signals.
        QCOMPARE(changed.count(), 4);
        ani.SetAnimated(false);
        QVERIFY(!ani.Animated());
        ani.SetCurrentStep(0); // the same step: no change
        // Neither the unchanged step nor step 9, which is out of range, emits Changed.
        ani.SetCurrentStep(9); // outside: ignored
        QCOMPARE(changed.count(), 4);
    }

    void stripAndCopy()
    {
        if (!havePillow_) QSKIP("python3-pil missing");
        TVcAni ani;
        load(ani);
        const QImage strip = ani.RenderStrip(QColor(Qt::white), false, false);
        // Each of the four steps gets a 16-pixel cell, the width of the first image. Blue at x 16
        // + 8 shows that step 1 lands in the second cell.
        QCOMPARE(strip.size(), QSize(16 * 4, 16));
        QCOMPARE(strip.pixel(8, 8), qRgb(255, 0, 0));
        QCOMPARE(strip.pixel(16 + 8, 8), qRgb(0, 0, 255));
        // Rendering the strip leaves the current step where it was.
        QCOMPARE(ani.CurrentStep(), 0);
        const QImage reduced = ani.RenderStrip(QColor(Qt::white), true, true);
        // With both flags set, the same four cells are stacked downward: 16 wide and 64 high.
        QCOMPARE(reduced.size(), QSize(16, 16 * 4));
        QCOMPARE(reduced.pixel(8, 8), qRgb(255, 0, 0)); // red is one of the 16 colours
        TVcAni copy;
        copy.Assign(&ani);
        QCOMPARE(copy.GetFrameCount(), 4);
        // Step 3 of the copy is the repeated blue image, so Assign keeps the sequence and not just
        // the images.
        QCOMPARE(copy.GetFrames(3)->Icon.pixel(5, 5), qRgb(0, 0, 255));
        copy.Assign(nullptr);
        QVERIFY(copy.Empty());
        TMemoryStream sink;
        // An empty picture cannot be saved and throws EInvalidGraphic.
        QVERIFY_THROWS_EXCEPTION(EInvalidGraphic, copy.SaveToStream(sink));
    }

    void oursReadBackByThePythonReader()
    {
        if (!havePillow_) QSKIP("python3-pil missing");
        TVcAni ani;
        load(ani);
        QImage purple(20, 20, QImage::Format_ARGB32);
        purple.fill(qRgb(128, 0, 128));
        // Appended as a 20-pixel cursor, not an icon, with hot spot 7,9.
        ani.AppendFrame(purple, false, 7, 9);
        const std::string ours = (dir_ / "ours.ani").string();
        ani.SaveToFile(ours);
        const test::ToolResult r = test::runPython(kScript, {"read", ours});
        QVERIFY2(r.ok(), r.err.c_str());
        // The icon rows carry kind 1, and the cursor rows carry kind 2 with hot spots 3,4 and 7,9.
        // The unchanged sequence line shows that the appended image was stored without a step of
        // its own.
        QCOMPARE(QString::fromStdString(r.out), QString("0 1 2 1\n"
                                                        "1 0 32 16 255 0 0 255\n"
                                                        "1 0 32 24 0 0 255 255\n"
                                                        "2 3 4 32 0 200 0 255\n"
                                                        "2 7 9 20 128 0 128 255\n"));
        TVcAni back;
        back.LoadFromFile(ours);
        QCOMPARE(back.GetFrameCount(), 4);
        // The appended image is the fourth stored image, reachable through GetIcons though no step
        // shows it.
        QVERIFY(back.GetIcons(3) != nullptr);
        QCOMPARE(back.GetIcons(3)->pixel(10, 10), qRgb(128, 0, 128));
        // Written back as the cursor it was, the frame keeps its hot spot.
        const TVcIconFrame* cursor = back.GetFrames(2);
        QVERIFY(cursor != nullptr);
        QVERIFY(!cursor->IsIcon);
        QCOMPARE(QPoint(cursor->HotSpotX, cursor->HotSpotY), QPoint(3, 4));
        back.SetCurrentStep(2);
        QCOMPARE(back.Cursor().hotSpot(), QPoint(3, 4));
    }

    void loadsAsAPicture()
    {
        if (!havePillow_) QSKIP("python3-pil missing");
        // Registers the formats that let TCustomBitmap32 read the ANI file below.
        RegisterQtPictureFormats();
        TCustomBitmap32 bitmap;
        bitmap.LoadFromFile(made_);
        // As a picture, the file gives its 16-pixel first frame.
        QCOMPARE(bitmap.Width(), 16);
        QCOMPARE(bitmap.GetPixel(8, 8), TColor32(0xFFFF0000));
        QCOMPARE(PictureFormatDescription("ani"), std::string("ANI Image"));
        // Format names are looked up without regard to case; an unknown name gives an empty
        // string.
        QCOMPARE(PictureFormatDescription("ANI"), std::string("ANI Image"));
        QCOMPARE(PictureFormatDescription("no-such-format"), std::string());
    }

    void sequenceBeyondTheFramesIsAListError()
    {
        if (!havePillow_) QSKIP("python3-pil missing");
        std::string bytes = test::readFile(made_);
        const size_t seq = bytes.find("seq ");
        QVERIFY(seq != std::string::npos);
        // The chunk payload starts 8 bytes after "seq " and holds four 4-byte steps at offsets 0,
        // 4, 8 and 12. So +12 is the low byte of the last step.
        bytes[seq + 8 + 12] = 7; // the last step names frame 7 of 3
        TCustomMemoryStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
        TVcAni ani;
        // Loading does not check steps against the images. The bad step fails only when it is
        // read, with EPx32ListError.
        ani.LoadFromStream(in);
        QVERIFY(ani.GetFrames(2) != nullptr);
        QVERIFY_THROWS_EXCEPTION(EPx32ListError, ani.GetFrames(3));
    }

    void badFilesEmptyThePicture()
    {
        if (!havePillow_) QSKIP("python3-pil missing");
        TVcAni ani;
        // Loaded first, so an empty result shows the earlier content was dropped.
        load(ani);
        const std::string bytes = test::readFile(made_);
        for (size_t cut : {size_t{0}, size_t{11}, size_t{60}, bytes.size() - 5}) {
            // The stream covers only the first cut bytes of the file.
            TCustomMemoryStream in(bytes.data(), static_cast<int64_t>(cut));
            try {
                ani.LoadFromStream(in);
            } catch (const EReadError&) {
                QVERIFY(ani.Empty());
                QCOMPARE(ani.CurrentStep(), -1);
            }
        }
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::VcAniTest)
#include "vc_ani_qtest.moc"
