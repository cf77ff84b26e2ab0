// The HTTP client's response parser (status line, header fields, chunked and length-delimited
// bodies, content codings) fed with arbitrary server bytes in arbitrary pieces.
#include "components/core/memory_stream.h"
#include "internet/http/http_cli.h"
#include "internet/netloop/netloop.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

class FuzzClient : public sv::THttpCli
{
public:
    void Feed(const std::uint8_t* data, std::size_t size)
    {
        FRequestType = size > 0 && (data[0] & 1) ? sv::THttpRequest::httpHEAD : sv::THttpRequest::httpGET;
        SetRequestVer(size > 1 && (data[1] & 1) ? "1.1" : "1.0");
        SetOptions(sv::httpoEnableContentCoding);
        MaxResponseSize = 1 << 20;
        ResetResponse();
        FState = sv::THttpClientState::hcsAwaitingHeader;
        std::size_t pos = 0;
        while (pos < size && FState != sv::THttpClientState::hcsReady) {
            // The piece length comes from the input itself, so splits are explored too.
            std::size_t piece = 1 + (data[pos] % 97);
            piece = std::min(piece, size - pos);
            if (FRcvdBuffer.size() < FRcvdFill + piece + 1) FRcvdBuffer.resize(FRcvdFill + piece + 66537);
            std::memcpy(FRcvdBuffer.data() + FRcvdFill, data + pos, piece);
            ProcessReceived(piece);
            pos += piece;
        }
        sv::netloop::pumpAll();
        FState = sv::THttpClientState::hcsReady;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool registered = (sv::RegisterZlibContentCodings(), true);
    (void)registered;
    static FuzzClient client;
    sv::TMemoryStream body;
    client.ReceiveStream = &body;
    client.Feed(data, size);
    client.ReceiveStream = nullptr;
    return 0;
}
