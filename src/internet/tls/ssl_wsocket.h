// TSslWSocket: TLS on the asynchronous socket.
//
// OpenSSL never touches the descriptor: ciphertext read from the socket goes into a memory BIO,
// the session turns it into plaintext kept here until the application's Receive, and what the
// session writes is sent through the socket's own send chain. Everything runs in the owning
// thread's socket events, like the plain socket.
#pragma once

#include "internet/socket/wsocket.h"
#include "internet/tls/ssl_context.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sv {

enum class TSslSessionState
{
    sstNone,
    sstStarting,
    sstHandshaking,
    sstFailed,
    sstEstablished,
    sstClosing,
    sstClosed
};

enum class TSslMode
{
    sslModeClient,
    sslModeServer
};

class TSslWSocket;
using TSslHandshakeDoneEvent =
    std::function<void(TSslWSocket* Sender, std::uint16_t ErrCode, TX509Base* PeerCert, bool& Disconnect)>;
// Called for every certificate of the peer's chain while it is verified; Ok starts as OpenSSL's
// verdict (1 good, 0 refused) and the handler may change it.
using TSslVerifyPeerEvent = std::function<void(TSslWSocket* Sender, int& Ok, TX509Base* Cert)>;
using TSslShutDownComplete = std::function<void(TSslWSocket* Sender, bool Bidirectional, int ErrCode)>;
// Client: a session to resume (FreeSession: drop the handler's reference once it is set).
using TSslCliGetSession =
    std::function<void(TSslWSocket* Sender, SSL_SESSION*& SslSession, bool& FreeSession)>;
// Client: a session the server handed out (a copy of the handler's own: IncRefCount keeps it, and
// the handler frees it with SSL_SESSION_free while OpenSSL is loaded; otherwise it is freed at once).
using TSslCliNewSession =
    std::function<void(TSslWSocket* Sender, SSL_SESSION* SslSession, bool WasReused, bool& IncRefCount)>;
// Server, sessions kept outside OpenSSL: a new session and its id. OpenSSL's reference goes to the
// handler when it sets AddToInternalCache (it then frees the session with SSL_SESSION_free);
// otherwise a handler that keeps the session takes a reference of its own (SSL_SESSION_up_ref).
using TSslSvrNewSession =
    std::function<void(TSslWSocket* Sender, SSL_SESSION* SslSession, const unsigned char* SessId, int IdLen,
                       bool& AddToInternalCache)>;
// Server: a client asks to resume the session with this id; the handler answers with it (or leaves
// SslSession null). IncRefCount (start: set) makes OpenSSL take a reference of its own; cleared, the
// handler hands one of its references over.
using TSslSvrGetSession = std::function<void(TSslWSocket* Sender, SSL_SESSION*& SslSession,
                                             const unsigned char* SessId, int IdLen, bool& IncRefCount)>;
// Server: the session-id context of this connection (at most 32 bytes are used; empty keeps the
// context's).
using TSslSetSessionIDContext = std::function<void(TSslWSocket* Sender, std::string& SessionIDContext)>;
// Client: the server asks for a certificate the context does not hold; Cert must carry its key.
using TSslCliCertRequest = std::function<void(TSslWSocket* Sender, TX509Base*& Cert)>;
// Server: the client named a host; another built context may be chosen, ErrCode 1 warns, 2 refuses.
using TSslServerNameSelect = std::function<void(TSslWSocket* Sender, TSslContext*& Ctx, int& ErrCode)>;
// Server: pick one of the client's protocols; ErrCode 0 with SelProto selects, 1 warns, 2 refuses,
// 3 (the start value) answers without ALPN.
using TSslAlpnChoose = std::function<void(TSslWSocket* Sender, const std::vector<std::string>& ProtoList,
                                          std::string& SelProto, int& ErrCode)>;

// What a client's hello offered (server side), recorded before anything is negotiated.
struct TSslClientHello
{
    int LegacyVersion = 0; // the version field of the hello (0x0303 for TLS 1.2 and 1.3 clients)
    std::string Random;
    std::string SessionId;
    std::vector<std::uint16_t> Ciphers;
    std::vector<int> Extensions;   // the extension types present, in the client's order
    std::string ServerName;        // the host name of the server-name extension
    std::vector<std::string> Alpn; // the protocols of the ALPN extension
    std::string AlpnText;          // the same, joined by commas
    std::vector<int> SupportedVersions;
    // The raw contents of the extensions worth keeping: server name, status request, supported
    // groups, point formats, signature algorithms, ALPN, pre-shared key, supported versions, PSK
    // modes, key share and renegotiation info.
    std::vector<std::pair<int, std::string>> ExtensionData;
};

