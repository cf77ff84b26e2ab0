// The asynchronous socket of the internet suite.
//
// TCustomWSocket never waits: it is a non-blocking BSD socket watched by the thread's netloop,
// and everything that happens to it (connected, data waiting, writable again, peer closed, a
// name look-up done) arrives as a message on the hidden window of the thread that created it
// and is reported through the events below, always from that thread's message loop.
//
//   * Outgoing data is copied into the send-buffer chain and sent chunk by chunk; what the kernel
//     does not take at once goes out when the socket is writable again. OnDataSent fires once the
//     chain is empty, always later from the loop, never inside Send.
//   * OnDataAvailable fires while data waits; the handler reads with Receive. Data nobody reads
//     is discarded. OnSessionClosed fires once per connection.
//   * Errors carry Winsock's numbers (10061 "Connection refused" ...). With OnError assigned
//     failures only fire it; otherwise they raise ESocketException (or go to onException).
//
// Event handlers must not delete the socket; use CloseLater / PostRelease for that. Options
// that have no counterpart on Linux (raw capture with wsoSIO_RCVALL, ExclusiveAddr, address-list
// and routing-interface change notifications) report "Operation not supported on socket" (10045).
#pragma once

#include "internet/http/http_digest.h"
#include "internet/socket/net_address.h"
#include "internet/socket/net_async_dns.h"
#include "internet/socket/net_socket_errors.h"
#include "internet/socket/net_winsock.h"
#include "internet/socket/net_wsock_buf.h"
#include "internet/utils/http_fields.h"
#include "internet/window/net_wnd_control.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sv {

enum class TSocketState : std::uint8_t
{
    wsInvalidState,
    wsOpened,
    wsBound,
    wsConnecting,
    wsSocksConnected,
    wsConnected,
    wsAccepting,
    wsListening,
    wsClosed,
    wsDnsLookup,
};

enum class TSocketSendFlags : std::uint8_t
{
    wsSendNormal,
    wsSendUrgent
};
enum class TSocketLingerOnOff : std::uint8_t
{
    wsLingerOff,
    wsLingerOn,
    wsLingerNoSet
};
enum class TSocketKeepAliveOnOff : std::uint8_t
{
    wsKeepAliveOff,
    wsKeepAliveOnCustom,
    wsKeepAliveOnSystem
};
enum class TSocketErrs : std::uint8_t
{
    wsErrTech,
    wsErrFriendly
};

// Component options: a set of these bits.
using TWSocketOptions = std::uint16_t;
enum TWSocketOption : TWSocketOptions
{
    wsoNoReceiveLoop = 1u << 0,
    wsoTcpNoDelay = 1u << 1,
    wsoSIO_RCVALL = 1u << 2,
    wsoNoHttp10Tunnel = 1u << 3,
    wsoNotifyAddressListChange = 1u << 4,
    wsoNotifyRoutingInterfaceChange = 1u << 5,
    wsoAsyncDnsLookup = 1u << 6,
    wsoNetDnsLookup = 1u << 7,
    wsoUseSTD3AsciiRules = 1u << 8,
    wsoIgnoreIDNA = 1u << 9,
    wsoNoSendException = 1u << 10,
};

// Winsock's event bits as the select messages carry them (same values as netloop's).
constexpr std::uint32_t FD_READ = 0x01;
constexpr std::uint32_t FD_WRITE = 0x02;
constexpr std::uint32_t FD_OOB = 0x04;
constexpr std::uint32_t FD_ACCEPT = 0x08;
constexpr std::uint32_t FD_CONNECT = 0x10;
constexpr std::uint32_t FD_CLOSE = 0x20;
constexpr std::uint32_t FD_ROUTING_INTERFACE_CHANGE = 0x100;
constexpr std::uint32_t FD_ADDRESS_LIST_CHANGE = 0x200;

class TCustomWSocket;

using TDataAvailable = std::function<void(TCustomWSocket* Sender, std::uint16_t ErrCode)>;
using TDataSent = std::function<void(TCustomWSocket* Sender, std::uint16_t ErrCode)>;
using TSendData = std::function<void(TCustomWSocket* Sender, int BytesSent)>;
using TSessionClosed = std::function<void(TCustomWSocket* Sender, std::uint16_t ErrCode)>;
using TSessionAvailable = std::function<void(TCustomWSocket* Sender, std::uint16_t ErrCode)>;
using TSessionConnected = std::function<void(TCustomWSocket* Sender, std::uint16_t ErrCode)>;
using TChangeState =
    std::function<void(TCustomWSocket* Sender, TSocketState OldState, TSocketState NewState)>;
using TDnsLookupDone = std::function<void(TCustomWSocket* Sender, std::uint16_t ErrCode)>;
using TSocketNotifyEvent = std::function<void(TCustomWSocket* Sender)>;
using TNetException = std::function<void(TCustomWSocket* Sender, ESocketException& SocExcept)>;
using TSocketChangeEvent = std::function<void(TCustomWSocket* Sender, std::uint16_t ErrCode)>;

// Connection times of a socket, for idle checks by its users.
class TWSocketCounter
{
public:
    virtual ~TWSocketCounter() = default;
    virtual void SetConnected();
    std::uint32_t LastAliveTick() const;

    double ConnectTime = 0; // days since 1899-12-30, as the suite's dates
    std::uint32_t ConnectedTick = 0;
    std::uint32_t ReceiveTick = 0;
    std::uint32_t SendTick = 0;
};

struct TTimeValue
{
    long Sec = 0;
    long USec = 0;
};

class TCustomWSocket : public TNetWndControl
{
public:
    TCustomWSocket();
    ~TCustomWSocket() override;

