// TLS in memory between the socket's events and the application.
#include "internet/tls/ssl_wsocket.h"

#include "components/core/string_conversions.h"

#include "internet/utils/net_idn.h"
#include "internet/utils/net_utils.h"

#include <algorithm>
#include <cstring>

namespace sv {

namespace {
// Ciphertext moves in chunks of at most this many bytes.
constexpr int kTlsChunk = 32767;
// The largest plaintext of one TLS record.
constexpr int kTlsRecord = 16384;
// Chunks read per read event; more waits for the next event so other sockets get their turn.
constexpr int kChunksPerEvent = 8;
// Plaintext the application has not read yet stops further reads from the socket above this.
constexpr std::size_t kMaxUnreadPlain = 1024 * 1024;

// The value after "Key=" in a cipher description, up to the next blank.
std::string descriptionValue(const std::string& description, const std::string& key)
{
    // The first occurrence of key marks where the value starts, and a missing key gives an empty
    // string. Example: in "Kx=ECDH Au=RSA Enc=AESGCM(256)" with key "Au=", the value starts right
    // after the key and ends at the blank, giving "RSA".
    const auto at = description.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    auto end = description.find_first_of(" \n", start);
    if (end == std::string::npos) end = description.size();
    // The value is cut at 99 characters. With no blank or newline after it, the value runs to the
    // end of the text.
    return description.substr(start, std::min<std::size_t>(end - start, 99));
}
// The address a host text names, as the certificate's IP entries are matched against it (no
// brackets, no zone); empty when the text is a host name.
std::string certificateIpText(std::string_view host)
{
    // Brackets are removed only when both are present and something lies between them: "[::1]"
    // becomes "::1", while "[]" stays as it is.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // Everything from the first '%' on is dropped, so "fe80::1%eth0" gives "fe80::1". With no '%',
    // find gives npos and substr keeps the whole text.
    host = host.substr(0, host.find('%'));
    // IsIPLiteral alone decides the result; the family it reports is not used here.
    TSocketFamily family;
    return IsIPLiteral(host, family) ? std::string(host) : std::string();
}
} // namespace

// OpenSSL calls this once per certificate of the chain as it is checked. The session is found
// through the store's ex-data, and the socket through slot 0 of the session's ex-data, which
// StartSession sets.
int TSslWSocket::VerifyCallback(int preverifyOk, X509_STORE_CTX* store)
{
    TNetSslFunctions& f = NetSsl();
    SSL* ssl = static_cast<SSL*>(f.X509_STORE_CTX_get_ex_data(store, f.SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<TSslWSocket*>(f.SSL_get_ex_data(ssl, 0)) : nullptr;
    // With no socket attached, OpenSSL's own verdict stands unchanged.
    if (!self) return preverifyOk;
    X509* cert = f.X509_STORE_CTX_get_current_cert(store);
    const int error = f.X509_STORE_CTX_get_error(store);
    // A certificate already seen in this session gets only its latest error updated. A new one is
    // recorded with both its first and latest error, so FirstVerifyResult keeps the error from its
    // first check.
    TX509Base* obj = self->FVerifiedCerts.FindByCert(cert);
    if (obj) {
        obj->VerifyResult = error;
    } else if (cert) {
        obj = self->FVerifiedCerts.AddCert(cert);
        obj->VerifyResult = error;
        obj->FirstVerifyResult = error;
    }
    if (obj) obj->VerifyDepth = f.X509_STORE_CTX_get_error_depth(store);
    // Every call overwrites LastVerifyResult, so it holds the error of the most recently checked
    // certificate.
    self->FVerifiedCerts.LastVerifyResult = error;
    int ok = preverifyOk;
    // The handler may change ok to accept or refuse. Without a handler, or with no certificate
    // object, OpenSSL's preverify result is returned.
    if (self->OnSslVerifyPeer && obj) {
        try {
            self->OnSslVerifyPeer(self, ok, obj);
        } catch (const std::exception& e) {
            // An exception must not unwind through OpenSSL: it counts as a refusal.
            ok = 0;
            self->HandleBgException(e, "TCustomSslWSocket.VerifyCallback");
        }
    }
    // Any nonzero ok becomes 1, since OpenSSL takes the verify callback's answer as 1 or 0.
    return ok ? 1 : 0;
}

// Maps a few reason codes to readable text. Any other code gives an empty string, which
// FireHandshakeDone takes as having no plain explanation.
std::string SslReasonText(int reason)
{
    switch (reason) {
    case 155:
        return "Error, HTTPS proxy request, no SSL handshake";
    case 156:
        return "Error, HTTP request, no SSL handshake";
    case 252:
        return "Error, unknown SSL protocol";
    case 267:
        return "Error, wrong SSL version";
    default:
        return {};
    }
}

// The callbacks are set on the context, not on the session. A context that ServerNameCallback
// switches in must therefore get them again before the session uses it.
void TSslWSocket::InstallContextCallbacks(TSslContext* context)
{
    // The same functions for every socket: each finds its socket through the session's ex-data.
    TNetSslFunctions& f = NetSsl();
    SSL_CTX* ctx = context->Handle();
    NetSslCtxSetServerNameCallback(ctx, &TSslWSocket::ServerNameCallback);
    f.SSL_CTX_set_alpn_select_cb(ctx, &TSslWSocket::AlpnSelectCallback, nullptr);
    f.SSL_CTX_set_client_cert_cb(ctx, &TSslWSocket::ClientCertCallback);
    f.SSL_CTX_sess_set_new_cb(ctx, &TSslWSocket::NewSessionCallback);
    f.SSL_CTX_sess_set_get_cb(ctx, &TSslWSocket::GetSessionCallback);
    f.SSL_CTX_set_client_hello_cb(ctx, &TSslWSocket::ClientHelloCallback, nullptr);
    if (NetSslCtxSetStatusCallback(ctx, &TSslWSocket::OcspStatusCallback) != 1)
        context->RaiseSslError("SSL_CTX_set_tlsext_status_cb failed");
}

// OpenSSL calls this on both sides. A server staples its configured response, and a client checks
// the staple it received.
int TSslWSocket::OcspStatusCallback(SSL* ssl, void*)
{
    auto* self = static_cast<TSslWSocket*>(NetSsl().SSL_get_ex_data(ssl, 0));
    if (!self) return SSL_TLSEXT_ERR_NOACK;
    if (self->SslMode == TSslMode::sslModeServer) {
        // Having no configured response means no staple is sent, and the handshake goes on.
        if (self->SslOcspStapleResponse.empty()) return SSL_TLSEXT_ERR_NOACK;
        // A staple that cannot be set aborts the handshake with a fatal alert.
        return NetSslSetOcspResponse(ssl, self->SslOcspStapleResponse) == 1 ? SSL_TLSEXT_ERR_OK
                                                                            : SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    // On the client side, CheckOcspResponse returns 1 to let the handshake continue and 0 to fail
    // it.
    return self->CheckOcspResponse(ssl);
}

// Returns 1 when the handshake may go on and 0 when it must fail. FOcspStatus and FOcspCertStatus
// stay -1 until a parsed response, and then a matching certificate status, are found.
// FOcspResponse keeps the raw bytes only while they form a successful response.
int TSslWSocket::CheckOcspResponse(SSL* ssl)
{
    TNetSslFunctions& f = NetSsl();
    FOcspResponse = NetSslGetOcspResponse(ssl);
    FOcspStatus = FOcspCertStatus = -1;
    if (FOcspResponse.empty()) return 1; // no staple: nothing to hold against the server
    // d2i advances the pointer it is given, so a separate pointer is used and FOcspResponse keeps
    // its data intact.
    const auto* p = reinterpret_cast<const unsigned char*>(FOcspResponse.data());
    OCSP_RESPONSE* response = f.d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(FOcspResponse.size()));
    // Bytes that do not parse as an OCSP response fail the handshake.
    if (!response) {
        f.ERR_clear_error();
        return 0;
    }
    FOcspStatus = f.OCSP_response_status(response);
    if (FOcspStatus != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        f.OCSP_RESPONSE_free(response);
        FOcspResponse.clear();
        return 1; // the responder had no answer: as good as no staple
    }
    int ok = 0;
    OCSP_BASICRESP* basic = f.OCSP_response_get1_basic(response);
    STACK_OF(X509)* chain = f.SSL_get0_verified_chain(ssl);
    // The verified chain is used when OpenSSL built one. Otherwise the chain is taken as the peer
    // sent it.
    if (!chain) chain = f.SSL_get_peer_cert_chain(ssl);
    X509_STORE* store = SslContext ? f.SSL_CTX_get_cert_store(SslContext->Handle()) : nullptr;
    // Building the certificate id needs both the leaf and its issuer, hence at least two chain
    // entries. A chain holding only the leaf, a missing store, or a signature that does not verify
    // leaves ok at 0, which fails the handshake.
    if (basic && chain && store && f.OPENSSL_sk_num(reinterpret_cast<OPENSSL_STACK*>(chain)) >= 2 &&
        f.OCSP_basic_verify(basic, chain, store, 0) == 1) {
        auto* leaf = static_cast<X509*>(f.OPENSSL_sk_value(reinterpret_cast<OPENSSL_STACK*>(chain), 0));
        auto* issuer = static_cast<X509*>(f.OPENSSL_sk_value(reinterpret_cast<OPENSSL_STACK*>(chain), 1));
        OCSP_CERTID* id = f.OCSP_cert_to_id(nullptr, leaf, issuer);
        int status = -1, reason = -1;
        ASN1_GENERALIZEDTIME *thisUpdate = nullptr, *nextUpdate = nullptr;
        // The response must hold a status for this leaf, and its times must be current. Up to 300
        // seconds of clock skew are allowed, and -1 sets no limit on the response's age.
        if (id &&
            f.OCSP_resp_find_status(basic, id, &status, &reason, nullptr, &thisUpdate, &nextUpdate) == 1 &&
            f.OCSP_check_validity(thisUpdate, nextUpdate, 300, -1) == 1) {
            FOcspCertStatus = status;
            // Only a revoked status fails the handshake; a good or unknown status lets it go on.
            ok = status == V_OCSP_CERTSTATUS_REVOKED ? 0 : 1;
        }
        if (id) f.OCSP_CERTID_free(id);
    }
    if (basic) f.OCSP_BASICRESP_free(basic);
    f.OCSP_RESPONSE_free(response);
    // On failure the OCSP errors queued by these calls are dropped.
    if (!ok) f.ERR_clear_error();
    return ok;
}

// Runs on the server side only. It records the host the client asked for in SslSniHost and lets
// OnServerNameSelect switch the session to another context. The handler answers through errCode: 0
// accepts, 1 sends a warning alert and 2 a fatal one. Any other value is treated like acceptance.
int TSslWSocket::ServerNameCallback(SSL* ssl, int* alert, void*)
{
    TNetSslFunctions& f = NetSsl();
    auto* self = static_cast<TSslWSocket*>(f.SSL_get_ex_data(ssl, 0));
    if (!self || self->SslMode != TSslMode::sslModeServer) return SSL_TLSEXT_ERR_OK;
    const char* name = f.SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    if (!name) return SSL_TLSEXT_ERR_OK;
    self->SslSniHost = name;
    if (!self->OnServerNameSelect) return SSL_TLSEXT_ERR_OK;
    TSslContext* ctx = self->SslContext;
    int errCode = 0;
    try {
        self->OnServerNameSelect(self, ctx, errCode);
        // A switch happens only when the handler accepted and named a different context. The new
        // context is built if needed, must hold a matching key, and gets the shared callbacks
        // before the session moves to it.
        if (errCode == 0 && ctx && ctx != self->SslContext) {
            if (!ctx->IsBuilt()) ctx->SetUpContext();
            if (!ctx->HasMatchingKey())
                throw ESslContextException("A TLS server needs a certificate and its matching private key");
            InstallContextCallbacks(ctx);
            if (!f.SSL_set_SSL_CTX(ssl, ctx->Handle())) throw ESslContextException("SSL_set_SSL_CTX failed");
            self->SslContext = ctx;
            // The socket registers with the new context and leaves the old one, so SslContextFreed
            // reaches it for the context it now uses.
            self->AttachToContext(ctx);
        }
    } catch (const std::exception& e) {
        // Any failure while switching counts as a fatal refusal of the name.
        errCode = 2;
        self->HandleBgException(e, "TCustomSslWSocket.ServerNameCallback");
    }
    if (errCode == 1 || errCode == 2) {
        *alert = SSL_AD_UNRECOGNIZED_NAME;
        return errCode == 1 ? SSL_TLSEXT_ERR_ALERT_WARNING : SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    return SSL_TLSEXT_ERR_OK;
}

// Runs on the server side. It decodes the client's protocol list into FAlpnOffered and picks one
// protocol. errCode starts at 3, which ends in no ALPN answer unless the handler or the fallback
// below sets it to 0.
int TSslWSocket::AlpnSelectCallback(SSL* ssl, const unsigned char** out, unsigned char* outLen,
                                    const unsigned char* in, unsigned inLen, void*)
{
    auto* self = static_cast<TSslWSocket*>(NetSsl().SSL_get_ex_data(ssl, 0));
    if (!self || self->SslMode != TSslMode::sslModeServer) return SSL_TLSEXT_ERR_NOACK;
    self->FAlpnOffered.clear();
    NetAlpnWireToList(in, inLen, self->FAlpnOffered);
    // An empty or undecodable list gets no ALPN answer.
    if (self->FAlpnOffered.empty()) return SSL_TLSEXT_ERR_NOACK;
    std::string chosen;
    int errCode = 3;
    if (self->OnAlpnChoose) {
        try {
            self->OnAlpnChoose(self, self->FAlpnOffered, chosen, errCode);
        } catch (const std::exception& e) {
            errCode = 2;
            self->HandleBgException(e, "TCustomSslWSocket.AlpnSelectCallback");
        }
    } else if (self->SslContext) {
        // Without a handler the server's own order decides among the protocols both sides know.
        for (const std::string& mine : self->SslContext->SslAlpnProtocols())
            if (std::find(self->FAlpnOffered.begin(), self->FAlpnOffered.end(), mine) !=
                self->FAlpnOffered.end()) {
                chosen = mine;
                errCode = 0;
                break;
            }
    }
    // A protocol name must fit the one-byte length of the wire format, so names of 256 bytes or
    // more are refused. The chosen name is kept in FAlpnChosen, so *out points at storage that
    // outlives this call.
    if (errCode == 0 && !chosen.empty() && chosen.size() < 256) {
        self->FAlpnChosen = chosen;
        *out = reinterpret_cast<const unsigned char*>(self->FAlpnChosen.data());
        *outLen = static_cast<unsigned char>(self->FAlpnChosen.size());
        return SSL_TLSEXT_ERR_OK;
    }
    // errCode 0 with an empty or overlong name gets no answer, as does any value other than 0, 1
    // or 2.
    if (errCode == 1) return SSL_TLSEXT_ERR_ALERT_WARNING;
    if (errCode == 2) return SSL_TLSEXT_ERR_ALERT_FATAL;
    return SSL_TLSEXT_ERR_NOACK;
}

// Runs on the client side when the server asks for a certificate, which OnSslCliCertRequest
// supplies. Returning 0 sends no certificate. Returning 1 hands OpenSSL a certificate and a key
// reference.
int TSslWSocket::ClientCertCallback(SSL* ssl, X509** cert, EVP_PKEY** key)
{
    TNetSslFunctions& f = NetSsl();
    auto* self = static_cast<TSslWSocket*>(f.SSL_get_ex_data(ssl, 0));
    if (!self || !self->OnSslCliCertRequest) return 0;
    TX509Base* given = nullptr;
    try {
        self->OnSslCliCertRequest(self, given);
    } catch (const std::exception& e) {
        self->HandleBgException(e, "TCustomSslWSocket.ClientCertCallback");
        return 0;
    }
    // Only a certificate with its key can answer; the key is handed over, never shown anywhere.
    if (!given || !given->HasCert() || !given->HasKey()) return 0;
    // A duplicate of the certificate and an extra reference on the key are handed over, so the
    // given object keeps its own.
    X509* copy = f.X509_dup(given->X509Handle());
    if (!copy) return 0;
    // If the key reference cannot be taken, the duplicate is freed before returning 0.
    if (f.EVP_PKEY_up_ref(given->PrivateKey()) != 1) {
        f.X509_free(copy);
        return 0;
    }
    *cert = copy;
    *key = given->PrivateKey();
    return 1;
}

// Called when a new session is ready for caching. On a server, OnSslSvrNewSession decides through
// keep whether it takes over OpenSSL's reference (return 1). On a client, the handler gets a
// duplicate and the return is always 0, so OpenSSL's reference stays with OpenSSL.
int TSslWSocket::NewSessionCallback(SSL* ssl, SSL_SESSION* session)
{
    TNetSslFunctions& f = NetSsl();
    auto* self = static_cast<TSslWSocket*>(f.SSL_get_ex_data(ssl, 0));
    if (self && self->SslMode == TSslMode::sslModeServer) {
        // Without a server handler, returning 0 leaves the session with OpenSSL alone.
        if (!self->OnSslSvrNewSession) return 0;
        unsigned idLen = 0;
        const unsigned char* id = f.SSL_SESSION_get_id(session, &idLen);
        bool keep = false;
        try {
            self->OnSslSvrNewSession(self, session, id, static_cast<int>(idLen), keep);
        } catch (const std::exception& e) {
            keep = false;
            self->HandleBgException(e, "TCustomSslWSocket.NewSessionCallback");
        }
        // Returning 1 tells OpenSSL the handler now holds a reference to the session.
        return keep ? 1 : 0;
    }
    if (!self || self->SslMode != TSslMode::sslModeClient || !self->OnSslCliNewSession) return 0;
    // The handler gets a copy of its own: the context's cache marks the sessions it holds as spent
    // when it is flushed (the context freed), and a kept session must outlive its context.
    SSL_SESSION* copy = f.SSL_SESSION_dup(session);
    if (!copy) return 0;
    bool incRefCount = false;
    try {
        // The flag passed to the handler tells whether this connection resumed an earlier session.
        self->OnSslCliNewSession(self, copy, f.SSL_session_reused(ssl) == 1, incRefCount);
    } catch (const std::exception& e) {
        incRefCount = false;
        self->HandleBgException(e, "TCustomSslWSocket.NewSessionCallback");
    }
    // incRefCount true means the handler keeps the duplicate and frees it itself. Otherwise the
    // duplicate is freed here.
    if (!incRefCount) f.SSL_SESSION_free(copy);
    return 0;
}

// Runs on the server side when a client tries to resume by session id; returning nullptr means no
// session was found. *copy goes in with OpenSSL's value and comes back with the handler's answer:
// nonzero asks OpenSSL to take a reference of its own.
SSL_SESSION* TSslWSocket::GetSessionCallback(SSL* ssl, const unsigned char* id, int idLen, int* copy)
{
    auto* self = static_cast<TSslWSocket*>(NetSsl().SSL_get_ex_data(ssl, 0));
    if (!self || self->SslMode != TSslMode::sslModeServer || !self->OnSslSvrGetSession) return nullptr;
    SSL_SESSION* session = nullptr;
    bool incRefCount = *copy != 0;
    try {
        self->OnSslSvrGetSession(self, session, id, idLen, incRefCount);
    } catch (const std::exception& e) {
        // A session handed over half-way is the handler's still: answer as if none was found.
        self->HandleBgException(e, "TCustomSslWSocket.GetSessionCallback");
        return nullptr;
    }
    *copy = incRefCount ? 1 : 0;
    return session;
}

namespace {
// Reads a big-endian 16-bit value from two bytes: 0x01, 0x02 gives 258.
std::uint16_t be16(const unsigned char* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// The host name of a server-name extension (the first entry of type host name).
std::string helloServerName(const unsigned char* p, std::size_t len)
{
    // The list length is capped at what the buffer holds, so a length field larger than the data
    // cannot lead the loop past it.
    if (len < 2) return {};
    std::size_t listLen = std::min<std::size_t>(be16(p), len - 2);
    p += 2;
    // Each entry is one type byte, two length bytes, then the name. An entry whose stated length
    // exceeds what remains ends the search with an empty result. Example: bytes 00 06 00 00 03 'a'
    // '.' 'b' give a list of 6, type 0 and name length 3, and return "a.b".
    while (listLen >= 3) {
        const int type = p[0];
        const std::size_t nameLen = be16(p + 1);
        if (nameLen > listLen - 3) break;
        if (type == 0) return std::string(reinterpret_cast<const char*>(p + 3), nameLen);
        p += 3 + nameLen;
        listLen -= 3 + nameLen;
    }
    return {};
}
} // namespace

// Runs on the server side at the start of the handshake. It refuses SSLv2-format hellos and copies
// the hello's fields into FClientHello, which is reset on every call. Otherwise it always lets the
// handshake continue; the copy is only there to be inspected.
int TSslWSocket::ClientHelloCallback(SSL* ssl, int* alert, void*)
{
    TNetSslFunctions& f = NetSsl();
    auto* self = static_cast<TSslWSocket*>(f.SSL_get_ex_data(ssl, 0));
    if (!self || self->SslMode != TSslMode::sslModeServer) return SSL_CLIENT_HELLO_SUCCESS;
    if (f.SSL_client_hello_isv2(ssl)) {
        *alert = SSL_AD_PROTOCOL_VERSION;
        return SSL_CLIENT_HELLO_ERROR;
    }
    TSslClientHello& hello = self->FClientHello;
    hello = TSslClientHello();
    hello.LegacyVersion = static_cast<int>(f.SSL_client_hello_get0_legacy_version(ssl));
    const unsigned char* data = nullptr;
    std::size_t n = f.SSL_client_hello_get0_random(ssl, &data);
    // A null data pointer stores an empty string instead of reading n bytes.
    hello.Random.assign(reinterpret_cast<const char*>(data), data ? n : 0);
    n = f.SSL_client_hello_get0_session_id(ssl, &data);
    hello.SessionId.assign(reinterpret_cast<const char*>(data), data ? n : 0);
    n = f.SSL_client_hello_get0_ciphers(ssl, &data);
    // Cipher suites take two bytes each, and a trailing odd byte is ignored. Example: n = 5 reads
    // two suites, at offsets 0 and 2.
    for (std::size_t i = 0; data && i + 1 < n; i += 2)
        hello.Ciphers.push_back(be16(data + i));
    int* types = nullptr;
    std::size_t count = 0;
    // OpenSSL allocates the list of extension types; it is freed here after copying.
    if (f.SSL_client_hello_get1_extensions_present(ssl, &types, &count) == 1 && types) {
        hello.Extensions.assign(types, types + count);
        NetOpenSslFree(types);
    }
    // Raw data is kept only for these extension types, and types 0, 16 and 43 are also decoded
    // below.
    static constexpr int kKept[] = {0, 5, 10, 11, 13, 16, 41, 43, 45, 51, 65281};
    for (const int type : kKept) {
        if (f.SSL_client_hello_get0_ext(ssl, static_cast<unsigned>(type), &data, &n) != 1 || !data) continue;
        hello.ExtensionData.emplace_back(type, std::string(reinterpret_cast<const char*>(data), n));
        if (type == 0) hello.ServerName = helloServerName(data, n);
        // Type 16 data starts with a two-byte list length, capped at the data present, and the
        // list is decoded into Alpn.
        if (type == 16 && n >= 2)
            NetAlpnWireToList(data + 2, static_cast<unsigned>(std::min<std::size_t>(be16(data), n - 2)),
                              hello.Alpn);
        // Type 43 data starts with a one-byte list length followed by two-byte versions, and the
        // loop stays inside both that length and the data. Example: data[0] = 4 and n = 5 read
        // versions at offsets 1 and 3.
        if (type == 43 && n >= 1)
            for (std::size_t i = 1; i + 1 < n && i + 1 <= data[0]; i += 2)
                hello.SupportedVersions.push_back(be16(data + i));
    }
    // AlpnText joins the protocol names with commas, so the names "a" and "b" give "a,b".
    for (const std::string& proto : hello.Alpn)
        hello.AlpnText += (hello.AlpnText.empty() ? "" : ",") + proto;
    return SSL_CLIENT_HELLO_SUCCESS;
}

// Detaches from the context first, so the context drops its reference to this socket, and then
// frees the session. The library load that StartSession took is released once.
TSslWSocket::~TSslWSocket()
{
    AttachToContext(nullptr);
    ResetSSL();
    if (FSslLoaded) NetUnloadSsl();
    // This layer's id goes back here: the window is released further down, where only the
    // plain socket's ids are known.
    if (FWndHandler) FWndHandler->UnregisterMessage(FMsgShutDownRequest);
}

// Frees the session if there is one, and in every case returns all per-session fields to their
// initial values.
void TSslWSocket::ResetSSL()
{
    if (FSsl) {
        // Setting SSL_SENT_SHUTDOWN keeps OpenSSL from removing the session from the context's
        // cache as a bad one when it is freed. Nothing is sent by this call.
        NetSsl().SSL_set_shutdown(FSsl, SSL_SENT_SHUTDOWN);
        NetSsl().SSL_free(FSsl); // frees both memory BIOs it owns
    }
    FSsl = nullptr;
    // The session owned the BIOs, so only the pointers are dropped here.
    FNetIn = FNetOut = nullptr;
    FPlain.clear();
    FPlainPos = 0;
    FPending.clear();
    FSslState = TSslSessionState::sstNone;
    FSslVersion = FSslCipher = "Unknown";
    FSslVersionNumber = FCipherBits = 0;
    FEncryption.clear();
    FKeyExchange.clear();
    FKeyAuth.clear();
    FMessAuth.clear();
}

// A new connection's handler may call Send before the handshake exists. Send queues those bytes in
// FPending, and they go out once the handshake ends.
void TSslWSocket::TriggerSessionConnected(std::uint16_t errCode)
{
    // A new connection starts a new session: what the last one left must not answer for it (data
    // sent from the handler below would otherwise go to the old, closed session).
    if (FSsl) ResetSSL();
    FHandshakeFired = false;
    TWSocket::TriggerSessionConnected(errCode);
    // Connected to a proxy that is still negotiating: TLS starts once the path is open, when the
    // proxy layer reports the session again.
    if (!SslEnable || errCode != 0 || FSsl || ProxyNegotiating()) return;
    // A handshake that cannot start turns TLS off for this socket and aborts the connection.
    try {
        BeginClientHandshake();
    } catch (const std::exception& e) {
        SslEnable = false;
        ResetSSL();
        FSslState = TSslSessionState::sstFailed;
        CloseSocket(true, WSAECONNABORTED);
        HandleBgException(e, "TCustomSslWSocket.TriggerSessionConnected");
    }
}

void TSslWSocket::BeginClientHandshake()
{
    StartSession(false);
}

void TSslWSocket::BeginServerHandshake()
{
    StartSession(true);
}

// Gives an accepted connection's handle to this socket. For a TLS server socket that is already
// connected, the handshake starts at once.
void TSslWSocket::Dup(int newHSocket)
{
    TWSocket::Dup(newHSocket);
    if (!SslEnable || SslMode != TSslMode::sslModeServer || FState != TSocketState::wsConnected) return;
    try {
        BeginServerHandshake();
    } catch (const std::exception& e) {
        SslEnable = false;
        FSslState = TSslSessionState::sstFailed;
        CloseSocket(true, WSAECONNABORTED);
        HandleBgException(e, "TCustomSslWSocket.Dup");
    }
}

// Keeps a single registration: the old context forgets this socket before the new one learns of
// it. Passing nullptr only detaches.
void TSslWSocket::AttachToContext(TSslContext* context)
{
    if (context == FAttachedContext) return;
    if (FAttachedContext) FAttachedContext->DetachSocket(this);
    FAttachedContext = context;
    if (context) context->AttachSocket(this);
}

// Called by a context that is being freed. The socket drops its pointers to that context and keeps
// any others.
void TSslWSocket::SslContextFreed(TSslContext* context)
{
    if (SslContext == context) SslContext = nullptr;
    if (FAttachedContext == context) FAttachedContext = nullptr;
}

// Builds a fresh session with two memory BIOs: FNetIn takes ciphertext read from the socket, and
// FNetOut holds ciphertext to send. OpenSSL therefore reads and writes only memory. Any failure
// frees what was built, reports a failed handshake once and rethrows the exception.
void TSslWSocket::StartSession(bool server)
{
    if (!SslEnable) return;
    // Cleared so this session's handshake result is reported even if an earlier session's result
    // already was.
    FHandshakeFired = false;
    try {
        if (!SslContext) throw ESslContextException("SSL requires a context object");
        if (FSsl) ResetSSL();
        FSslState = TSslSessionState::sstStarting;
        if (!FSslLoaded) {
            NetLoadSsl();
            FSslLoaded = true;
        }
        AttachToContext(SslContext);
        if (!SslContext->IsBuilt()) SslContext->SetUpContext();
        // A server without the key of its certificate would hand out a certificate it cannot prove.
        if (server && !SslContext->HasMatchingKey())
            throw ESslContextException("A TLS server needs a certificate and its matching private key");
        TNetSslFunctions& f = NetSsl();
        InstallContextCallbacks(SslContext);
        FAlpnProto.clear();
        FAlpnChosen.clear();
        FAlpnOffered.clear();
        FSessionReused = false;
        FLastOpenSslCode = 0;
        FOcspStatus = FOcspCertStatus = -1;
        FOcspResponse.clear();
        FDataSentOwed = false;
        FHandshakeText.clear();
        FVerifyResult = -1;
        FPeerClosed = false;
        FSessionBroken = 0;
        FPeerCert = std::make_unique<TX509Base>();
        f.ERR_clear_error();
        FSsl = f.SSL_new(SslContext->Handle());
        if (!FSsl)
            throw ESslContextException("Error on creating the Ssl object - " + NetOpenSslErrorText(true));
        FNetIn = f.BIO_new(f.BIO_s_mem());
        FNetOut = f.BIO_new(f.BIO_s_mem());
        if (!FNetIn || !FNetOut) {
            if (FNetIn) f.BIO_free(FNetIn);
            if (FNetOut) f.BIO_free(FNetOut);
            FNetIn = FNetOut = nullptr;
            throw ESslContextException("Creating Read/Write BIOs failed");
        }
        // From here on the session owns both BIOs and frees them along with itself.
        f.SSL_set_bio(FSsl, FNetIn, FNetOut);
        FVerifiedCerts.Clear();
        // A new serial makes WndProc ignore shutdown requests that were posted for the previous
        // session.
        ++FSessionSerial;
        FShutdownProgress = 0;
        FShutdownHow = SHUT_WR;
        FBidirectional = false;
        FNetError = 0;
        // Slot 0 is how every static callback finds this socket; a callback that finds no socket
        // falls back to its default answer.
        if (f.SSL_set_ex_data(FSsl, 0, this) != 1) throw ESslContextException("SSL_set_ex_data failed");
        if (SslContext->SslVerifyPeer()) {
            // Zero configured modes means plain SSL_VERIFY_PEER.
            const int modes =
                SslContext->SslVerifyPeerModes() == 0 ? SSL_VERIFY_PEER : SslContext->SslVerifyPeerModes();
            f.SSL_set_verify(FSsl, modes, &TSslWSocket::VerifyCallback);
        }
        if (server) {
            FClientHello = TSslClientHello();
            if (OnSslSetSessionIDContext) {
                std::string sid;
                OnSslSetSessionIDContext(this, sid);
                if (!sid.empty()) {
                    // A session id context longer than OpenSSL's limit is cut to that limit.
                    sid.resize(std::min<std::size_t>(sid.size(), SSL_MAX_SID_CTX_LENGTH));
                    if (f.SSL_set_session_id_context(FSsl, reinterpret_cast<const unsigned char*>(sid.data()),
                                                     static_cast<unsigned>(sid.size())) != 1)
                        throw ESslContextException("Unable to set the session id context - " +
                                                   NetOpenSslErrorText(true));
                }
            }
            SslSniHost.clear();
            f.SSL_set_accept_state(FSsl);
            FSslState = TSslSessionState::sstHandshaking;
            // With no ciphertext in yet, the server's first step only reports that it wants to
            // read.
            Advance();
            return;
        }
        // The client offers the context's ALPN list, and FAlpnOffered records what was offered.
        if (std::vector<std::string> alpn = SslContext->SslAlpnProtocols(); !alpn.empty())
            FAlpnOffered = std::move(alpn);
        if (SslContext->SslOcspStatus && NetSslSetStatusTypeOcsp(FSsl) != 1)
            throw ESslContextException("Unable to ask for the OCSP status");
        // A client may offer a session saved from an earlier connection. If OpenSSL refuses it,
        // the error is dropped and the handshake runs in full. freeSession tells whether this code
        // releases the handler's reference once SSL_set_session has been called.
        if (OnSslCliGetSession) {
            SSL_SESSION* session = nullptr;
            bool freeSession = false;
            OnSslCliGetSession(this, session, freeSession);
            if (session) {
                if (f.SSL_set_session(FSsl, session) != 1) f.ERR_clear_error();
                if (freeSession) f.SSL_SESSION_free(session);
            }
        }
        SetUpHostCheck();
        f.SSL_set_connect_state(FSsl);
        FSslState = TSslSessionState::sstHandshaking;
        // This first client step writes the hello into FNetOut, and Advance sends it.
        Advance();
    } catch (...) {
        ResetSSL();
        FSslState = TSslSessionState::sstNone;
        // The failure is reported to the handshake handler first, and then rethrown so the caller
        // sees the exception too.
        if (!FHandshakeFired) FireHandshakeDone(1);
        throw;
    }
}

// Chooses the name to check: SslSniHost when it is set, else the address connected to. An IP
// literal is matched against the certificate's address entries. A host name is converted to its
// ASCII (IDN) form and serves both the server-name extension and the host check.
void TSslWSocket::SetUpHostCheck()
{
    TNetSslFunctions& f = NetSsl();
    // The certificate must name the host asked for, else the one connected to: a trusted
    // certificate issued for some other host proves nothing about this one.
    const std::string& host = SslSniHost.empty() ? Addr() : SslSniHost;
    const std::string ip = certificateIpText(host);
    // The server-name extension is sent only when SslSniHost was given, not for the fallback
    // address.
    const std::string ascii = ip.empty() ? NetHostToAscii(Utf8ToWideText(host)) : std::string();
    // An address is no server name: the extension carries host names only.
    if (!SslSniHost.empty() && ip.empty() && NetSslSetTlsextHostName(FSsl, ascii.c_str()) != 1)
        throw ESslContextException("Unable to set TLS servername extension");
    const unsigned hostFlags = SslContext->SslCheckHostBits();
    // Host checking is skipped when peer verification is off or the context asks for no host
    // check.
    if (!SslContext->SslVerifyPeer() || hostFlags == kSslNoHostCheck) return;
    if (host.empty()) throw ESslContextException("No host name to check the peer certificate against");
    X509_VERIFY_PARAM* param = f.SSL_get0_param(FSsl);
    f.X509_VERIFY_PARAM_set_hostflags(param, hostFlags);
    if (const unsigned long flags = SslContext->SslVerifyFlagBits())
        f.X509_VERIFY_PARAM_set_flags(param, flags);
    f.X509_VERIFY_PARAM_set_depth(param, SslContext->SslVerifyDepth);
    // A host name sets a name to match, while an address sets an exact IP to match.
    const int set = ip.empty() ? f.X509_VERIFY_PARAM_set1_host(param, ascii.c_str(), ascii.size())
                               : f.X509_VERIFY_PARAM_set1_ip_asc(param, ip.c_str());
    if (set != 1)
        throw ESslContextException("Unable to set host verify param - " + NetOpenSslErrorText(true));
}

// Moves ciphertext from the socket into FNetIn, at most kChunksPerEvent chunks per call, and
// decrypts after each chunk.
void TSslWSocket::PumpCiphertextIn()
{
    if (PlainUnread() >= kMaxUnreadPlain) return; // Receive asks again once the application reads
    char buf[kTlsChunk];
    for (int i = 0; i < kChunksPerEvent && FHSocket != INVALID_SOCKET && FNetIn; ++i) {
        const int n = RecvRaw(buf, sizeof(buf), 0);
        if (n > 0) {
            NetSsl().BIO_write(FNetIn, buf, n);
            // Decrypting chunk by chunk keeps the memory BIO small: a large one is reallocated,
            // moved and wiped over and over.
            Advance();
            // After the last allowed chunk, a read event is posted so the rest is taken on a later
            // turn of the loop.
            if (i + 1 == kChunksPerEvent) PostReadEvent();
            continue;
        }
        // A return of 0 from the socket means the peer closed the connection. A negative return,
        // for would-block or an error, just ends this round.
        if (n == 0) {
            FPeerClosed = true;
            // The session sees the end of the ciphertext as the end of the connection: without
            // the peer's close_notify before it, reading reports the end as unexpected.
            NetSsl().BIO_ctrl(FNetIn, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
        }
        break;
    }
}

// Posts a synthetic FD_READ for this socket to its own window, so HandleReadEvent runs again later
// without new data from the network.
void TSslWSocket::PostReadEvent()
{
    if (FHSocket == INVALID_SOCKET) return;
    const netloop::WindowId window = Handle();
    netloop::postMessage(window, MsgAsyncSelect(), static_cast<std::uint64_t>(FHSocket),
                         netloop::makeSelectReply(FD_READ, 0));
}

// Drains everything OpenSSL has written to FNetOut into the plain socket's send path, 32767 bytes
// at a time. It must run after each OpenSSL call that may produce records, or those records stay
// in the BIO.
void TSslWSocket::FlushCiphertextOut()
{
    if (!FNetOut) return;
    char buf[kTlsChunk];
    while (true) {
        const int n = NetSsl().BIO_read(FNetOut, buf, sizeof(buf));
        if (n <= 0) break;
        TWSocket::Send(buf, n);
    }
}

// Drives the session as far as the ciphertext in FNetIn allows. During the handshake it runs one
// SSL_do_handshake step; after the handshake it decrypts every available record into FPlain.
// Without a session it returns at once.
void TSslWSocket::Advance()
{
    if (!FSsl) return;
    TNetSslFunctions& f = NetSsl();
    if (FSslState == TSslSessionState::sstHandshaking) {
        const int r = f.SSL_do_handshake(FSsl);
        FlushCiphertextOut();
        // Once the handshake is done, data queued during it goes out now. If nothing was queued, a
        // DataSent owed to the application is delivered once nothing remains to send.
        if (r == 1) {
            FireHandshakeDone(0);
            // The handshake handler may have reset or closed the session.
            if (!FSsl) return;
            if (!FPending.empty()) {
                // FPending is taken and cleared before the Send below, which writes these bytes as
                // records.
                const std::string pending = std::move(FPending);
                FPending.clear();
                FDataSentOwed = false; // told when these bytes have gone
                Send(pending.data(), static_cast<int>(pending.size()));
            } else if (FDataSentOwed && AllDataSent()) {
                FDataSentOwed = false;
                TWSocket::TriggerDataSent(0);
                if (!FSsl) return;
            }
        } else {
            const int err = f.SSL_get_error(FSsl, r);
            // Only want-read or want-write means the handshake needs more data. Anything else ends
            // it, with OpenSSL's reason code as the error, or 1 when the error queue is empty.
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
                const unsigned long code = f.ERR_peek_last_error();
                FLastOpenSslCode = code;
                FHandshakeText = NetOpenSslErrorText(true);
                FireHandshakeDone(code ? static_cast<std::uint16_t>(ERR_GET_REASON_CODE(code)) : 1);
                return;
            }
            // Waiting for more data after the peer has closed can never finish, so the handshake
            // fails.
            if (FPeerClosed) FireHandshakeDone(1);
            return;
        }
    }
    if (FSslState == TSslSessionState::sstEstablished || FSslState == TSslSessionState::sstClosing) {
        char buf[16384];
        // Plaintext is bounded by what arrived: each record yields at most 16 KiB.
        while (FSsl) {
            const int n = f.SSL_read(FSsl, buf, sizeof(buf));
            if (n > 0) {
                // Before each append, a fully read buffer is emptied. A read mark past a quarter
                // of the limit (256 KiB) moves the unread rest to the front, so FPlain does not
                // grow with data already read.
                if (FPlainPos == FPlain.size()) {
                    FPlain.clear();
                    FPlainPos = 0;
                } else if (FPlainPos >= kMaxUnreadPlain / 4) {
                    FPlain.erase(0, FPlainPos);
                    FPlainPos = 0;
                }
                FPlain.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            const int err = f.SSL_get_error(FSsl, n);
            if (err == SSL_ERROR_ZERO_RETURN) {
                // The peer said close_notify. Unless our own shutdown waits for it, the session ends
                // one way once the plaintext before it has been handed on.
                if (FSslState < TSslSessionState::sstClosing) {
                    FSslState = TSslSessionState::sstClosing;
                    // A one-way shutdown is posted to this socket's window instead of being
                    // started inside Advance. If a shutdown is already under way, nothing is
                    // posted.
                    if (FShutdownProgress == 0) PostShutDownRequest(SHUT_WR, false);
                }
            } else if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
                // The session failed, or the connection ended without the peer's close_notify:
                // what came may be only part of what the peer sent, and the end says so
                // (unless our own shutdown was already under way).
                if (FSessionBroken == 0 && FShutdownProgress == 0 &&
                    FSslState == TSslSessionState::sstEstablished) {
                    FLastOpenSslCode = f.ERR_peek_last_error();
                    // The error is kept so HandleCloseEvent can report it as the close reason. A
                    // close event is posted only when the socket has not already seen the end; in
                    // that case HandleReadEvent posts one itself.
                    FSessionBroken = WSAECONNABORTED;
                    if (!FPeerClosed) PostCloseEvent();
                }
                f.ERR_clear_error();
            }
            break;
        }
        // Reading can produce records to send, so the out BIO is drained.
        FlushCiphertextOut();
    }
}

// Reports the handshake result once per session. On success it fills the version, cipher and ALPN
// fields; on failure it builds FHandshakeText. Then it copies the peer certificate with its verify
// results, calls OnSslHandshakeDone, and closes later on failure or when the handler asks.
void TSslWSocket::FireHandshakeDone(std::uint16_t errCode)
{
    if (FHandshakeFired) return;
    FHandshakeFired = true;
    TNetSslFunctions& f = NetSsl();
    // The peer ended the connection under the handshake (a send of it met the end, or it closed).
    if (FHSocket == INVALID_SOCKET || FSendBroken != 0) errCode = 1;
    // The verify result is read for either outcome, so the handler sees it in both cases.
    if (FSsl) FVerifyResult = f.SSL_get_verify_result(FSsl);
    if (errCode == 0 && FSsl) {
        FSslState = TSslSessionState::sstEstablished;
        FSslVersion = f.SSL_get_version(FSsl);
        FSslVersionNumber = f.SSL_version(FSsl);
        const SSL_CIPHER* cipher = f.SSL_get_current_cipher(FSsl);
        FSslCipher = cipher ? f.SSL_CIPHER_get_name(cipher) : "Unknown";
        std::string description;
        if (cipher) {
            char buf[128] = {};
            f.SSL_CIPHER_get_bits(cipher, &FCipherBits);
            if (f.SSL_CIPHER_description(cipher, buf, sizeof(buf))) description = buf;
        }
        FEncryption = descriptionValue(description, "Enc=");
        FKeyExchange = descriptionValue(description, "Kx=");
        FKeyAuth = descriptionValue(description, "Au=");
        FMessAuth = descriptionValue(description, "Mac=");
        // For ciphers whose authentication is given as "any", the key auth and key exchange are
        // left out of the text.
        if (FKeyAuth != "any")
            FHandshakeText = "SSL Connected OK with " + FSslVersion + ", cipher " + FSslCipher +
                             ", key auth " + FKeyAuth + ", key exchange " + FKeyExchange + ", encryption " +
                             FEncryption + ", message auth " + FMessAuth;
        else
            FHandshakeText = "SSL Connected OK with " + FSslVersion + ", cipher " + FSslCipher +
                             ", encryption " + FEncryption + ", message auth " + FMessAuth;
        const unsigned char* alpn = nullptr;
        unsigned alpnLen = 0;
        f.SSL_get0_alpn_selected(FSsl, &alpn, &alpnLen);
        FAlpnProto = alpn ? std::string(reinterpret_cast<const char*>(alpn), alpnLen) : std::string();
        FSessionReused = f.SSL_session_reused(FSsl) == 1;
    } else {
        FSslState = TSslSessionState::sstFailed;
        // A peer that does not speak TLS at all gets a plain explanation instead of the queue text.
        const std::string reasonText =
            ERR_GET_LIB(FLastOpenSslCode) == ERR_LIB_SSL ? SslReasonText(errCode) : "";
        if (!reasonText.empty()) FHandshakeText = reasonText;
        if (FHandshakeText.empty()) FHandshakeText = NetOpenSslErrorText(true);
        // Verify text is added only for a real verify error, one that is positive and not
        // X509_V_OK.
        if (FSsl && FVerifyResult != X509_V_OK && FVerifyResult > 0)
            FHandshakeText += ", Verify: " + std::string(f.X509_verify_cert_error_string(FVerifyResult));
        if (FSsl) FHandshakeText += std::string(", State: ") + f.SSL_state_string_long(FSsl);
        if (errCode == 1) FHandshakeText += ", connection closed unexpectedly";
    }
    if (FSsl && FPeerCert) {
        // get1 returns a reference of its own, which is released at the end of this block.
        X509* peer = f.SSL_get1_peer_certificate(FSsl);
        FPeerCert->AssignCert(peer);
        // Verify results that VerifyCallback recorded for this certificate take precedence.
        // Without them, the session's overall verify result is used.
        if (const TX509Base* seen = FVerifiedCerts.FindByCert(peer)) {
            FPeerCert->VerifyResult = seen->VerifyResult;
            FPeerCert->FirstVerifyResult = seen->FirstVerifyResult;
            FPeerCert->VerifyDepth = seen->VerifyDepth;
        } else {
            FPeerCert->VerifyResult = static_cast<int>(FVerifyResult);
        }
        if (peer) f.X509_free(peer);
    }
    bool disconnect = false;
    if (OnSslHandshakeDone) OnSslHandshakeDone(this, errCode, FPeerCert.get(), disconnect);
    // Either a failure or a disconnect request from the handler closes the connection, later
    // rather than inside this call.
    if (errCode != 0 || disconnect) CloseLater();
}

// Posts a synthetic FD_CLOSE so HandleCloseEvent runs on a later turn of the loop.
void TSslWSocket::PostCloseEvent()
{
    if (FHSocket == INVALID_SOCKET) return;
    const netloop::WindowId window = Handle();
    netloop::postMessage(window, MsgAsyncSelect(), static_cast<std::uint64_t>(FHSocket),
                         netloop::makeSelectReply(FD_CLOSE, 0));
}

// wParam packs the session serial above the low 8 bits, which hold how; lParam 0 means a
// bidirectional shutdown. Example: serial 3 and how 2 give (3 << 8) | 2 = 770.
void TSslWSocket::PostShutDownRequest(int how, bool bidirectional)
{
    const netloop::WindowId window = Handle();
    // The session's serial goes with the request: one left over from a closed connection must not
    // end the next connection's session.
    const std::uint64_t param =
        (static_cast<std::uint64_t>(FSessionSerial) << 8) | static_cast<std::uint8_t>(how);
    netloop::postMessage(window, FMsgShutDownRequest, param, bidirectional ? 0 : 1);
}

// Sends our close_notify once, moving FShutdownProgress from 0 to 1, and then checks whether the
// shutdown can complete. If it cannot, FLastError becomes WSAEWOULDBLOCK and completion comes from
// later events.
void TSslWSocket::StartTlsShutdown(int how)
{
    if (FHSocket == INVALID_SOCKET || !SslEnable || !FSsl || FSslState == TSslSessionState::sstClosed) return;
    TNetSslFunctions& f = NetSsl();
    if (FShutdownProgress == 0) {
        FShutdownProgress = 1;
        // One way, a peer that has said close_notify already needs no answer: the connection ends.
        int r = 1;
        if (FBidirectional || (f.SSL_get_shutdown(FSsl) & SSL_RECEIVED_SHUTDOWN) == 0)
            r = f.SSL_shutdown(FSsl);
        if (r == 0) {
            FSslState = TSslSessionState::sstClosing;
            r = f.SSL_shutdown(FSsl); // nothing from the peer yet: asks for more to read
        }
        // Want-read or want-write only means the peer's close_notify is still to come. Any other
        // error marks the connection as failed (WSAECONNABORTED), which ends the wait in
        // CheckShutdownDone.
        if (r < 0) {
            const int err = f.SSL_get_error(FSsl, r);
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
                FLastOpenSslCode = f.ERR_peek_last_error();
                if (FNetError == 0) FNetError = WSAECONNABORTED;
            }
            f.ERR_clear_error();
        }
        if (FSslState < TSslSessionState::sstClosing) FSslState = TSslSessionState::sstClosing;
        // This hands close_notify to the socket's send path; TriggerDataSent later tells when it
        // has left.
        FlushCiphertextOut();
    }
    if (!CheckShutdownDone(how)) FLastError = WSAEWOULDBLOCK;
}

// Returns true when the shutdown is finished and reported. Without a session, the plain socket is
// shut and closed at once. Otherwise it waits for close_notify to leave and, for a bidirectional
// shutdown, for the peer's close_notify as well, unless FNetError ends the wait.
bool TSslWSocket::CheckShutdownDone(int how)
{
    if (!SslEnable || !FSsl) {
        FShutdownProgress = 2;
        FBidirectional = false;
        ResetSSL();
        FireShutDownComplete(false, FNetError);
        TWSocket::ShutDown(how);
        TWSocket::Close();
        return true;
    }
    // close_notify must have left (the send chain empty), and for a bidirectional shutdown the
    // peer's must have come; a failed connection ends the wait.
    if (FNetError == 0 && (FShutdownProgress == 0 || !AllDataSent())) return false;
    TNetSslFunctions& f = NetSsl();
    constexpr int kBoth = SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN;
    if (FBidirectional && FNetError == 0 && (f.SSL_get_shutdown(FSsl) & kBoth) != kBoth) return false;
    // What is still inside the session came after the end was agreed: nobody reads it.
    char scrap[1024];
    // At most 64 reads of 1 KiB are drained, so a peer that keeps sending cannot keep this loop
    // running.
    for (int i = 0; i < 64 && f.SSL_read(FSsl, scrap, sizeof(scrap)) > 0; ++i) {
    }
    f.ERR_clear_error();
    FShutdownProgress = 2;
    FSslState = TSslSessionState::sstClosed;
    const bool bidirectional = FBidirectional;
    // After a bidirectional shutdown, the session is freed and the socket stays open for plain
    // data. After a one-way shutdown, the session is kept, the plain socket is shut with the saved
    // how, and a close event follows.
    if (bidirectional) {
        // The connection carries plain data from here on.
        SslEnable = false;
        ResetSSL();
    }
    FireShutDownComplete(bidirectional, FNetError);
    if (!bidirectional) {
        TWSocket::ShutDown(FShutdownHow);
        PostCloseEvent();
    }
    return true;
}

void TSslWSocket::FireShutDownComplete(bool bidirectional, int errCode)
{
    if (OnSslShutDownComplete) OnSslShutDownComplete(this, bidirectional, errCode);
}

// Without a live TLS session this is the plain shutdown. With one, the TLS shutdown runs first,
// and a second call while it is under way does nothing.
void TSslWSocket::ShutDown(int how)
{
    const bool live =
        Active() && FHSocket != INVALID_SOCKET &&
        (FSslState == TSslSessionState::sstEstablished || FSslState == TSslSessionState::sstClosing);
    if (!live) {
        TWSocket::ShutDown(how);
        return;
    }
    if (FShutdownProgress != 0) return;
    FShutdownHow = how;
    FBidirectional = false;
    StartTlsShutdown(how);
}

// With a live session, a shutdown that has not started is begun, so close_notify is queued before
// the socket closes. A shutdown still half done is then reported as ended with an error:
// WSAECONNABORTED, unless an earlier network error is known.
void TSslWSocket::Close()
{
    const bool live =
        Active() && FHSocket != INVALID_SOCKET &&
        (FSslState == TSslSessionState::sstEstablished || FSslState == TSslSessionState::sstClosing);
    if (live && FShutdownProgress == 0) {
        FShutdownHow = SHUT_WR;
        FBidirectional = false;
        StartTlsShutdown(SHUT_WR);
    }
    // Closed before the shutdown came to its end: close_notify may not have left, or the peer's
    // never came.
    if (Active() && FShutdownProgress == 1) {
        FShutdownProgress = 2;
        FSslState = TSslSessionState::sstClosed;
        FireShutDownComplete(FBidirectional, FNetError != 0 ? FNetError : WSAECONNABORTED);
    }
    TWSocket::Close();
    // Only a session that was live is marked closed.
    if (live) FSslState = TSslSessionState::sstClosed;
}

// Needs one more message id than the plain socket, for the shutdown request that
// PostShutDownRequest posts.
int TSslWSocket::MsgHandlersCount()
{
    return TWSocket::MsgHandlersCount() + 1;
}

// The id is registered after the base class's ids, and FreeMsgHandlers returns it before the base
// releases its own.
void TSslWSocket::AllocateMsgHandlers()
{
    TWSocket::AllocateMsgHandlers();
    FMsgShutDownRequest = FWndHandler->RegisterMessage(this);
}

void TSslWSocket::FreeMsgHandlers()
{
    if (FWndHandler) FWndHandler->UnregisterMessage(FMsgShutDownRequest);
    TWSocket::FreeMsgHandlers();
}

// A shutdown request is honoured only for the session it was posted for, carried as the serial in
// wParam's upper bits, and only when no shutdown has started. Stale or duplicate requests are
// dropped.
void TSslWSocket::WndProc(TNetMessage& msg)
{
    if (FMsgShutDownRequest == 0 || msg.id != FMsgShutDownRequest) {
        TWSocket::WndProc(msg);
        return;
    }
    try {
        if (!SslEnable || !FSsl || FShutdownProgress != 0 || (msg.wParam >> 8) != FSessionSerial) return;
        FBidirectional = msg.lParam == 0;
        FShutdownHow = static_cast<int>(msg.wParam & 0xFF);
        StartTlsShutdown(FShutdownHow);
    } catch (const std::exception& e) {
        HandleBgException(e, "TCustomSslWSocket.WndProc: Msg " + std::to_string(msg.id));
    }
}

// Calls the data-available handler while plaintext is unread. If TriggerDataAvailable returns
// false, the unread plaintext is thrown away.
void TSslWSocket::DeliverPlaintext()
{
    // Bounded: each round must consume something, else the handler is waiting for more.
    while (PlainUnread() > 0) {
        const std::size_t before = PlainUnread();
        if (!TriggerDataAvailable(0)) {
            FPlain.clear();
            FPlainPos = 0;
            break;
        }
        if (PlainUnread() == before) break;
    }
}

// During the handshake, the plain socket's DataSent refers to handshake records. It is owed to the
// application instead, and Advance delivers it once the handshake ends with nothing left to send.
void TSslWSocket::TriggerDataSent(std::uint16_t errCode)
{
    if (Active() &&
        (FSslState == TSslSessionState::sstStarting || FSslState == TSslSessionState::sstHandshaking)) {
        FDataSentOwed = true;
        return;
    }
    TWSocket::TriggerDataSent(errCode);
    // A one-way shutdown waited for its close_notify to leave.
    if (Active() && FShutdownProgress == 1) CheckShutdownDone(FShutdownHow);
}

// The order matters: ciphertext in, decrypt, hand plaintext to the application, then finish a
// pending shutdown. The close event is posted last, so plaintext that arrived before the end is
// delivered first.
void TSslWSocket::HandleReadEvent(std::uint16_t err)
{
    if (!Active()) {
        TWSocket::HandleReadEvent(err);
        return;
    }
    PumpCiphertextIn();
    Advance();
    DeliverPlaintext();
    if (FSsl && FShutdownProgress == 1 && CheckShutdownDone(FShutdownHow)) return;
    if (FPeerClosed) PostCloseEvent();
}

// Before the close is passed on, ciphertext still in the socket is read and decrypted and its
// plaintext delivered, so data sent just before the close still reaches the application.
void TSslWSocket::HandleCloseEvent(std::uint16_t err)
{
    if (Active()) {
        PumpCiphertextIn();
        Advance();
        if (FSslState == TSslSessionState::sstHandshaking || FSslState == TSslSessionState::sstStarting)
            FireHandshakeDone(1);
        DeliverPlaintext();
        // The peer has gone before the shutdown came to its end: waiting longer gains nothing.
        if (FShutdownProgress == 1 && FHSocket != INVALID_SOCKET) {
            if (FNetError == 0) FNetError = WSAECONNABORTED;
            CheckShutdownDone(FShutdownHow);
        }
        // A close with no error of its own is reported with WSAECONNABORTED when the session ended
        // without close_notify.
        if (err == 0) err = static_cast<std::uint16_t>(FSessionBroken);
    }
    TWSocket::HandleCloseEvent(err);
}

// Reads from FPlain rather than the socket. When nothing is unread it returns -1 with
// WSAEWOULDBLOCK.
int TSslWSocket::Receive(void* buffer, int bufferSize)
{
    // A line held by the line layer is read from its buffer, not from the session.
    if (!SslEnable || !FSsl || LineReadsFromBuffer()) return TWSocket::Receive(buffer, bufferSize);
    if (PlainUnread() == 0) {
        FLastError = WSAEWOULDBLOCK;
        return -1;
    }
    // A non-positive buffer size reads nothing. This returns 0 only when data is waiting, since
    // the empty case returned above.
    if (bufferSize <= 0) return 0;
    const bool wasFull = PlainUnread() >= kMaxUnreadPlain;
    const auto n = std::min<std::size_t>(PlainUnread(), static_cast<std::size_t>(bufferSize));
    std::memcpy(buffer, FPlain.data() + FPlainPos, n);
    // Read from the front by moving a mark: erasing would move the rest on every read.
    FPlainPos += n;
    if (FPlainPos == FPlain.size()) {
        FPlain.clear();
        FPlainPos = 0;
    }
    // Crossing back under the limit posts a read event, because PumpCiphertextIn stopped reading
    // while the buffer was full. Example: with 1 MiB unread, a read of 4096 leaves 1044480, so
    // reading resumes.
    if (wasFull && PlainUnread() < kMaxUnreadPlain) PostReadEvent();
    return static_cast<int>(n);
}

// With a session, the count is the unread plaintext. Without one, or under the line condition
// shown, the plain socket's count is returned.
int TSslWSocket::PendingCount()
{
    if (!SslEnable || !FSsl || (LineSplit() && !LineFilling())) return TWSocket::PendingCount();
    return static_cast<int>(PlainUnread());
}

// Takes plaintext in and sends records out. Before the handshake has started, or while it runs,
// data is queued in FPending and reported as sent in full. After a shutdown has begun it fails
// with WSAESHUTDOWN, and outside the established state with WSAENOTCONN.
int TSslWSocket::Send(const void* data, int len)
{
    if (SslEnable && !FSsl && FState == TSocketState::wsConnected && FSslState == TSslSessionState::sstNone &&
        len > 0 && !ProxyNegotiating()) {
        // Sent from OnSessionConnected: the handshake starts right after the handler returns.
        FPending.append(static_cast<const char*>(data), static_cast<std::size_t>(len));
        return len;
    }
    if (!SslEnable || !FSsl) return TWSocket::Send(data, len);
    if (len <= 0) return 0;
    if (FSslState == TSslSessionState::sstHandshaking || FSslState == TSslSessionState::sstStarting) {
        FPending.append(static_cast<const char*>(data), static_cast<std::size_t>(len));
        return len;
    }
    if (FShutdownProgress != 0) {
        FLastError = WSAESHUTDOWN;
        return -1;
    }
    if (FSslState != TSslSessionState::sstEstablished) {
        FLastError = WSAENOTCONN;
        return -1;
    }
    // Record by record, each sent on at once: the memory BIO stays the size of one record.
    const auto* bytes = static_cast<const char*>(data);
    for (int done = 0; done < len;) {
        // Each SSL_write gets at most 16384 bytes. Example: 40000 bytes go out as 16384, 16384 and
        // 7232.
        const int chunk = std::min(len - done, kTlsRecord);
        const int n = NetSsl().SSL_write(FSsl, bytes + done, chunk);
        // A failed write ends the whole Send with -1, even though earlier records may already have
        // been sent.
        if (n <= 0) {
            NetSsl().ERR_clear_error();
            FLastError = WSAECONNABORTED;
            return -1;
        }
        done += n;
        FlushCiphertextOut();
    }
    return len;
}

} // namespace sv