// The text shown for a handshake that failed because the peer does not speak TLS (OpenSSL reason
// codes 155, 156, 252, 267); empty for other codes.
std::string SslReasonText(int reason);

class TSslWSocket : public TWSocket, public TSslContextUser
{
public:
    TSslWSocket() = default;
    ~TSslWSocket() override;

    TSslContext* SslContext = nullptr;
    bool SslEnable = false;
    TSslMode SslMode = TSslMode::sslModeClient;
    // Client: the name sent and checked against the certificate (empty: the certificate is checked
    // against Addr; an address is checked as one and not sent); server: the name asked for.
    std::string SslSniHost;
    std::vector<std::string> SslAcceptableHosts; // kept for the owner; the socket does not consult it

    TSslHandshakeDoneEvent OnSslHandshakeDone;
    TSslVerifyPeerEvent OnSslVerifyPeer;
    TSslShutDownComplete OnSslShutDownComplete;
    TSslCliGetSession OnSslCliGetSession;
    TSslCliNewSession OnSslCliNewSession;
    TSslCliCertRequest OnSslCliCertRequest;
    TSslServerNameSelect OnServerNameSelect;
    TSslAlpnChoose OnAlpnChoose;
    TSslSvrNewSession OnSslSvrNewSession;
    TSslSvrGetSession OnSslSvrGetSession;
    TSslSetSessionIDContext OnSslSetSessionIDContext;
    // Server: the hello of the client of the current session.
    const TSslClientHello& SslClientHello() const { return FClientHello; }

    TSslSessionState SslSessionState() const { return FSslState; }
    const std::string& SslHandshakeText() const { return FHandshakeText; }
    const std::string& SslVersion() const { return FSslVersion; }
    const std::string& SslCipher() const { return FSslCipher; }
    long SslVerifyResult() const { return FVerifyResult; }
    int SslVersionNumber() const { return FSslVersionNumber; }
    int SslCipherBits() const { return FCipherBits; }
    const std::string& SslEncryption() const { return FEncryption; }
    const std::string& SslKeyExchange() const { return FKeyExchange; }
    const std::string& SslKeyAuth() const { return FKeyAuth; }
    const std::string& SslMessAuth() const { return FMessAuth; }
    TX509Base* PeerCert() const { return FPeerCert.get(); }
    // The protocol agreed through ALPN (empty: none).
    const std::string& SslAlpnProto() const { return FAlpnProto; }
    // The ALPN list that went out (client) or came in (server).
    const std::vector<std::string>& SslAlpnOffered() const { return FAlpnOffered; }
    bool SslSessionReused() const { return FSessionReused; }
    unsigned long LastOpenSslCode() const { return FLastOpenSslCode; }
    // Client: the stapled OCSP response's status (OCSP_RESPONSE_STATUS_*, -1 = none) and the
    // peer certificate's status in it (V_OCSP_CERTSTATUS_*, -1 = not known).
    int SslOcspStatus() const { return FOcspStatus; }
    int SslOcspCertStatus() const { return FOcspCertStatus; }
    const std::string& SslOcspResponse() const { return FOcspResponse; }
    // Server: the DER OCSP response stapled for clients that ask (empty: none).
    std::string SslOcspStapleResponse;
    // The certificates met while the peer's chain was verified, with their results.
    TX509List& VerifiedCerts() { return FVerifiedCerts; }

    void BeginClientHandshake();
    // Serves TLS on an accepted connection; Dup starts it by itself in server mode.
    void BeginServerHandshake();
    void Dup(int newHSocket) override;
    // The context this socket used is being destroyed: forget it.
    void SslContextFreed(TSslContext* context) override;
    void ResetSSL();

    int Receive(void* buffer, int bufferSize) override;
    int Send(const void* data, int len) override;
    int SendStr(const std::string& s) override { return Send(s.data(), static_cast<int>(s.size())); }
    int PendingCount() override;
    // With a session: a one-way TLS shutdown. close_notify goes out; once it has left,
    // OnSslShutDownComplete(false, ...) fires, the connection is shut with how and closed.
    void ShutDown(int how) override;
    // Asks for the TLS shutdown once the current event is handled (nothing when one has started).
    // A bidirectional one also waits for the peer's close_notify, then turns TLS off and leaves the
    // connection open: OnSslShutDownComplete(true, 0). The wait ends with an error (10053) when the
    // peer ends the connection without answering, or when the socket is closed meanwhile.
    void PostShutDownRequest(int how, bool bidirectional);
    // 0 no shutdown, 1 started, 2 complete.
    int SslShutDownProgress() const { return FShutdownProgress; }
    // A live session says close_notify before the connection ends (one-way shutdown, not waited
    // for: the socket may be reused at once).
    void Close() override;