    // ---- properties ----
    const std::string& Addr() const { return FAddrStr; }
    virtual void SetAddr(const std::string& value);
    TSocketFamily SocketFamily() const { return FSocketFamily; }
    virtual void SetSocketFamily(TSocketFamily value);
    const std::string& Port() const { return FPortStr; }
    void SetPort(const std::string& value);
    const std::string& Proto() const { return FProtoStr; }
    void SetProto(const std::string& value);
    const std::string& LocalAddr() const { return FLocalAddr; }
    void SetLocalAddr(const std::string& value);
    const std::string& LocalAddr6() const { return FLocalAddr6; }
    void SetLocalAddr6(const std::string& value);
    const std::string& LocalPort() const { return FLocalPortStr; }
    void SetLocalPort(const std::string& value);
    bool MultiCast() const { return FMultiCast; }
    void SetMultiCast(bool value) { FMultiCast = value; }
    const std::string& MultiCastAddrStr() const { return FMultiCastAddrStr; }
    void SetMultiCastAddrStr(const std::string& value);
    int MultiCastIpTTL() const { return FMultiCastIpTTL; }
    void SetMultiCastIpTTL(int value) { FMultiCastIpTTL = value; }
    int FlushTimeout() const { return FFlushTimeout; }
    void SetFlushTimeout(int value) { FFlushTimeout = value; }
    TSocketSendFlags SendFlags() const;
    void SetSendFlags(TSocketSendFlags value);
    TSocketLingerOnOff LingerOnOff() const { return FLingerOnOff; }
    void SetLingerOnOff(TSocketLingerOnOff value) { FLingerOnOff = value; }
    int LingerTimeout() const { return FLingerTimeout; }
    void SetLingerTimeout(int value) { FLingerTimeout = value; }
    TSocketKeepAliveOnOff KeepAliveOnOff() const { return FKeepAliveOnOff; }
    void SetKeepAliveOnOff(TSocketKeepAliveOnOff value) { FKeepAliveOnOff = value; }
    int KeepAliveTime() const { return FKeepAliveTime; }
    void SetKeepAliveTime(int value) { FKeepAliveTime = value; }
    int KeepAliveInterval() const { return FKeepAliveInterval; }
    void SetKeepAliveInterval(int value) { FKeepAliveInterval = value; }
    int LastError() const { return FLastError; }
    bool ReuseAddr() const { return FReuseAddr; }
    void SetReuseAddr(bool value) { FReuseAddr = value; }
    bool ExclusiveAddr() const { return FExclusiveAddr; }
    void SetExclusiveAddr(bool value) { FExclusiveAddr = value; }
    TWSocketOptions ComponentOptions() const { return FComponentOptions; }
    void SetComponentOptions(TWSocketOptions value) { FComponentOptions = value; }
    int ListenBacklog() const { return FListenBacklog; }
    void SetListenBacklog(int value) { FListenBacklog = value; }
    std::uint8_t ReqVerLow() const { return WSocketReqVerLow(); }
    void SetReqVerLow(std::uint8_t value) { WSocketSetReqVerLow(value); }
    std::uint8_t ReqVerHigh() const { return WSocketReqVerHigh(); }
    void SetReqVerHigh(std::uint8_t value) { WSocketSetReqVerHigh(value); }
    TSocketErrs SocketErrs() const { return FSocketErrs; }
    void SetSocketErrs(TSocketErrs value) { FSocketErrs = value; }

    // ---- run-time state ----
    int HSocket() const { return FHSocket; }
    TSocketState State() const { return FState; }
    bool AllDataSent() const { return FAllDataSent; }
    bool Paused() const { return FPaused; }
    std::uint64_t ReadCount() const { return FReadCount; }
    std::uint64_t ReceivedTotal() const { return FReadCount; }
    std::uint64_t SentTotal() const { return FWriteCount; }
    int BufferedByteCount() const { return FBufferedByteCount; }
    int SendBufferSize() const { return FSocketSndBufSize; }
    int ReceiveBufferSize() const { return FSocketRcvBufSize; }
    bool LastReadFilled() const { return FLastReadFilled; }
    const std::string& DnsResult() const { return FDnsResult; }
    const std::vector<std::string>& DnsResultList() const { return FDnsResultList; }
    const std::string& ResolvedAddr() const { return FResolvedAddr; }
    const std::string& LookupHost() const { return FLookupHost; }
    std::uint32_t SelectMask() const { return FSelectEvent; }
    TWSocketCounter* Counter() const { return FCounter.get(); }
    std::function<std::unique_ptr<TWSocketCounter>()> CounterClass;
    int BufSize() const { return FBufHandler.BufSize(); }
    void SetBufSize(int value);
    void SetReceiveBufferSize(int value);
    void SetSendBufferSize(int value);
    bool IsDestroying() const { return FDestroying; }

