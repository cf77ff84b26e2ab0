// The line layer of the socket: line mode, line editing and echo, the line-length guard.
//
// The buffered bytes start at an offset into LineBuffer: the line being offered (or the oldest
// bytes not yet part of a line) is at the head, a handler that reads it with Receive moves the
// head past it, and the bytes left are moved to the front once per pass, before the next read
// fills the buffer. Handing out the lines of a read thus costs time linear in its bytes. The layer
// reads the connection itself only while it fills the buffer; every other Receive in line mode is
// answered from the buffer.
#include "internet/socket/wsocket.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace sv {
namespace {

constexpr int kDefaultLineRead = 255;    // what one pass asks for when nothing is reported waiting
constexpr int kTabWidth = 8;             // an edited tab runs to the next multiple of this column
constexpr int kMinPassesWithoutLine = 4; // a replay after a mode change gives up after this many empty passes
// A line the OnLineTooLong handler keeps may grow to this many times LineMaxLength; past that it is
// dropped whatever the handler says.
constexpr std::int64_t kKeptLineFactor = 16;

// Clears a flag however the scope is left: a handler may throw through the layer.
class FlagScope
{
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

} // namespace

TCustomLineWSocket::TCustomLineWSocket() = default;

TCustomLineWSocket::~TCustomLineWSocket() = default;

char* TCustomLineWSocket::LineHead()
{
    return FLineBuffer.data() + FLineStart;
}

void TCustomLineWSocket::ConsumeLineHead(int count)
{
    if (count <= 0) return;
    FLineStart += count;
    FLineBufferedBytes -= count;
    if (FLineBufferedBytes == 0) FLineStart = 0;
    FLineBuffer[static_cast<std::size_t>(FLineStart + FLineBufferedBytes)] = 0;
}

void TCustomLineWSocket::CompactLineBuffer()
{
    if (FLineStart == 0) return;
    std::memmove(FLineBuffer.data(), LineHead(), static_cast<std::size_t>(FLineBufferedBytes));
    FLineBytesMoved += static_cast<std::uint64_t>(FLineBufferedBytes);
    FLineStart = 0;
    FLineBuffer[static_cast<std::size_t>(FLineBufferedBytes)] = 0;
}

void TCustomLineWSocket::EnsureLineCapacity(std::size_t bytes)
{
    if (FLineBuffer.size() >= bytes) return;
    FLineBuffer.resize(std::max(bytes, FLineBuffer.size() * 2));
}

void TCustomLineWSocket::ClearLineBuffer(bool release)
{
    FLineStart = 0;
    FLineBufferedBytes = 0;
    FLineLength = 0;
    if (release) {
        std::vector<char>().swap(FLineBuffer);
    } else if (!FLineBuffer.empty()) {
        FLineBuffer[0] = 0;
    }
}

bool TCustomLineWSocket::LineReadsFromBuffer() const
{
    if (FLineFilling) return false;
    return FLineSplit ? FLineLength > 0 : FLineBufferedBytes > 0;
}

void TCustomLineWSocket::SetLineSplit(bool value)
{
    if (value == FLineSplit) return;
    FLineSplit = value;
    // Bytes buffered under the other mode were never searched as a whole.
    FLineRescan = true;
    EndLineDiscard();
    if (!value) FLineLength = 0; // the unread part of a line is plain buffered data now
    if (FLineBufferedBytes > 0 || FLineLength > 0) {
        const netloop::WindowId window = Handle();
        netloop::postMessage(window, FMsg_WM_TRIGGER_DATA_AVAILABLE, 0, 0);
    }
}

int TCustomLineWSocket::SendLine(const std::string& text)
{
    if (text.empty()) return 0;
    // One send for text and terminator: the layers above (TLS) see the line as one piece.
    const std::string line = text + LineTerminator;
    if (SendStr(line) < 0) return -1;
    return static_cast<int>(line.size());
}

int TCustomLineWSocket::PendingCount()
{
    if (FLineSplit && !FLineFilling) return FLineLength;
    return TCustomSocksWSocket::PendingCount();
}

void TCustomLineWSocket::Abort()
{
    FLineClearData = true; // an abort drops what is buffered instead of offering it as a last line
    TCustomSocksWSocket::Abort();
}

int TCustomLineWSocket::RecvRaw(void* buffer, int len, int flags)
{
    if (FLineFilling || flags != 0 || !LineReadsFromBuffer())
        return TCustomSocksWSocket::RecvRaw(buffer, len, flags);
    if (len <= 0) return 0;
    const int available = FLineSplit ? FLineLength : FLineBufferedBytes;
    const int n = std::min(len, available);
    std::memcpy(buffer, LineHead(), static_cast<std::size_t>(n));
    ConsumeLineHead(n);
    if (FLineSplit) FLineLength -= n;
    return n;
}

std::string TCustomLineWSocket::EditNewBytes(int& oldCount, int& newCount)
{
    const std::string typed(FLineBuffer.data() + oldCount, static_cast<std::size_t>(newCount));
    // A tab grows to at most kTabWidth spaces.
    EnsureLineCapacity(static_cast<std::size_t>(oldCount) + typed.size() * kTabWidth + 1);
    char* buf = FLineBuffer.data();
    int pos = oldCount;
    int lowest = oldCount;
    std::string echo;
    for (const char c : typed) {
        if (c == '\b') {
            if (pos > 0) {
                --pos;
                lowest = std::min(lowest, pos);
                if (LineEchoing) echo += "\b \b";
            }
        } else if (c == '\t') {
            do {
                buf[pos++] = ' ';
                if (LineEchoing) echo += ' ';
            } while (pos % kTabWidth != 0);
        } else {
            buf[pos++] = c;
            if (LineEchoing) echo += c;
        }
    }
    buf[pos] = 0;
    oldCount = lowest;
    newCount = pos - lowest;
    return echo;
}

void TCustomLineWSocket::EndLineDiscard()
{
    FLineDiscarding = false;
    FLineDiscardTail.clear();
}

void TCustomLineWSocket::DropLongLine()
{
    const std::string_view data(LineHead(), static_cast<std::size_t>(FLineBufferedBytes));
    // The rest of the dropped line is still to come unless the buffer ended with a terminator.
    if (!LineTerminator.empty() && !data.ends_with(LineTerminator)) {
        FLineDiscarding = true;
        // The terminator may already have begun in the last bytes.
        const std::size_t keep = std::min(data.size(), LineTerminator.size() - 1);
        FLineDiscardTail.assign(data.substr(data.size() - keep));
    }
    ClearLineBuffer(false);
}

bool TCustomLineWSocket::SkipDroppedLineRest()
{
    const std::string& terminator = LineTerminator;
    std::string data = FLineDiscardTail;
    data.append(LineHead(), static_cast<std::size_t>(FLineBufferedBytes));
    const std::size_t found = data.find(terminator);
    if (found == std::string::npos) {
        const std::size_t keep = std::min(data.size(), terminator.size() - 1);
        FLineDiscardTail = data.substr(data.size() - keep);
        ClearLineBuffer(false);
        return false;
    }
    // The tail is shorter than the terminator: the match ends in the buffered bytes.
    const auto drop = static_cast<int>(found + terminator.size() - FLineDiscardTail.size());
    ConsumeLineHead(drop);
    EndLineDiscard();
    return true;
}

// Offers the line at the head until the handler has read it; false when it left part of it.
bool TCustomLineWSocket::DeliverLines(int searchFrom)
{
    while (FLineSplit && FLineBufferedBytes > 0 && !LineTerminator.empty()) {
        const std::string terminator = LineTerminator; // a handler may change it between lines
        const std::string_view data(LineHead(), static_cast<std::size_t>(FLineBufferedBytes));
        const std::size_t found = data.find(terminator, static_cast<std::size_t>(searchFrom));
        if (found == std::string_view::npos) return true;
        FLineLength = static_cast<int>(found + terminator.size());
        FLineReceived = true;
        FLineFoundInPass = true;
        while (FLineSplit && FLineLength > 0) {
            const int before = FLineLength;
            if (!TCustomSocksWSocket::TriggerDataAvailable(0)) {
                // Nobody listens: the line is dropped.
                ConsumeLineHead(FLineLength);
                FLineLength = 0;
                break;
            }
            // A handler that takes nothing would be asked for ever; the line waits for it.
            if (FLineLength == before) return false;
        }
        if (!FLineSplit) {
            DeliverRawFromBuffer();
            return true;
        }
        searchFrom = 0;
    }
    return true;
}

void TCustomLineWSocket::DeliverRawFromBuffer()
{
    while (!FLineSplit && FLineBufferedBytes > 0) {
        const int before = FLineBufferedBytes;
        if (!TCustomSocksWSocket::TriggerDataAvailable(0)) {
            ClearLineBuffer(false); // unclaimed data is discarded, as the core does
            return;
        }
        if (FLineBufferedBytes == before) return;
    }
}

bool TCustomLineWSocket::TriggerDataAvailable(std::uint16_t errCode)
{
    if (!FLineSplit || LineTerminator.empty() || ProxyNegotiating())
        return TCustomSocksWSocket::TriggerDataAvailable(errCode);

    // A line a handler left unread comes first; no new bytes are taken while it waits.
    if (FLineLength > 0 && !DeliverLines(0)) return true;

    // Once per pass the bytes left behind the lines handed out go to the front: from here on the
    // buffered bytes start at the buffer's start.
    CompactLineBuffer();
    int got = 0;
    if (FHSocket != INVALID_SOCKET) {
        int count;
        {
            FlagScope filling(FLineFilling);
            count = PendingCount();
        }
        if (count < 0) return true;
        if (count == 0) count = kDefaultLineRead;
        EnsureLineCapacity(static_cast<std::size_t>(FLineBufferedBytes) + static_cast<std::size_t>(count) +
                           1);
        {
            FlagScope filling(FLineFilling);
            got = Receive(FLineBuffer.data() + FLineBufferedBytes, count);
        }
        if (got < 0) got = 0;
    }
    if (got == 0 && FLineBufferedBytes == 0) return true;

    int oldCount = FLineBufferedBytes;
    int newCount = got;
    std::string echo;
    if (got > 0) {
        if (LineEditing)
            echo = EditNewBytes(oldCount, newCount);
        else if (LineEchoing)
            echo.assign(FLineBuffer.data() + oldCount, static_cast<std::size_t>(got));
    }
    FLineBufferedBytes = oldCount + newCount;
    FLineBuffer[static_cast<std::size_t>(FLineBufferedBytes)] = 0;
    if (!echo.empty()) {
        SendStr(echo);
        // A send that failed may have closed the connection, and the close took the buffer.
        if (FLineBuffer.empty()) return true;
    }

    // The terminator may have begun in the bytes already buffered.
    const int termLen = static_cast<int>(LineTerminator.size());
    int searchFrom = FLineRescan ? 0 : std::max(0, oldCount - termLen);
    FLineRescan = false;
    if (FLineDiscarding) {
        // The bytes up to the next terminator belong to a line already dropped as too long.
        if (!SkipDroppedLineRest()) return true;
        searchFrom = 0;
    }
    DeliverLines(searchFrom);

    if (FLineSplit && LineMaxLength > 0 && FLineBufferedBytes > LineMaxLength) {
        FLineClearData = true;
        if (OnLineTooLong) OnLineTooLong(this, FLineBufferedBytes, FLineClearData);
        const std::int64_t ceiling = kKeptLineFactor * LineMaxLength;
        if (FLineClearData || FLineBufferedBytes > ceiling) {
            DropLongLine();
            FLineClearData = false;
        }
    }
    return true;
}

void TCustomLineWSocket::WMTriggerDataAvailable()
{
    for (int pass = 1;; ++pass) {
        FLineFoundInPass = false;
        const int before = FLineBufferedBytes;
        TriggerDataAvailable(0);
        if (FLineBufferedBytes == 0) return;
        if (FLineFoundInPass) continue;
        // Raw delivery that nobody reads, or line mode with no whole line in sight.
        if (!FLineSplit && FLineBufferedBytes >= before) return;
        if (FLineSplit && pass >= kMinPassesWithoutLine) return;
    }
}

void TCustomLineWSocket::WndProc(TNetMessage& msg)
{
    if (msg.id != 0 && msg.id == FMsg_WM_TRIGGER_DATA_AVAILABLE) {
        try {
            WMTriggerDataAvailable();
        } catch (const std::exception& e) {
            HandleBgException(e, "WMTriggerDataAvailable");
        }
        return;
    }
    TCustomSocksWSocket::WndProc(msg);
}

void TCustomLineWSocket::TriggerSessionConnected(std::uint16_t errCode)
{
    FLineClearData = false;
    EndLineDiscard();
    TCustomSocksWSocket::TriggerSessionConnected(errCode);
}

void TCustomLineWSocket::AdoptedConnected()
{
    FLineClearData = false;
    EndLineDiscard();
    TCustomSocksWSocket::AdoptedConnected();
}

void TCustomLineWSocket::TriggerSessionClosed(std::uint16_t errCode)
{
    FLineReceived = true;
    // Bytes behind a dropped over-long line are its rest, not a last line.
    if (FLineSplit && FLineBufferedBytes > 0 && !FLineClearData && !FLineDiscarding) {
        // What is left is the last line, though no terminator ends it.
        FLineLength = FLineBufferedBytes;
        while (FLineSplit && FLineLength > 0) {
            const int before = FLineLength;
            if (!TCustomSocksWSocket::TriggerDataAvailable(0)) break;
            if (FLineLength == before) break;
        }
    }
    ClearLineBuffer(true);
    FLineClearData = false;
    EndLineDiscard();
    TCustomSocksWSocket::TriggerSessionClosed(errCode);
}

} // namespace sv
