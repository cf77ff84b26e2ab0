// Building an SSL_CTX from the context's settings.
#include "internet/tls/ssl_context.h"

#include "internet/tls/pem_reader.h"
#include "internet/utils/net_utils.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace sv {

namespace {

std::string readWholeFile(const std::string& name)
{
    if (name.empty()) throw ESslContextException("File name not specified");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec)) throw ESslContextException("File not found \"" + name + "\"");
    const auto size = std::filesystem::file_size(name, ec);
    if (ec || size < 16) throw ESslContextException("File empty \"" + name + "\"");
    // Certificate and key files are small; a huge file here is a mistake, not a certificate.
    if (size > 16 * 1024 * 1024) throw ESslContextException("Error on opening file \"" + name + "\"");
    std::ifstream in(name, std::ios::binary);
    if (!in) throw ESslContextException("Error on opening file \"" + name + "\"");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

int SslVerMethodProtocol(TSslVerMethod v)
{
    switch (v) {
    case TSslVerMethod::sslVerSSL3: return SSL3_VERSION;
    case TSslVerMethod::sslVerTLS1: return TLS1_VERSION;
    case TSslVerMethod::sslVerTLS1_1: return TLS1_1_VERSION;
    case TSslVerMethod::sslVerTLS1_2: return TLS1_2_VERSION;
    default: return TLS1_3_VERSION;
    }
}

TSslContext::TSslContext() = default;

TSslContext::~TSslContext()
{
    ReleaseContext();
}

void TSslContext::RaiseSslError(const std::string& customMsg)
{
    LastOpenSslCode = NetSsl().ERR_peek_error ? NetSsl().ERR_peek_error() : 0;
    LastOpenSslText = NetOpenSslErrorText(false);
    if (!customMsg.empty()) LastOpenSslText = customMsg + " - " + LastOpenSslText;
    throw ESslContextException("\r\n" + LastOpenSslText + "\r\n");
}

void TSslContext::RequireBuilt() const
{
    if (!FCtx) throw ESslContextException("SSL context not initialized");
}

void TSslContext::ReleaseContext()
{
    std::lock_guard lock(FLock);
    if (FCtx) {
        NetSsl().SSL_CTX_free(FCtx);
        FCtx = nullptr;
    }
    if (FSslLoaded) {
        FSslLoaded = false;
        NetUnloadSsl();
    }
}

void TSslContext::SetUpContext()
{
    if (!FSslLoaded) {
        NetLoadSsl();
        FSslLoaded = true;
    }
    std::lock_guard lock(FLock);
    TNetSslFunctions& f = NetSsl();
    if (!FCtx) {
        FCtx = f.SSL_CTX_new(f.TLS_method());
        if (!FCtx) throw ESslContextException("Failed to initialize context");
    }
    try {
        if (OnBeforeInit) OnBeforeInit(this);
        f.SSL_CTX_set_security_level(FCtx, static_cast<int>(SslSecLevel));
        if (SslMaxVersion >= SslMinVersion) {
            NetSslCtxSetMinProtoVersion(FCtx, SslVerMethodProtocol(SslMinVersion));
            NetSslCtxSetMaxProtoVersion(FCtx, SslMaxVersion == TSslVerMethod::sslVerMax
                                                  ? 0
                                                  : SslVerMethodProtocol(SslMaxVersion));
        }
        if (SslOptions2 != 0 && NetSslCtxSetOptions(FCtx, SslOptions2) == 0)
            throw ESslContextException("Failed to set context options");
        if (SslCipherList.empty()) throw ESslContextException("Cipher list empty");
        if (f.SSL_CTX_set_cipher_list(FCtx, SslCipherList.c_str()) != 1) RaiseSslError("Error loading cipher list");
        // Own key and certificate (a client that is asked for one, or a server).
        if (FOwnCert.HasCert()) {
            if (f.SSL_CTX_use_certificate(FCtx, FOwnCert.X509Handle()) != 1) RaiseSslError("Can't add certificate to context");
            if (FOwnCert.HasKey() && f.SSL_CTX_use_PrivateKey(FCtx, FOwnCert.PrivateKey()) != 1)
                RaiseSslError("Can't add private key to context");
        } else {
            if (!SslPrivKeyFile.empty()) ReadKeyFile(SslPrivKeyFile);
            else ReadKeyLines(SslPrivKeyLines);
            if (!SslCertFile.empty()) ReadCertFile(SslCertFile);
            else ReadCertLines(SslCertLines);
        }
        // Trust: the given CA material, else the system's store.
        if (!SslCAFile.empty() || !SslCAPath.empty()) {
            ReadCAFileAndPath(SslCAFile, SslCAPath);
        } else if (!SslCALines.empty()) {
            ReadCALines(SslCALines);
        } else if (f.SSL_CTX_set_default_verify_paths(FCtx) != 1) {
            f.ERR_clear_error();
        }
        NetSslCtxSetMode(FCtx, SSL_MODE_AUTO_RETRY);
        ApplyVerifyMode();
        if (!SslAlpnProtocols.empty()) {
            std::vector<std::uint8_t> wire;
            NetStringsToAlpnWire(SslAlpnProtocols, wire);
            if (f.SSL_CTX_set_alpn_protos(FCtx, wire.data(), static_cast<unsigned>(wire.size())) != 0)
                RaiseSslError("Error setting alpn protos");
        }
    } catch (...) {
        f.SSL_CTX_free(FCtx);
        FCtx = nullptr;
        throw;
    }
}