    // ---- operations ----
    virtual void Connect();
    virtual void Listen();
    virtual int Accept();
    virtual void Bind();
    virtual void Close();
    virtual void CloseLater();
    virtual void Abort();
    virtual void Flush();
    virtual void WaitForClose();
    virtual void ShutDown(int how);
    virtual void Dup(int newHSocket);
    virtual int Receive(void* buffer, int bufferSize);
    virtual int ReceiveBytes(std::vector<std::uint8_t>* bytes, int minLength);
    virtual std::string ReceiveString();
    virtual int ReceiveFrom(void* buffer, int bufferSize, sockaddr_in& from, int& fromLen);
    virtual int ReceiveFrom6(void* buffer, int bufferSize, sockaddr_in6& from, int& fromLen);
    virtual int ReceiveFromBytes(std::vector<std::uint8_t>& bytes, sockaddr_in& from, int& fromLen, int size);
    virtual int ReceiveFromBytes6(std::vector<std::uint8_t>& bytes, sockaddr_in6& from, int& fromLen,
                                  int size);
    virtual int Send(const void* data, int len);
    virtual int SendByte(std::uint8_t value);
    virtual int SendBytes(const std::vector<std::uint8_t>& bytes, int len = -1);
    virtual int SendTo(const sockaddr_in& dest, int destLen, const void* data, int len);
    virtual int SendTo6(const sockaddr_in6& dest, int destLen, const void* data, int len);
    virtual int SendToBytes(const sockaddr_in& dest, int destLen, const std::vector<std::uint8_t>& bytes);
    virtual int SendToBytes6(const sockaddr_in6& dest, int destLen, const std::vector<std::uint8_t>& bytes);
    virtual int SendStr(const std::string& s); // named SendString in the component's docs
    int SendString(const std::string& s) { return SendStr(s); }
    int QueueSendString(const std::string& s);
    virtual void QueueSendData(const void* data, int len);
    void DiscardSendData();
    bool TryToSend();
    void Pause();
    void Resume();
    virtual int PendingCount();
    virtual void CreateCounter();

    virtual std::string GetPeerAddr();
    virtual std::string GetPeerPort();
    virtual int GetPeerName(TSockAddrIn6& addr, int& len);
    virtual std::string GetLocalPort();
    virtual std::string GetLocalAddr();
    virtual int GetSockName(TSockAddrIn6& addr, int& len);

    static bool TimeValueIsSet(const TTimeValue& tv) { return tv.Sec != 0 || tv.USec != 0; }
    static bool TimeValueCompare(const TTimeValue& a, const TTimeValue& b, bool equal)
    {
        return ((a.Sec == b.Sec && a.USec == b.USec) == equal);
    }
    static void TimeValueClear(TTimeValue& tv) { tv = TTimeValue{}; }

    virtual bool SetAddressListChangeNotification();
    virtual bool SetRoutingInterfaceChangeNotification();

    // Name look-up (completes through OnDnsLookupDone).
    virtual void DnsLookup(const std::string& hostName, int proto = IPPROTO_TCP);
    virtual void ReverseDnsLookup(const std::string& hostAddr, int proto = IPPROTO_TCP);
    virtual void ReverseDnsLookupSync(const std::string& hostAddr, int proto = IPPROTO_TCP);
    virtual void CancelDnsLookup();

    // ---- events ----
    TDataAvailable OnDataAvailable;
    TDataSent OnDataSent;
    TSendData OnSendData;
    TSessionClosed OnSessionClosed;
    TSessionAvailable OnSessionAvailable;
    TSessionConnected OnSessionConnected;
    TChangeState OnChangeState;
    TDnsLookupDone OnDnsLookupDone;
    TSocketNotifyEvent OnError;
    TNetException onException;
    TSocketChangeEvent OnAddressListChanged;
    TSocketChangeEvent OnRoutingInterfaceChanged;

    // ---- window machinery ----
    void WndProc(TNetMessage& msg) override;
    int MsgHandlersCount() override;
    void AllocateMsgHandlers() override;
    void FreeMsgHandlers() override;
    void AbortComponent(const std::exception& E) override;
    void ThreadAttach() override;
    void ThreadDetach() override;

    std::uint32_t MsgAsyncSelect() const { return FMsg_WM_ASYNCSELECT; }
    std::uint32_t MsgHostLookupDone() const { return FMsg_WM_ASYNCGETHOSTBYNAME; }
    std::uint32_t MsgTestException() const { return FMsg_WM_WSOCKET_TEST; }

    // Error reporting (public so the layers above and their users can report in the same way).
    virtual void ReportSocketError(const std::string& function, int errCode = 0,
                                   const std::string& friendly = {});
    virtual void ReportError(const std::string& message, int errCode = 0, const std::string& protocol = {},
                             const std::string& port = {}, const std::string& address = {},
                             const std::string& function = {}, const std::string& friendly = {},
                             const std::string& description = {});

protected:
    virtual int SendChunk(const void* data, int len);
    virtual int RecvRaw(void* buffer, int len, int flags);
    virtual int RecvFromRaw(void* buffer, int len, int flags, sockaddr* from, int* fromLen);
    virtual void TriggerSendData(int bytesSent);
    virtual bool TriggerDataAvailable(std::uint16_t errCode);
    virtual void TriggerSessionAvailable(std::uint16_t errCode);
    virtual void TriggerSessionConnected(std::uint16_t errCode);
    virtual void NotifySessionConnected(std::uint16_t errCode);
    virtual void TriggerSessionClosed(std::uint16_t errCode);
    virtual void TriggerDataSent(std::uint16_t errCode);
    virtual void TriggerChangeState(TSocketState oldState, TSocketState newState);
    virtual void TriggerDNSLookupDone(std::uint16_t errCode);
    virtual void TriggerError();
    virtual void TriggerException(ESocketException& e);
    virtual void HandleConnectEvent(std::uint16_t err);
    virtual void HandleReadEvent(std::uint16_t err);
    virtual void HandleWriteEvent(std::uint16_t err);
    virtual void HandleAcceptEvent(std::uint16_t err);
    virtual void HandleCloseEvent(std::uint16_t err);
    virtual void HandleRoutingChangeEvent(std::uint16_t err);
    virtual void HandleAddressListChangeEvent(std::uint16_t err);
    virtual void AdoptedConnected();
    virtual void ResetDefaults();

