// Content codings of HTTP responses and the zlib decoders.
#include "internet/http/http_content_coding.h"

#include "components/core/stream.h"
#include "internet/utils/net_utils.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <zlib.h>

namespace sv {

std::string THttpContentCoding::GetCoding() const
{
    static constexpr std::string_view kPrefix = "THttpContentCoding";
    const std::string name = ClassName();
    if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) {
        throw EHttpContentCodingException("GetCoding must be overridden in " + name);
    }
    return name.substr(kPrefix.size());
}

namespace {

// The first byte of every gzip member (RFC 1952, section 2.3.1); never the first of a zlib
// stream, whose low four bits name the deflate method, 8.
constexpr unsigned char kGzipId1 = 0x1f;
// zlib's window bits: 15 (the largest window) plus 16 for the gzip wrapper alone, plus 32 for
// a gzip or zlib wrapper told apart by its first bytes; negative for a raw stream.
constexpr int kGzipOnlyBits = 15 + 16;
constexpr int kGzipOrZlibBits = 15 + 32;
constexpr int kRawDeflateBits = -15;

// Inflates a zlib, gzip or raw deflate stream. "deflate" in the wild is either the zlib format
// or a raw stream: the first bytes decide.
//
// A gzip body is a series of members (RFC 1952, section 2.2): each is inflated in turn, as one
// document. Nothing else may follow a stream: neither a zlib nor a raw deflate stream has a
// second part, and bytes behind the last member are no part of the document the coding names.
// Each member costs at least its own header and trailer in input, so the members are bounded by
// the body's bound, and their output by the handler's, whatever their trailers claim.
class ZlibDecoder : public THttpContentCoding
{
public:
    ZlibDecoder(THttpCodingWrite output, bool gzip) : THttpContentCoding(std::move(output)), FGzip(gzip) {}
    ~ZlibDecoder() override
    {
        if (FStarted) inflateEnd(&FZ);
    }
    std::string ClassName() const override
    {
        return FGzip ? "THttpContentCodingGzip" : "THttpContentCodingDeflate";
    }
    std::string GetCoding() const override { return FGzip ? "gzip,x-gzip" : "deflate"; }

    void WriteBuffer(const void* buffer, std::size_t count) override
    {
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        if (count == 0) return;
        if (!FStarted) {
            int bits = kGzipOrZlibBits;
            if (!FGzip && (bytes[0] & 0x0F) != 8) bits = kRawDeflateBits;
            FZ = z_stream{};
            if (inflateInit2(&FZ, bits) != Z_OK)
                throw EHttpContentCodingException("zlib initialisation failed");
            FStarted = true;
            FMembers = FGzip && bytes[0] == kGzipId1;
        }
        while (count > 0) {
            if (FEnded) {
                // Another gzip member, or bytes that are none of the document's.
                if (!FMembers || bytes[0] != kGzipId1)
                    throw EHttpContentCodingException("HTTP compressed body followed by other bytes");
                if (inflateReset2(&FZ, kGzipOnlyBits) != Z_OK)
                    throw EHttpContentCodingException("zlib initialisation failed");
                FEnded = false;
            }
            const std::size_t taken = Inflate(bytes, count);
            bytes += taken;
            count -= taken;
        }
    }

    void Complete() override
    {
        // A stream that stopped before its last block (or a gzip stream before its trailer) is
        // part of a document, however whole the framing around it was.
        if (FStarted && !FEnded) throw EHttpContentCodingException("HTTP compressed body incomplete");
    }

private:
    // Inflates from the bytes given up to the end of the stream or member; the bytes it took.
    std::size_t Inflate(const unsigned char* bytes, std::size_t count)
    {
        FZ.next_in = const_cast<unsigned char*>(bytes);
        FZ.avail_in = static_cast<uInt>(std::min<std::size_t>(count, std::numeric_limits<uInt>::max()));
        const uInt given = FZ.avail_in;
        unsigned char out[16384];
        while (FZ.avail_in > 0) {
            FZ.next_out = out;
            FZ.avail_out = sizeof out;
            const int rc = inflate(&FZ, Z_NO_FLUSH);
            const std::size_t produced = sizeof out - FZ.avail_out;
            if (produced > 0) FOutput(out, produced);
            if (rc == Z_STREAM_END) {
                FEnded = true;
                break;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) throw EHttpContentCodingException("Corrupt compressed body");
            // No progress with input and room for output left: the stream cannot go on.
            if (rc == Z_BUF_ERROR && produced == 0)
                throw EHttpContentCodingException("Corrupt compressed body");
        }
        return given - FZ.avail_in;
    }

    z_stream FZ{};
    bool FGzip;
    bool FStarted = false;
    bool FEnded = false;
    bool FMembers = false; // a gzip stream: another member may follow the one that ended
};

std::vector<std::string> SplitAliases(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string part = NetTrim(std::string_view(text).substr(start, comma - start));
        if (!part.empty()) out.push_back(part);
        start = comma + 1;
    }
    return out;
}

// Written with "." whatever the C library's numeric locale says: the application's toolkit
// takes that locale from the user's environment, and a header is no place for "0,5".
std::string FormatQuality(float q)
{
    char buf[32];
    const auto end =
        std::to_chars(buf, buf + sizeof buf, static_cast<double>(q), std::chars_format::fixed, 3).ptr;
    std::string s(buf, end);
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s.empty() ? "0" : s;
}

std::mutex& RegistryLock()
{
    static std::mutex m;
    return m;
}

} // namespace