    void WndProc(TNetMessage& msg) override;
    int MsgHandlersCount() override;
    void AllocateMsgHandlers() override;
    void FreeMsgHandlers() override;

protected:
    void TriggerSessionConnected(std::uint16_t errCode) override;
    void HandleReadEvent(std::uint16_t err) override;
    void HandleCloseEvent(std::uint16_t err) override;
    // The handshake's own records are no data of the application's: their sending is told only
    // once the session is up (else a handler feeding from it would queue without bound).
    void TriggerDataSent(std::uint16_t errCode) override;

private:
    bool Active() const { return SslEnable && FSsl != nullptr; }
    void PumpCiphertextIn();
    void PostReadEvent();
    void Advance();
    void FlushCiphertextOut();
    void FireHandshakeDone(std::uint16_t errCode);
    void DeliverPlaintext();
    void PostCloseEvent();
    void StartTlsShutdown(int how);
    // True once the shutdown has come to its end (and that end has been told).
    bool CheckShutdownDone(int how);
    void FireShutDownComplete(bool bidirectional, int errCode);
    void StartSession(bool server);
    // Client: the server name sent and the name or address the peer's certificate must carry.
    void SetUpHostCheck();
    void AttachToContext(TSslContext* context);
    static int VerifyCallback(int preverifyOk, X509_STORE_CTX* store);
    static int ServerNameCallback(SSL* ssl, int* alert, void* arg);
    static int AlpnSelectCallback(SSL* ssl, const unsigned char** out, unsigned char* outLen,
                                  const unsigned char* in, unsigned inLen, void* arg);
    static int ClientCertCallback(SSL* ssl, X509** cert, EVP_PKEY** key);
    static int NewSessionCallback(SSL* ssl, SSL_SESSION* session);
    static SSL_SESSION* GetSessionCallback(SSL* ssl, const unsigned char* id, int idLen, int* copy);
    static int ClientHelloCallback(SSL* ssl, int* alert, void* arg);
    // Raises through the context when OpenSSL refuses one.
    static void InstallContextCallbacks(TSslContext* context);
    static int OcspStatusCallback(SSL* ssl, void* arg);
    int CheckOcspResponse(SSL* ssl);

    SSL* FSsl = nullptr;
    BIO* FNetIn = nullptr;  // ciphertext from the peer, read by the session
    BIO* FNetOut = nullptr; // ciphertext written by the session, to send
    TSslSessionState FSslState = TSslSessionState::sstNone;
    std::string FPlain; // decrypted; the application has read it up to FPlainPos
    std::size_t FPlainPos = 0;
    std::size_t PlainUnread() const { return FPlain.size() - FPlainPos; }
    std::string FPending; // plaintext sent before the handshake finished
    std::string FHandshakeText;
    std::string FSslVersion = "Unknown";
    std::string FSslCipher = "Unknown";
    long FVerifyResult = -1;
    bool FHandshakeFired = false;
    bool FPeerClosed = false;
    // Why the established session ended without the peer's close_notify (a Winsock number;
    // 0 while it has not): the close reports it.
    int FSessionBroken = 0;
    bool FSslLoaded = false;
    std::unique_ptr<TX509Base> FPeerCert;
    TX509List FVerifiedCerts;
    int FSslVersionNumber = 0;
    int FCipherBits = 0;
    std::string FEncryption, FKeyExchange, FKeyAuth, FMessAuth;
    int FShutdownProgress = 0;
    int FShutdownHow = 1;        // the connection's own shutdown after a one-way TLS shutdown
    bool FBidirectional = false; // the shutdown waits for the peer's close_notify too
    int FNetError = 0;           // why the connection failed under the shutdown (Winsock number)
    std::uint32_t FMsgShutDownRequest = 0;
    std::uint64_t FSessionSerial = 0; // counts the sessions started on this socket
    TSslContext* FAttachedContext = nullptr;
    std::string FAlpnProto;
    std::string FAlpnChosen; // outlives the select callback, as OpenSSL requires
    std::vector<std::string> FAlpnOffered;
    bool FSessionReused = false;
    bool FDataSentOwed = false;
    int FOcspStatus = -1;
    int FOcspCertStatus = -1;
    std::string FOcspResponse;
    unsigned long FLastOpenSslCode = 0;
    TSslClientHello FClientHello;
};

} // namespace sv