    void SetState(TSocketState newState);
    // Marks the start of a connection (a handle made, a look-up before a connect, an adopted
    // handle): code that fired an event before learns through SameConnectionAfter that a handler
    // began it, and its own close is reported when it comes.
    void BeginConnection();
    // Runs fire, code that calls event handlers; true when this connection is still the current
    // one afterwards, false when a handler already began the next one, whose handle and settings
    // the caller must then leave alone.
    template <class Fire> bool SameConnectionAfter(Fire&& fire)
    {
        const std::uint64_t serial = FSocketSerial;
        std::forward<Fire>(fire)();
        return serial == FSocketSerial;
    }
    void ASyncReceive(std::uint16_t errCode, TWSocketOptions options);
    void CloseSocket(bool shut, std::uint16_t error);
    void AbortSocket(std::uint16_t error);
    void ApplyLinger();
    void ApplyKeepAlive();
    bool ApplyTcpNoDelay();
    bool AsyncSelect(std::uint32_t mask);
    void ReadBufferSizes();
    void PostWriteNotification();
    void CancelDnsLookupSilently();
    void ReportLookupRefused(const std::string& message, int error = 0);
    void WMASyncSelect(TNetMessage& msg);
    void WMAsyncGetHostByName(TNetMessage& msg);
    void WMAsyncGetHostByAddr(TNetMessage& msg);
    void ProcessLookupCompletion(TNetMessage& msg, bool reverse);
    TNetAsyncDnsLookup* ThreadDnsLookup();

    // Destination and local addressing.
    std::string FAddrStr;
    TSocketFamily FSocketFamily = TSocketFamily::sfIPv4;
    TSocketFamily FOldSocketFamily = TSocketFamily::sfIPv4; // the family the user chose
    std::string FPortStr;
    std::string FProtoStr = "tcp";
    std::string FLocalAddr = "0.0.0.0";
    std::string FLocalAddr6 = "::";
    std::string FLocalPortStr = "0";
    bool FMultiCast = false;
    std::string FMultiCastAddrStr;
    int FMultiCastIpTTL = 1;
    int FFlushTimeout = 60;
    int FSendFlags = 0;
    TSocketLingerOnOff FLingerOnOff = TSocketLingerOnOff::wsLingerOn;
    int FLingerTimeout = 0;
    TSocketKeepAliveOnOff FKeepAliveOnOff = TSocketKeepAliveOnOff::wsKeepAliveOff;
    int FKeepAliveTime = 0;
    int FKeepAliveInterval = 0;
    int FLastError = 0;
    bool FReuseAddr = false;
    bool FExclusiveAddr = false;
    TWSocketOptions FComponentOptions = 0;
    int FListenBacklog = 15;
    TSocketErrs FSocketErrs = TSocketErrs::wsErrTech;

    int FHSocket = INVALID_SOCKET;
    int FASocket = INVALID_SOCKET; // last handle returned by Accept
    TSocketState FState = TSocketState::wsClosed;
    bool FAddrAssigned = false;
    bool FAddrResolved = false;
    bool FPortAssigned = false;
    bool FPortResolved = false;
    bool FProtoAssigned = true;
    bool FProtoResolved = false;
    bool FLocalPortResolved = false;
    bool FAllDataSent = true;
    bool FPaused = false;
    bool FCloseInvoked = false; // OnSessionClosed already fired for this connection
    // A send found the connection ended by the peer: its close is on its way (what the peer
    // sent before is read first), and nothing more goes out meanwhile.
    std::uint16_t FSendBroken = 0; // the error that send met
    // The error the close event reports while the peer's close is handled.
    std::uint16_t FPeerCloseError = 0;
    std::uint64_t FSocketSerial = 0; // counts the connections begun (BeginConnection)
    bool FDnsLookupThenConnect = false;
    bool FDnsLookupCheckMsg = false; // a completion arrived before its request was recorded
    TNetMessage FDnsLookupTempMsg{};
    TSockAddrIn6 FSin{};
    int FSocketFamilyValue = AF_INET;
    int FProto = IPPROTO_TCP;
    int FType = SOCK_STREAM;
    std::uint16_t FPortNum = 0;
    std::uint16_t FLocalPortNum = 0;
    std::uint32_t FSelectEvent = 0;
    std::uint32_t FSelectMessage = 0; // the event bit whose handler is running
    std::uint64_t FReadCount = 0;
    std::uint64_t FWriteCount = 0;
    int FBufferedByteCount = 0;
    int FSocketSndBufSize = 0;
    int FSocketRcvBufSize = 0;
    bool FLastReadFilled = false;
    std::string FDnsResult;
    std::vector<std::string> FDnsResultList;
    std::string FResolvedAddr;
    std::string FLookupHost;
    TNetDnsRequestId FDnsLookupHandle = 0;
    TNetAsyncDnsLookup* FThreadDnsLookup = nullptr; // the thread's shared look-up object
    std::uint32_t FDnsLookupThreadId = 0;
    bool FDnsLookupRegistered = false;
    TNetBufferHandler FBufHandler;
    std::unique_ptr<TWSocketCounter> FCounter;
    bool FDestroying = false;

    std::uint32_t FMsg_WM_ASYNCSELECT = 0;
    std::uint32_t FMsg_WM_ASYNCGETHOSTBYNAME = 0;
    std::uint32_t FMsg_WM_ASYNCGETHOSTBYADDR = 0;
    std::uint32_t FMsg_WM_CLOSE_DELAYED = 0;
    std::uint32_t FMsg_WM_WSOCKET_TEST = 0;
    std::uint32_t FMsg_WM_TRIGGER_DATA_AVAILABLE = 0;

private:
    // Connect's steps; each false when it reported why the connect goes no further.
    bool ConnectAllowed();
    // False also when an asynchronous look-up started: the connect goes on when it ends.
    bool ResolveConnectTarget();
    void StartLookupThenConnect();
    // Throws when the host has no address.
    void ResolveHostNow();
    bool OpenConnectSocket();
    bool PrepareDatagramSocket();
    bool SetMulticastSending();
    bool PrepareStreamSocket();
    void StartConnecting();
    // Listen's steps, the same way.
    bool ListenAllowed();
    bool ResolveListenAddress();
    bool OpenListenSocket();
    bool StartListening();
    bool JoinMulticastGroup();
    // Asks for the socket's events (FSelectEvent, and the notifications the options ask for).
    bool WatchSocketEvents(const std::string& selectName, const std::string& caller);
};