void TSslContext::ApplyVerifyMode()
{
    TNetSslFunctions& f = NetSsl();
    if (!FCtx) return;
    if (!SslVerifyPeer) {
        f.SSL_CTX_set_verify(FCtx, SSL_VERIFY_NONE, nullptr);
        f.SSL_CTX_set_verify_depth(FCtx, 0);
        return;
    }
    f.SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER, nullptr);
    f.SSL_CTX_set_verify_depth(FCtx, SslVerifyDepth);
}

void TSslContext::ReadCAFileAndPath(const std::string& file, const std::string& path)
{
    RequireBuilt();
    std::error_code ec;
    if (!file.empty() && !std::filesystem::exists(file, ec)) throw ESslContextException("File not found \"" + file + "\"");
    if (!path.empty() && !std::filesystem::is_directory(path, ec))
        throw ESslContextException("Directory not found \"" + path + "\"");
    if (file.empty() && path.empty()) return;
    if (NetSsl().SSL_CTX_load_verify_locations(FCtx, file.empty() ? nullptr : file.c_str(),
                                               path.empty() ? nullptr : path.c_str()) != 1)
        RaiseSslError("Can't read CA File \"" + file + "\" or CA Path \"" + path + "\"");
}

void TSslContext::ReadCALines(const std::string& text)
{
    RequireBuilt();
    if (text.empty()) return;
    std::string errors;
    std::vector<X509*> certs = ReadPemCertificates(text, errors);
    if (!errors.empty()) {
        for (X509* c : certs) NetSsl().X509_free(c);
        throw ESslContextException("Reading list of PEM certificates: " + errors);
    }
    if (certs.empty()) throw ESslContextException("Error on reading CA certificate lines");
    X509_STORE* store = NetSsl().SSL_CTX_get_cert_store(FCtx);
    for (X509* c : certs) {
        // A certificate already in the store is no error.
        if (store && NetSsl().X509_STORE_add_cert(store, c) != 1) NetSsl().ERR_clear_error();
        NetSsl().X509_free(c);
    }
    if (!store) throw ESslContextException("Error on opening store");
}

void TSslContext::ReadCertFile(const std::string& name)
{
    RequireBuilt();
    if (name.empty()) return;
    ReadCertLines(readWholeFile(name));
}

void TSslContext::ReadCertLines(const std::string& text)
{
    RequireBuilt();
    if (text.empty()) return;
    std::string errors;
    std::vector<X509*> certs = ReadPemCertificates(text, errors);
    if (certs.empty()) throw ESslContextException("Error on reading certificate lines - " + errors);
    const bool used = NetSsl().SSL_CTX_use_certificate(FCtx, certs[0]) == 1;
    X509_STORE* store = NetSsl().SSL_CTX_get_cert_store(FCtx);
    for (std::size_t i = 1; i < certs.size(); ++i)
        if (store && NetSsl().X509_STORE_add_cert(store, certs[i]) != 1) NetSsl().ERR_clear_error();
    for (X509* c : certs) NetSsl().X509_free(c);
    if (!used) RaiseSslError("Can't add certificate to context");
}

void TSslContext::ReadKeyFile(const std::string& name)
{
    RequireBuilt();
    if (name.empty()) return;
    ReadKeyLines(readWholeFile(name));
}

void TSslContext::ReadKeyLines(const std::string& text)
{
    RequireBuilt();
    if (text.empty()) return;
    std::string error;
    EVP_PKEY* key = ReadPemPrivateKey(text, SslPassPhrase, error);
    if (!key) {
        NetSsl().ERR_clear_error();
        throw ESslContextException("Can't read private key lines: " + error);
    }
    const bool used = NetSsl().SSL_CTX_use_PrivateKey(FCtx, key) == 1;
    NetSsl().EVP_PKEY_free(key);
    if (!used) RaiseSslError("Can't read add private key to context");
}

} // namespace sv
