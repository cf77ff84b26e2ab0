// The HTTP response reader (status line, header fields, interim answers, length, chunked and
// close-delimited bodies) fed with arbitrary server bytes in arbitrary pieces, the bytes it did
// not use given again with the next piece, as the client's receive buffer does; the body it
// gives goes through the content codings its Content-Encoding names. The first byte's low bit
// makes the answer one to HEAD; each piece's length comes from the input itself, so that splits
// are explored too. Beyond the sanitizers, the reader's own promises are checked: it never uses
// more than it was given, its data lies inside the bytes given, a length-delimited body is
// exactly its length, it never gives events without end on the same bytes, a status it gives is
// none or from 100 on, and it gives no more fields than its bound. A Location's dot segments are
// removed as the client resolves it, and checked to be gone.
#include "components/core/memory_stream.h"
#include "internet/http/http_content_coding.h"
#include "internet/http/http_response_reader.h"
#include "internet/http/http_url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Events that use no byte come one or two at a time (the header's begin, the body's begin, the
// end of a length body, the end of a header after its last field); more in a row is a loop.
constexpr int kMaxIdleEvents = 4;
constexpr std::int64_t kMaxDecoded = 1 << 20;

void Check(bool promise)
{
    if (!promise) std::abort();
}

// A relocation's target loses its dot segments as it is resolved: never growing, and once for
// all (what is left has none to lose).
void CheckDotSegmentsGo(const std::string& target)
{
    const std::string resolved = sv::HttpRemoveDotSegments(target);
    Check(resolved.size() <= target.size());
    Check(sv::HttpRemoveDotSegments(resolved) == resolved);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool registered = (sv::RegisterZlibContentCodings(), true);
    (void)registered;
    sv::TMemoryStream body;
    sv::TStream* stream = &body;
    sv::THttpContCodHandler decoder(&stream, [](const void*, std::size_t) {});
    decoder.SetMaxOutput(kMaxDecoded);
    std::string contentEncoding;
    bool decoding = true;

    sv::THttpResponseReader reader;
    reader.Reset(size > 0 && (data[0] & 1) != 0);
    std::vector<std::uint8_t> unused;
    std::size_t pos = 0;
    std::int64_t bodyBytes = 0;
    bool headerEnded = false;
    int fields = 0;
    int idle = 0;
    for (;;) {
        std::size_t used = 0;
        const sv::THttpReadEvent event = reader.Next(unused.data(), unused.size(), used);
        Check(used <= unused.size());
        idle = used == 0 && event != sv::THttpReadEvent::NeedMore ? idle + 1 : 0;
        Check(idle <= kMaxIdleEvents);
        switch (event) {
        case sv::THttpReadEvent::StatusLine:
            Check(reader.Status() == 0 || reader.Status() >= 100);
            break;
        case sv::THttpReadEvent::Field:
            Check(++fields <= reader.Limits.MaxHeaderLines);
            if (reader.Name() == "content-encoding") contentEncoding = reader.Value();
            if (reader.Name() == "location") CheckDotSegmentsGo(reader.Value());
            break;
        case sv::THttpReadEvent::InterimEnd:
            contentEncoding.clear();
            break;
        case sv::THttpReadEvent::HeaderEnd:
            headerEnded = true;
            break;
        case sv::THttpReadEvent::BodyBegin:
            Check(headerEnded);
            try {
                decoder.Prepare(contentEncoding);
            } catch (const sv::EHttpContentCodingException&) {
                decoding = false;
            }
            break;
        case sv::THttpReadEvent::BodyData: {
            const auto piece = reader.Data();
            Check(!piece.empty() && piece.data() >= unused.data() &&
                  piece.data() + piece.size() <= unused.data() + unused.size());
            bodyBytes += static_cast<std::int64_t>(piece.size());
            if (!decoding) break;
            try {
                decoder.WriteBuffer(piece.data(), piece.size());
            } catch (const sv::EHttpContentCodingException&) {
                decoding = false;
            }
            break;
        }
        case sv::THttpReadEvent::BodyEnd:
            Check(reader.Chunked() || reader.ContentLength() == bodyBytes);
            break;
        default:
            break;
        }
        if (event == sv::THttpReadEvent::Done || event == sv::THttpReadEvent::Failed) {
            std::size_t again = 1;
            Check(reader.Next(unused.data(), unused.size(), again) == event && again == 0);
            break;
        }
        unused.erase(unused.begin(), unused.begin() + static_cast<std::ptrdiff_t>(used));
        if (event != sv::THttpReadEvent::NeedMore) continue;
        if (pos == size) break;
        const std::size_t piece = std::min<std::size_t>(1 + data[pos] % 97, size - pos);
        unused.insert(unused.end(), data + pos, data + pos + piece);
        pos += piece;
    }
    if (decoding) {
        try {
            decoder.Complete();
        } catch (const sv::EHttpContentCodingException&) {
        }
    }
    return 0;
}