// ---- HTTP CONNECT tunnel -------------------------------------------------------------------------

enum class THttpTunnelAuthType : std::uint8_t
{
    htatDetect,
    htatNone,
    htatBasic,
    htatDigest,
    htatNtlm
};
// The authentication schemes a proxy offered: a set of these bits.
using THttpTunnelServerAuthTypes = std::uint8_t;
enum THttpTunnelServerAuthType : THttpTunnelServerAuthTypes
{
    htsatBasic = 1u << 0,
    htsatNtlm = 1u << 1,
    htsatDigest = 1u << 2,
};
using THttpTunnelErrorEvent =
    std::function<void(TCustomWSocket* Sender, std::uint16_t ErrCode,
                       THttpTunnelServerAuthTypes TunnelServerAuthTypes, const std::string& Msg)>;

// An HTTP proxy in front of the connection: with HttpTunnelServer set, Connect reaches the proxy,
// asks it with CONNECT for a tunnel to Addr:Port, answers its Basic, Digest or NTLM challenge and
// only then fires OnSessionConnected; the bytes the proxy sent behind its 200 are the first the
// application receives. A failure fires OnHttpTunnelError and OnSessionConnected with 21000 (no or
// unreadable answer, header line too long), 21001 (closed during set-up), 21002 (HTTP/1.0 proxy
// refused with wsoNoHttp10Tunnel) or 21000 + the proxy's status. The tunnel credentials go to the
// proxy only, never into the tunnelled stream. Without a tunnel server everything is the plain
// socket's. (http_tunnel_wsocket.cpp)
class TCustomHttpTunnelWSocket : public TCustomWSocket
{
public:
    // One header line of the proxy's answer may be this long by default.
    static constexpr int kDefaultHttpTunnelBufferSize = 64 * 1024;
    // How long the proxy may take to open the tunnel, from Connect to its 200, by default.
    static constexpr std::uint32_t kDefaultHttpTunnelTimeout = 60000;

    TCustomHttpTunnelWSocket();
    ~TCustomHttpTunnelWSocket() override;

    const std::string& HttpTunnelServer() const { return FHttpTunnelServer; }
    void SetHttpTunnelServer(const std::string& value);
    const std::string& HttpTunnelPort() const { return FHttpTunnelPort; }
    void SetHttpTunnelPort(const std::string& value);
    THttpTunnelAuthType HttpTunnelAuthType() const { return FHttpTunnelAuthType; }
    void SetHttpTunnelAuthType(THttpTunnelAuthType value);
    const std::string& HttpTunnelUsercode() const { return FHttpTunnelUsercode; }
    void SetHttpTunnelUsercode(const std::string& value);
    const std::string& HttpTunnelPassword() const { return FHttpTunnelPassword; }
    void SetHttpTunnelPassword(const std::string& value);
    // The longest header line taken from the proxy (at least 1024).
    int HttpTunnelBufferSize() const { return FHttpTunnelBufferSize; }
    void SetHttpTunnelBufferSize(int value);
    // Milliseconds the proxy (HTTP or SOCKS) may take to open the path (at least 100); past that
    // the attempt fails with WSAETIMEDOUT, whatever the proxy is still sending.
    std::uint32_t HttpTunnelTimeout() const { return FHttpTunnelTimeout; }
    void SetHttpTunnelTimeout(std::uint32_t value);
    // NTLM compatibility level of the tunnel's NTLM messages (NTLMv2 unless v1 is asked for).
    int HttpTunnelNtlmLevel() const { return FNtlmLevel; }
    void SetHttpTunnelNtlmLevel(int value) { FNtlmLevel = value; }
    // host given: server, port, Basic when a user is given (else none), user code and password;
    // no host: everything cleared.
    void SetHttpTunnel(const std::string& host, const std::string& port, const std::string& password,
                       const std::string& user);

    bool HttpTunnelNegotiating() const { return FTunnelState != 0; }
    int HttpTunnelState() const { return FTunnelState; }
    // The proxy's last status line, or the text of the last tunnel error.
    const std::string& HttpTunnelLastResponse() const { return FTunnelErrorText; }
    THttpTunnelServerAuthTypes HttpTunnelServerAuthTypes() const { return FServerAuthTypes; }

    TSessionConnected OnHttpTunnelConnected;
    THttpTunnelErrorEvent OnHttpTunnelError;

    void Connect() override;
    void Listen() override;
    void Close() override;
    int PendingCount() override;

    void WndProc(TNetMessage& msg) override;
    int MsgHandlersCount() override;
    void AllocateMsgHandlers() override;
    void FreeMsgHandlers() override;

protected:
    int RecvRaw(void* buffer, int len, int flags) override;
    bool TriggerDataAvailable(std::uint16_t errCode) override;
    void TriggerSessionConnected(std::uint16_t errCode) override;
    void TriggerSessionClosed(std::uint16_t errCode) override;
    // The SOCKS layer answers whether it is configured: the two proxies exclude each other.
    virtual bool SocksServerInUse() const { return false; }
    // One timer bounds the negotiation with either proxy (they exclude each other) by
    // HttpTunnelTimeout, from Connect on: each layer says whether its negotiation still runs and
    // ends it when the time is over.
    void StartNegotiationTimer();
    virtual bool ProxyNegotiationPending() const;
    virtual void ProxyNegotiationTimedOut();

private:
    enum class TAnswerPart : std::uint8_t
    {
        Header,
        BodyByLength,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailer
    };
    enum TReconnect : std::uint8_t
    {
        kReconnectNone,
        kReconnectBasic,
        kReconnectDigest,
        kReconnectNtlm
    };