TContCodingsList::TContCodingsList()
{
    Register([](THttpCodingWrite out) { return std::make_unique<THttpCCodIdentity>(std::move(out)); }, 0);
    Register([](THttpCodingWrite out) { return std::make_unique<THttpCCodStar>(std::move(out)); }, 0);
}

TContCodingsList& TContCodingsList::Instance()
{
    static TContCodingsList list;
    return list;
}

void TContCodingsList::Register(const THttpCodingFactory& factory, float quality)
{
    auto probe = factory([](const void*, std::size_t) {});
    TContCodingEntry entry;
    entry.Factory = factory;
    entry.Coding = probe->GetCoding();
    entry.Available = probe->IsAvailable();
    entry.Quality = quality;
    std::lock_guard lock(RegistryLock());
    FItems.push_back(std::move(entry));
}

int TContCodingsList::Find(const std::string& name) const
{
    for (int i = static_cast<int>(FItems.size()) - 1; i >= 0; --i) {
        for (const auto& alias : SplitAliases(FItems[static_cast<std::size_t>(i)].Coding)) {
            if (NetCompareText(alias, name) == 0) return i;
        }
    }
    return -1;
}

void RegisterZlibContentCodings()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto& list = TContCodingsList::Instance();
        list.Register(
            [](THttpCodingWrite out) { return std::make_unique<ZlibDecoder>(std::move(out), true); }, 1);
        list.Register(
            [](THttpCodingWrite out) { return std::make_unique<ZlibDecoder>(std::move(out), false); }, 1);
    });
}

THttpContCodHandler::THttpContCodHandler(TStream* const* stream, THttpCodingWrite docData)
    : FStream(stream), FDocData(std::move(docData))
{
    const auto& items = TContCodingsList::Instance().Items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        FItems.push_back(THttpContCodItem{static_cast<int>(i), true, items[i].Quality});
    }
    ClearDecoders();
}

THttpContCodHandler::~THttpContCodHandler()
{
    ClearDecoders();
}

void THttpContCodHandler::SetEnabled(bool value)
{
    if (FEnabled != value) {
        FEnabled = value;
        FRecalc = true;
    }
}

void THttpContCodHandler::SetUseQuality(bool value)
{
    if (FUseQuality != value) {
        FUseQuality = value;
        FRecalc = true;
    }
}

std::string THttpContCodHandler::HeaderText()
{
    if (!FEnabled) return {};
    if (FRecalc) {
        const auto& reg = TContCodingsList::Instance().Items();
        auto active = [&](const THttpContCodItem& it) {
            return it.Enabled && reg[static_cast<std::size_t>(it.Index)].Available;
        };
        int activeCount = 0;
        for (const auto& it : FItems)
            activeCount += active(it) ? 1 : 0;
        const bool withQ = FUseQuality && activeCount != 1;
        std::string text;
        for (const auto& it : FItems) {
            if (!active(it)) continue;
            // The first alias names the coding in the header.
            const auto aliases = SplitAliases(reg[static_cast<std::size_t>(it.Index)].Coding);
            const std::string name = aliases.empty() ? std::string() : aliases.front();
            if (withQ) {
                if (!text.empty()) text += ", ";
                text += name + ";q=" + FormatQuality(it.Quality);
            } else if (it.Quality > 0) {
                if (!text.empty()) text += ", ";
                text += name;
            }
        }
        FHeaderText = text;
        FRecalc = false;
    }
    return FHeaderText;
}

void THttpContCodHandler::ClearDecoders()
{
    FDecoders.clear();
    FProduced.assign(1, 0);
    FInputWrite = [this](const void* b, std::size_t n) { OutputWrite(b, n); };
}

bool THttpContCodHandler::Prepare(const std::string& encodings)
{
    ClearDecoders();
    if (!FEnabled || NetTrim(encodings).empty()) return true;
    const auto names = SplitAliases(encodings);
    if (names.size() > kMaxStackedCodings)
        throw EHttpContentTooLarge("Too many stacked content codings: " + std::to_string(names.size()));
    const auto& reg = TContCodingsList::Instance();
    // The chain is built from the output end: the last coding listed was applied last, so its
    // decoder reads the body first.
    for (const auto& name : names) {
        const int index = reg.Find(name);
        if (index < 0) {
            ClearDecoders();
            return false;
        }
        // Each step's output is bounded on its own: an inner layer may only inflate so far even
        // when the outer one turns it into little.
        const std::size_t stage = FProduced.size();
        FProduced.push_back(0);
        THttpCodingWrite next = FInputWrite;
        auto decoder = reg.Items()[static_cast<std::size_t>(index)].Factory(
            [this, stage, next](const void* b, std::size_t n) {
                CountOutput(stage, n);
                next(b, n);
            });
        THttpContentCoding* raw = decoder.get();
        FDecoders.push_back(std::move(decoder));
        FInputWrite = [raw](const void* b, std::size_t n) { raw->WriteBuffer(b, n); };
    }
    return true;
}

void THttpContCodHandler::CountOutput(std::size_t stage, std::size_t count)
{
    std::int64_t& produced = FProduced[stage];
    produced += static_cast<std::int64_t>(count);
    if (FMaxOutput > 0 && produced > FMaxOutput) throw EHttpContentTooLarge("HTTP response too large");
}

void THttpContCodHandler::Complete()
{
    for (auto it = FDecoders.rbegin(); it != FDecoders.rend(); ++it)
        (*it)->Complete();
}

void THttpContCodHandler::OutputWrite(const void* buffer, std::size_t count)
{
    if (count == 0) return;
    CountOutput(0, count);
    if (TStream* stream = *FStream) stream->Write(buffer, static_cast<std::int64_t>(count));
    if (FDocData) FDocData(buffer, count);
}

} // namespace sv
