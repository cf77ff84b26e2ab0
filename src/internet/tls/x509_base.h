// TX509Base: one certificate (with its private key and intermediates, when loaded) and the texts
// a user or the log needs about it; TX509List: certificates keyed by their SHA-1 digest.
#pragma once

#include "internet/tls/net_openssl.h"

#include <memory>
#include <string>
#include <vector>

namespace sv {

class EX509Exception : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct TCertExtension
{
    bool Critical = false;
    std::string ShortName;
    std::string Value;
};

// The date returned for a missing or unreadable certificate time (no certificate is that old).
constexpr TNetDateTime kX509NoDate = -1;

class TX509Base
{
public:
    TX509Base();
    explicit TX509Base(X509* cert);
    virtual ~TX509Base();
    TX509Base(const TX509Base&) = delete;
    TX509Base& operator=(const TX509Base&) = delete;

    void AssignCert(X509* cert);
    void AssignKey(EVP_PKEY* key);
    X509* X509Handle() const { return FX509; }
    EVP_PKEY* PrivateKey() const { return FPrivateKey; }
    const std::vector<X509*>& Intermediates() const { return FInters; }
    bool HasCert() const { return FX509 != nullptr; }
    bool HasKey() const { return FPrivateKey != nullptr; }
    bool HasIntermediates() const { return !FInters.empty(); }
    int IntermediateCount() const { return static_cast<int>(FInters.size()); }
    int ExtCount() const;

    std::string SubjectCName() const;
    std::string SubjectOName() const;
    std::string SubjectOUName() const;
    std::string IssuerCName() const;
    std::string IssuerOName() const;
    std::string IssuerOUName() const;
    TNetDateTime ExpiryDate() const;
    TNetDateTime StartDate() const;
    std::string SerialHex() const;
    virtual std::int64_t SerialNumberValue() const;
    std::string Sha1Hash();
    std::string Sha1Hex();
    std::string Sha256Hash();
    std::string Sha256HashHex();
    std::string SigAlgName() const;
    std::string PublicKeyText() const;
    bool IsSelfIssued() const;
    // True when the certificate names a policy of extended validation.
    bool HasEvPolicy() const;

    virtual TCertExtension ExtensionAt(int index) const;
    TCertExtension ExtensionNamed(const std::string& name) const;
    virtual TCertExtension AltNameExtension() const { return ExtensionNamed("subjectAltName"); }
    std::string ExtensionValues(const std::string& extName, const std::string& prefix) const;
    std::string SanDnsNames() const { return ExtensionValues("subjectAltName", "DNS"); }
    std::string SanIpAddresses() const { return ExtensionValues("subjectAltName", "IP"); }
    std::string SummaryText(bool brief);
    virtual bool MatchesHost(const std::string& hostName) const;

    // Reads PEM (certificates, optional key) or DER text; problems come back in errors.
    // keyMode: 0 no key, 1 a key when present, 2 a key is required.
    virtual void ReadFromText(const std::string& text, int keyMode, std::string& errors,
                              const std::string& passPhrase = {}, bool loadInters = true);
    virtual void SaveCertToBio(BIO* bio, bool addInfoText, const std::string& comment = {});
    // PKCS#8 PEM; cipher type 0 writes the key unencrypted, another code encrypts it with the
    // pass phrase under that code's cipher (NetEvpCipherForType) or raises, naming the cipher,
    // when OpenSSL cannot write a key under it.
    virtual void SaveKeyToBio(BIO* bio, const std::string& passPhrase = {}, std::uint32_t cipherType = 0);
    virtual void SaveToBio(BIO* bio, bool addKey, const std::string& passPhrase = {},
                           bool addInfoText = false);
    // The intermediates that are not self-signed, each as SaveCertToBio writes one, then two line feeds.
    virtual void SaveIntermediatesToBio(BIO* bio, bool addInfoText, const std::string& comment = {});
    std::string SaveCertToText(bool addInfoText);

    virtual void ResetVerification();
    int VerifyResult = X509_V_ERR_APPLICATION_VERIFICATION;
    int VerifyDepth = 0;
    int CustomVerifyResult = X509_V_ERR_APPLICATION_VERIFICATION;
    int FirstVerifyResult = X509_V_ERR_APPLICATION_VERIFICATION;

protected:
    void FreeCert();
    void FreeInters();
    std::string NameEntries(bool issuer, int nid, const char* sep = "\r\n") const;
    X509* FX509 = nullptr;
    EVP_PKEY* FPrivateKey = nullptr;
    std::vector<X509*> FInters;
    std::string FSha1, FSha256;
};

class TX509List
{
public:
    TX509List() = default;
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    TX509Base* operator[](int i) const { return FItems[static_cast<std::size_t>(i)].get(); }
    TX509Base* AddCert(X509* cert);
    TX509Base* FindByDigest(const std::string& digest) const;
    TX509Base* FindByCert(X509* cert) const;
    int LastVerifyResult = 0;

private:
    std::vector<std::unique_ptr<TX509Base>> FItems;
};

// Shell-style host mask match ("*", "?", "[set]"), without regard to case.
bool NetMatchHostMask(const std::string& mask, const std::string& host);

} // namespace sv