    void ResetAuthState();
    // Forgets the last answer read; bytes received after it stay, and refuse the next CONNECT.
    void ResetAnswerState();
    // Sends CONNECT with its Host line, these header lines and the blank line; refuses the tunnel
    // instead when the proxy has sent bytes this request could not have asked for yet.
    void SendTunnelRequest(const std::vector<std::string>& headers, int tunnelState);
    // Bytes from the proxy already here, read or waiting to be, before a request went out.
    bool ReceivedAhead();
    void SendPlainConnect();
    void SendBasicConnect();
    void SendDigestConnect();
    void SendNtlmNegotiateConnect();
    void SendNtlmAuthenticateConnect();
    // Sends the answer a reconnect or a kept connection owes the proxy's challenge.
    void SendAnswer(TReconnect type);
    void ProcessAnswer();
    bool ProcessStatusLine(const std::string& line);
    // False when the line failed the answer (and the attempt).
    bool ProcessHeaderLine(const std::string& line);
    // At the end of a refusal's header: how its body is framed and whether the proxy keeps the
    // connection; false when that failed the attempt.
    bool ReadFraming();
    void EvaluateAnswer();
    void HttpTunnelError(int code);
    void PostReadNotification();
    void WMHttpTunnelReconnect();
    void NegotiationTimerTick();

    std::string FHttpTunnelServer;
    std::string FHttpTunnelPort;
    THttpTunnelAuthType FHttpTunnelAuthType = THttpTunnelAuthType::htatDetect;
    std::string FHttpTunnelUsercode;
    std::string FHttpTunnelPassword;
    int FHttpTunnelBufferSize = kDefaultHttpTunnelBufferSize;
    std::uint32_t FHttpTunnelTimeout = kDefaultHttpTunnelTimeout;
    int FNtlmLevel;
    TNetTimer* FTunnelTimer = nullptr;  // owned by this control
    std::uint32_t FTunnelStartTick = 0; // when the attempt began (a reconnect continues it)

    // The proxy's address, resolved once per server.
    bool FTunnelAddrResolved = false;
    TSockAddrIn6 FTunnelSin{};
    std::uint16_t FTunnelPortNum = 0;
    std::string FTargetHost; // as given; the CONNECT line brackets an IPv6 literal (NetColonPair)
    std::uint16_t FTargetPort = 0;

    int FTunnelState = 0;
    THttpTunnelAuthType FCurrentAuthType = THttpTunnelAuthType::htatDetect;
    TReconnect FReconnectType = kReconnectNone;
    bool FReconnectPosted = false;
    // The answer sent on a kept connection, sent again on a new one should the proxy close
    // before answering it; FResent once that was done in this attempt.
    TReconnect FResendOnClose = kReconnectNone;
    bool FResent = false;
    std::uint64_t FConnection = 0; // counts connections, so a handler's reconnect is not closed

    // The answer being read.
    int FStatusCode = 21000;
    std::string FTunnelErrorText;
    bool FHttp10 = false;
    bool FKeepAlive = true;
    std::uint64_t FBodyLeft = 0;
    std::uint64_t FBodySkipped = 0; // body bytes of the answer announced so far
    THttpConnectReplyReader FReply; // the status, interim answers and fields, as the client reads them
    bool FChunked = false;
    TAnswerPart FAnswerPart = TAnswerPart::Header;
    std::string FBuffer; // unread bytes of the answer, then the application's first bytes
    std::size_t FBufferPos = 0;

    THttpTunnelServerAuthTypes FServerAuthTypes = 0;
    TAuthDigestInfo FDigestInfo;
    bool FDigestAcceptable = false;
    bool FDigestUsed = false;
    std::string FNtlmChallenge;

    std::uint32_t FMsg_WM_TUNNEL_RECONNECT = 0;
};

// ---- SOCKS -----------------------------------------------------------------------------------------

enum class TSocksAuthentication : std::uint8_t
{
    socksNoAuthentication,
    socksAuthenticateUsercode
};
enum class TSocksAuthState : std::uint8_t
{
    socksAuthStart,
    socksAuthSuccess,
    socksAuthFailure,
    socksAuthNotRequired
};
using TSocksErrorEvent = std::function<void(TCustomWSocket* Sender, int Error, const std::string& Msg)>;
using TSocksAuthStateEvent = std::function<void(TCustomWSocket* Sender, TSocksAuthState AuthState)>;

// SOCKS 4, 4A and 5 (with user-name and password) in front of the connection: Connect goes to
// SocksServer, negotiates, and OnSessionConnected fires only once the proxy opened the path to
// Addr:Port; a negotiation that takes longer than HttpTunnelTimeout fails with WSAETIMEDOUT.
// Without a SOCKS server everything is the plain socket's. (socks_wsocket.cpp)
class TCustomSocksWSocket : public TCustomHttpTunnelWSocket
{
public:
    TCustomSocksWSocket();
    const std::string& SocksLevel() const { return FSocksLevel; }
    void SetSocksLevel(const std::string& value);
    const std::string& SocksServer() const { return FSocksServer; }
    void SetSocksServer(const std::string& value);
    const std::string& SocksPort() const { return FSocksPort; }
    void SetSocksPort(const std::string& value);
    std::string SocksUsercode;
    std::string SocksPassword;
    TSocksAuthentication SocksAuthentication = TSocksAuthentication::socksNoAuthentication;
    void SetSocks(const std::string& host, const std::string& port, const std::string& password,
                  const std::string& user);
    // One URL for either proxy: "http://user:password@host:port" sets the HTTP tunnel,
    // "socks5://user:password@host:port" the SOCKS server; empty clears both.
    const std::string& ProxyURL() const { return FProxyURL; }
    void SetProxyURL(const std::string& value);
    const std::string& BoundAddr() const { return FBoundAddr; }
    const std::string& BoundPort() const { return FBoundPort; }
    bool SocksNegotiating() const { return FSocksPhase != 0; }
    // A SOCKS or HTTP tunnel proxy is still opening the path: the connection is not yet the
    // application's.
    bool ProxyNegotiating() const { return SocksNegotiating() || HttpTunnelNegotiating(); }

    TSocksErrorEvent OnSocksError;
    TSessionConnected OnSocksConnected;
    TSocksAuthStateEvent OnSocksAuthState;

    void Connect() override;
    void Listen() override;
    int PendingCount() override;

protected:
    int RecvRaw(void* buffer, int len, int flags) override;
    bool TriggerDataAvailable(std::uint16_t errCode) override;
    void TriggerSessionConnected(std::uint16_t errCode) override;
    void TriggerSessionClosed(std::uint16_t errCode) override;
    void ResetDefaults() override;
    bool SocksServerInUse() const override { return !FSocksServer.empty(); }
    bool ProxyNegotiationPending() const override;
    void ProxyNegotiationTimedOut() override;

private:
    void SocksDoError(int code, const std::string& text);
    void SendSocksRequest();
    void SendSocksAuth();
    bool SocksReceive(std::size_t want);

    std::string FSocksLevel = "5";
    std::string FSocksServer;
    std::string FSocksPort;
    std::string FProxyURL;
    std::string FSocksDestAddr;
    std::uint16_t FSocksDestPort = 0;
    int FSocksPhase = 0;
    std::uint8_t FSocksAuthMethod = 0;
    // Holds the longest SOCKS 5 reply: header, a 255-byte bound name with its length, the port.
    std::uint8_t FSocksBuffer[4 + 1 + 255 + 2] = {};
    std::size_t FSocksRcvdCnt = 0;
    std::size_t FSocksPendingCount = 0;
    std::size_t FSocksPendingOffset = 0;
    std::string FBoundAddr, FBoundPort;
};

// ---- the four layers above SOCKS: line mode, waiting, time-outs, throttling ----------------------

class TNetThreadTimer;

using TLineLimitEvent = std::function<void(TCustomWSocket* Sender, int RcvdLength, bool& ClearData)>;
using TTimeoutEvent = std::function<void(TCustomWSocket* Sender, int Reason)>;

// Reasons OnTimeout reports.
constexpr int kTimeoutReasonConnect = 0;
constexpr int kTimeoutReasonIdle = 1;
// What WaitUntilReady answers when the wait timed out or the component was terminated.
constexpr int kWaitTimeoutResult = 12001;

// Line mode: with LineSplit on, OnDataAvailable fires once per line (terminator included) and the
// handler reads exactly that line with Receive; bytes behind it wait in LineBuffer for the next
// pass. A line never seen whole (LineMaxLength exceeded) goes to OnLineTooLong, which may keep
// it (up to 16 times LineMaxLength); a line dropped is dropped up to and including its
// terminator, however late that comes. The bytes left when the peer closes come as a last line
// without terminator.
// (line_wsocket.cpp)
class TCustomLineWSocket : public TCustomSocksWSocket
{
public:
    TCustomLineWSocket();
    ~TCustomLineWSocket() override;

    bool LineSplit() const { return FLineSplit; }
    void SetLineSplit(bool value);
    std::string LineTerminator = "\r\n"; // line mode needs it non-empty
    bool LineEditing = false;            // received bytes are typed text: backspace and tab act
    bool LineEchoing = false;            // received bytes are sent back to the peer
    int LineMaxLength = 65536;           // bytes buffered without a terminator; 0 or less: no guard
    TLineLimitEvent OnLineTooLong;

    int LineLength() const { return FLineLength; }
    int LineBufferedBytes() const { return FLineBufferedBytes; }
    bool LineReceived() const { return FLineReceived; }

    // Sends text and the terminator in one piece; 0 for an empty text, -1 when the send failed.
    int SendLine(const std::string& text);
    int PendingCount() override;
    void Abort() override;
    void WndProc(TNetMessage& msg) override;

protected:
    int RecvRaw(void* buffer, int len, int flags) override;
    bool TriggerDataAvailable(std::uint16_t errCode) override;
    void TriggerSessionConnected(std::uint16_t errCode) override;
    void TriggerSessionClosed(std::uint16_t errCode) override;
    void AdoptedConnected() override;
    // True while a read is answered from LineBuffer rather than from the connection: the layers
    // that count network bytes (throttling, TLS) leave such reads alone.
    bool LineReadsFromBuffer() const;
    bool LineFilling() const { return FLineFilling; }
    // Bytes moved within the line buffer so far: at most what was received, however many lines.
    std::uint64_t LineBytesMoved() const { return FLineBytesMoved; }

private:
    bool DeliverLines(int searchFrom);
    void DeliverRawFromBuffer();
    std::string EditNewBytes(int& oldCount, int& newCount); // returns what to echo
    // The first buffered byte.
    char* LineHead();
    // Takes count bytes off the head of the buffered bytes (read, dropped or skipped).
    void ConsumeLineHead(int count);
    // Moves the buffered bytes to the front of the buffer, once per pass.
    void CompactLineBuffer();
    void EnsureLineCapacity(std::size_t bytes);
    void ClearLineBuffer(bool release);
    // Empties the buffer of an over-long line and skips the line's rest as it arrives.
    void DropLongLine();
    // Drops buffered bytes up to and including the terminator ending a dropped line; false when
    // none came yet (everything buffered was dropped).
    bool SkipDroppedLineRest();
    void EndLineDiscard();
    void WMTriggerDataAvailable();

    bool FLineSplit = false;
    std::vector<char> FLineBuffer; // its size is the capacity; the byte behind the data is 0
    int FLineStart = 0;            // where the buffered bytes begin in it
    int FLineBufferedBytes = 0;
    int FLineLength = 0;
    bool FLineReceived = false;
    bool FLineFoundInPass = false;
    bool FLineClearData = false;
    bool FLineFilling = false;    // the layer itself is reading from the connection
    bool FLineRescan = false;     // the next pass searches the whole buffer (after a mode change)
    bool FLineDiscarding = false; // the rest of a dropped over-long line is being skipped
    std::string FLineDiscardTail; // its last bytes, which may begin the terminator
    std::uint64_t FLineBytesMoved = 0;
};

// Waiting: WaitUntilReady pumps the thread's messages until a flag is set, SyncTimeout passes
// or the component is terminated. (sync_wsocket.cpp)
class TCustomSyncWSocket : public TCustomLineWSocket
{
public:
    std::uint32_t SyncTimeout = 0; // milliseconds; 0 waits without limit

    // 0 once done is set; kWaitTimeoutResult on time-out or termination.
    int WaitUntilReady(bool& done);
    int Synchronize(const std::function<void()>& procedure, bool& done);
};

// Connect and idle time-outs, checked every TimeoutSampling ms by a thread timer. The layer only
// reports (OnTimeout with kTimeoutReasonConnect or kTimeoutReasonIdle); closing is the
// handler's business. (timeout_wsocket.cpp)
class TCustomTimeoutWSocket : public TCustomSyncWSocket
{
public:
    ~TCustomTimeoutWSocket() override;

    std::uint32_t ConnectTimeout = 0; // milliseconds; 0 off
    std::uint32_t IdleTimeout = 0;    // milliseconds; 0 off
    std::uint32_t TimeoutSampling = 5000;
    bool TimeoutKeepThreadAlive = true;
    TTimeoutEvent OnTimeout;

    void Connect() override;
    void ThreadAttach() override;
    void ThreadDetach() override;

protected:
    void TriggerSessionConnected(std::uint16_t errCode) override;
    void TriggerSessionClosed(std::uint16_t errCode) override;
    void AdoptedConnected() override;
    void TimeoutStartSampling();
    void TimeoutStopSampling();
    void TimeoutHandleTimer();

private:
    TNetThreadTimer* FTimeoutTimer = nullptr; // owned by this control
    std::uint32_t FTimeoutConnectStartTick = 0;
    bool FTimeoutOldTimerEnabled = false;
};

// Bandwidth limit on both directions together: at most RateLimit bytes a second. A fresh
// connection may send or receive one SamplingInterval's worth (SampleMax) at once; once over, the
// socket is paused (no notifications at all) and the sampler resumes it as time pays the bytes
// back. The sampler runs several times per interval and credits the time that really passed, so
// a late timer neither lowers the rate nor lets a whole interval's worth through at once.
// (throttled_wsocket.cpp)
class TCustomThrottledWSocket : public TCustomTimeoutWSocket
{
public:
    ~TCustomThrottledWSocket() override;

    std::uint32_t RateLimit() const { return FRateLimit; }
    void SetRateLimit(std::uint32_t value); // bytes per second; 0 off
    std::uint32_t SamplingInterval() const { return FSamplingInterval; }
    void SetSamplingInterval(std::uint32_t value); // milliseconds, never below 500
    bool ThrottleKeepThreadAlive = true;

    bool ThrottleActive() const { return FThrottleActive; }
    bool ThrottlePaused() const { return FThrottlePaused; }
    std::int64_t SampleBytes() const { return FSampleBytes; }
    std::uint32_t SampleMax() const { return FSampleMax; }

    void ThreadAttach() override;
    void ThreadDetach() override;

protected:
    int SendChunk(const void* data, int len) override;
    int RecvRaw(void* buffer, int len, int flags) override;
    void TriggerSessionConnected(std::uint16_t errCode) override;
    void TriggerSessionClosed(std::uint16_t errCode) override;
    void AdoptedConnected() override;
    void ThrottleStart();
    void ThrottleStop();
    void ThrottleSample();

private:
    // Bytes a transfer of len may move now (0: none until the sampler resumes the socket).
    int ThrottleAllowed(int len) const;
    // The application's connection is up (past any proxy's negotiation).
    bool ThrottleConnected() const;
    void ThrottleCount(int count);

    std::uint32_t FRateLimit = 0;
    std::uint32_t FSamplingInterval = 1000;
    TNetThreadTimer* FThrottleTimer = nullptr; // owned by this control
    std::int64_t FSampleBytes = 0;             // bytes moved that time has not yet paid for
    std::uint32_t FSampleMax = 0;
    std::int64_t FThrottleAdvance = 0; // the first interval's allowance, repaid before any credit
    std::uint64_t FThrottleCredit = 0; // byte-milliseconds not yet a whole byte
    std::uint32_t FThrottleLastTick = 0;
    bool FThrottlePaused = false;
    bool FThrottleActive = false;
    bool FThrottleOldTimerEnabled = false;
};

// The published socket. The TLS layer derives from it in its own unit.
class TWSocket : public TCustomThrottledWSocket
{
public:
    TWSocket() = default;
    ~TWSocket() override;
};

} // namespace sv
