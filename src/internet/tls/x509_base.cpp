// Certificates and their texts.
#include "internet/tls/x509_base.h"

#include "components/core/ansi_strings.h"
#include "internet/tls/pem_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fnmatch.h>

namespace sv {

namespace {

// Turns each byte into two hex digits, high nibble first, from the chosen digit table: byte 0x3C
// gives "3c" or "3C", and empty input gives an empty string.
std::string hexText(const std::string& bytes, bool upperCase)
{
    const char* d = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Copies the bytes a memory BIO holds (BIO_CTRL_INFO is the control behind BIO_get_mem_data); the
// BIO keeps its buffer and the caller still frees it.
std::string bioText(BIO* bio)
{
    char* data = nullptr;
    const long len = NetSsl().BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
    return (data && len > 0) ? std::string(data, static_cast<std::size_t>(len)) : std::string();
}

// Splits on CRLF and drops empty pieces. For "a\r\n\r\nb", start 0 gives "a", start 3 finds CRLF
// at 3 and is skipped, start 5 runs to the end for "b", and start 8 passes the size. A lone LF
// stays inside its line.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// The separator is added only once output is non-empty, so leading empty entries leave no
// separator behind.
std::string join(const std::vector<std::string>& lines, const char* sep)
{
    std::string out;
    for (const auto& l : lines) {
        if (!out.empty()) out += sep;
        out += l;
    }
    return out;
}

} // namespace

// Both sides are lowercased first. With flags 0, fnmatch lets "*" match any run of characters,
// dots included.
bool NetMatchHostMask(const std::string& mask, const std::string& host)
{
    return fnmatch(LowerText(mask).c_str(), LowerText(host).c_str(), 0) == 0;
}

TX509Base::TX509Base()
{
    // Every constructor reaches this one, since the X509* one delegates here; it is matched by the
    // NetUnloadSsl call in the destructor.
    NetLoadSsl();
}

TX509Base::TX509Base(X509* cert) : TX509Base()
{
    AssignCert(cert);
}

TX509Base::~TX509Base()
{
    // Cert, key and intermediates are all released through NetSsl() before NetUnloadSsl runs.
    FreeCert();
    AssignKey(nullptr);
    FreeInters();
    NetUnloadSsl();
}

void TX509Base::FreeCert()
{
    if (FX509) NetSsl().X509_free(FX509);
    FX509 = nullptr;
    // The cached digests belong to the freed certificate; clearing them makes Sha1Hash and
    // Sha256Hash recompute for the next one.
    FSha1.clear();
    FSha256.clear();
}

void TX509Base::FreeInters()
{
    for (X509* x : FInters)
        NetSsl().X509_free(x);
    FInters.clear();
}

void TX509Base::ResetVerification()
{
    // Every result starts at a failure code, so a certificate nobody has verified never reads as
    // X509_V_OK.
    VerifyResult = X509_V_ERR_APPLICATION_VERIFICATION;
    VerifyDepth = 0;
    CustomVerifyResult = X509_V_ERR_APPLICATION_VERIFICATION;
    FirstVerifyResult = X509_V_ERR_APPLICATION_VERIFICATION;
}

void TX509Base::AssignCert(X509* cert)
{
    FreeCert();
    ResetVerification();
    // X509_dup gives this object its own copy, so the caller keeps ownership of cert. A null cert
    // leaves the object empty, with verification reset.
    if (cert) FX509 = NetSsl().X509_dup(cert);
}

void TX509Base::AssignKey(EVP_PKEY* key)
{
    if (FPrivateKey) NetSsl().EVP_PKEY_free(FPrivateKey);
    FPrivateKey = nullptr;
    // EVP_PKEY_up_ref takes a reference of this object's own, so the caller still frees its key.
    // Null, or a failed up_ref, leaves no key.
    if (key && NetSsl().EVP_PKEY_up_ref(key) == 1) FPrivateKey = key;
}

int TX509Base::ExtCount() const
{
    // Gives 0 with no certificate, which also makes ExtensionAt reject every index.
    return FX509 ? NetSsl().X509_get_ext_count(FX509) : 0;
}

std::string TX509Base::NameEntries(bool issuer, int nid, const char* sep) const
{
    if (!FX509) return {};
    TNetSslFunctions& f = NetSsl();
    const X509_NAME* name = issuer ? f.X509_get_issuer_name(FX509) : f.X509_get_subject_name(FX509);
    if (!name) return {};
    std::vector<std::string> values;
    // Starting at -1 makes X509_NAME_get_index_by_NID search from the first entry. Each hit's
    // index is fed back so the next search starts after it, and a negative result ends the loop.
    int pos = -1;
    // A name holds a bounded number of entries; the loop ends when none is left.
    while ((pos = f.X509_NAME_get_index_by_NID(name, nid, pos)) >= 0) {
        const X509_NAME_ENTRY* e = f.X509_NAME_get_entry(name, pos);
        if (e) values.push_back(Asn1ToString(f.X509_NAME_ENTRY_get_data(e)));
    }
    // Several entries of one kind come back joined by sep: two OU entries "A" and "B" give
    // "A\r\nB" by default. None gives an empty string.
    return join(values, sep);
}

std::string TX509Base::SubjectCName() const
{
    return NameEntries(false, NID_commonName);
}
std::string TX509Base::SubjectOName() const
{
    return NameEntries(false, NID_organizationName);
}
std::string TX509Base::SubjectOUName() const
{
    return NameEntries(false, NID_organizationalUnitName);
}
std::string TX509Base::IssuerCName() const
{
    return NameEntries(true, NID_commonName);
}
std::string TX509Base::IssuerOName() const
{
    return NameEntries(true, NID_organizationName);
}
std::string TX509Base::IssuerOUName() const
{
    return NameEntries(true, NID_organizationalUnitName);
}

TNetDateTime TX509Base::ExpiryDate() const
{
    TNetDateTime t = 0;
    // No certificate, or a time Asn1TimeToDateTime cannot convert, gives kX509NoDate rather than
    // the 0 the local starts at.
    if (!FX509 || !Asn1TimeToDateTime(NetSsl().X509_get0_notAfter(FX509), t)) return kX509NoDate;
    return t;
}

TNetDateTime TX509Base::StartDate() const
{
    TNetDateTime t = 0;
    if (!FX509 || !Asn1TimeToDateTime(NetSsl().X509_get0_notBefore(FX509), t)) return kX509NoDate;
    return t;
}

std::string TX509Base::SerialHex() const
{
    if (!FX509) return {};
    const ASN1_INTEGER* serial = NetSsl().X509_get_serialNumber(FX509);
    if (!serial) return {};
    const int len = NetSsl().ASN1_STRING_length(serial);
    const unsigned char* data = NetSsl().ASN1_STRING_get0_data(serial);
    if (!data || len <= 0) return {};
    // Gives the integer's content bytes in lowercase hex, not a decimal value: content bytes 01 0F
    // give "010f".
    return hexText(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len)), false);
}

std::int64_t TX509Base::SerialNumberValue() const
{
    if (!FX509) return -1;
    const ASN1_INTEGER* serial = NetSsl().X509_get_serialNumber(FX509);
    std::uint64_t v = 0;
    // Returns -1 for no certificate, a serial that does not fit 64 bits unsigned, or one above
    // INT64_MAX. The error queue is cleared so that failure does not surface in a later
    // NetOpenSslErrorText.
    if (!serial || NetSsl().ASN1_INTEGER_get_uint64(&v, serial) != 1 || v > INT64_MAX) {
        NetSsl().ERR_clear_error();
        return -1;
    }
    return static_cast<std::int64_t>(v);
}

std::string TX509Base::Sha1Hash()
{
    if (!FX509) return {};
    // The digest is computed once per certificate and cached as raw bytes, 20 for SHA-1. FreeCert
    // empties the cache, and filling it is why this method is not const.
    if (FSha1.empty()) {
        unsigned char buf[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        // A failed digest raises EX509Exception carrying OpenSSL's error text instead of returning
        // an empty hash.
        if (NetSsl().X509_digest(FX509, NetSsl().EVP_sha1(), buf, &len) != 1)
            throw EX509Exception("\r\n" + NetOpenSslErrorText(false) + "\r\n");
        FSha1.assign(reinterpret_cast<const char*>(buf), len);
    }
    return FSha1;
}

std::string TX509Base::Sha1Hex()
{
    // Uppercase hex, two digits per byte: 40 characters for a SHA-1 digest, or an empty string
    // with no certificate.
    return hexText(Sha1Hash(), true);
}

std::string TX509Base::Sha256Hash()
{
    if (!FX509) return {};
    // Uses the same cache scheme as Sha1Hash, holding 32 raw bytes for SHA-256.
    if (FSha256.empty()) {
        unsigned char buf[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (NetSsl().X509_digest(FX509, NetSsl().EVP_sha256(), buf, &len) != 1)
            throw EX509Exception("\r\n" + NetOpenSslErrorText(false) + "\r\n");
        FSha256.assign(reinterpret_cast<const char*>(buf), len);
    }
    return FSha256;
}

std::string TX509Base::Sha256HashHex()
{
    return hexText(Sha256Hash(), true);
}

std::string TX509Base::SigAlgName() const
{
    if (!FX509) return {};
    // Gives OpenSSL's long name for the signature NID; a NID it cannot name yields an empty
    // string.
    const char* ln = NetSsl().OBJ_nid2ln(NetSsl().X509_get_signature_nid(FX509));
    return ln ? ln : "";
}

std::string TX509Base::PublicKeyText() const
{
    if (!FX509) return {};
    TNetSslFunctions& f = NetSsl();
    EVP_PKEY* key = f.X509_get0_pubkey(FX509);
    if (!key) return {};
    const int id = f.EVP_PKEY_get_base_id(key);
    std::string text;
    switch (id) {
    case EVP_PKEY_RSA:
        text = "RSA Key Encryption";
        break;
    case EVP_PKEY_DSA:
        text = "DSA Key Encryption";
        break;
    case EVP_PKEY_DH:
        text = "DH Key Encryption";
        break;
    case EVP_PKEY_EC: {
        text = "ECDSA Key Encryption";
        char group[80] = {};
        std::size_t len = 0;
        // The group-name function is called only when NetSsl() holds it; without it the EC text
        // carries no group name.
        if (f.EVP_PKEY_get_group_name && f.EVP_PKEY_get_group_name(key, group, sizeof(group), &len) == 1)
            text += std::string(" ") + group;
        break;
    }
    case EVP_PKEY_ED25519:
        text = "ED25519 Key Encryption";
        break;
    case EVP_PKEY_X25519:
        text = "X25519 Key Encryption";
        break;
    case EVP_PKEY_RSA_PSS:
        text = "RSA-PSS Key Encryption";
        break;
    default: {
        const char* ln = f.OBJ_nid2ln(id);
        // Other key types take OpenSSL's long name for their id, or nothing when it has none.
        text = ln ? ln : "";
    }
    }
    // Size and security strength are appended only when positive: a 2048-bit RSA key reads "RSA
    // Key Encryption 2048 bits, 112 security bits".
    const int bits = f.EVP_PKEY_get_bits(key);
    if (bits > 0) text += " " + std::to_string(bits) + " bits";
    const int sec = f.EVP_PKEY_get_security_bits(key);
    if (sec > 0) text += ", " + std::to_string(sec) + " security bits";
    return text;
}

bool TX509Base::IsSelfIssued() const
{
    if (!FX509) return false;
    // First tests whether the certificate could have issued itself. When that test fails, equal
    // issuer and subject common names still count as self-issued.
    if (NetSsl().X509_check_issued(FX509, FX509) == X509_V_OK) return true;
    return IssuerCName() == SubjectCName();
}

TCertExtension TX509Base::ExtensionAt(int index) const
{
    // Out-of-range indexes raise instead of returning an empty extension. With no certificate
    // loaded ExtCount is 0, so every index raises.
    if (index < 0 || index >= ExtCount()) throw EX509Exception("Extension index out of bounds");
    TNetSslFunctions& f = NetSsl();
    X509_EXTENSION* ext = f.X509_get_ext(FX509, index);
    if (!ext) throw EX509Exception("Extension not assigned");
    TCertExtension r;
    r.Critical = f.X509_EXTENSION_get_critical(ext) > 0;
    const ASN1_OBJECT* obj = f.X509_EXTENSION_get_object(ext);
    const int nid = f.OBJ_obj2nid(obj);
    // Known extensions get OpenSSL's short name, such as "subjectAltName". Unknown ones fall back
    // to their dotted object identifier, because no_name 1 makes OBJ_obj2txt write digits only.
    if (nid != NID_undef) {
        const char* sn = f.OBJ_nid2sn(nid);
        r.ShortName = sn ? sn : "";
    } else {
        char buf[128] = {};
        f.OBJ_obj2txt(buf, sizeof(buf), obj, 1);
        r.ShortName = buf;
    }
    BIO* bio = f.BIO_new(f.BIO_s_mem());
    // Without a memory BIO the result carries only criticality and name, with an empty Value.
    if (!bio) return r;
    if (f.X509V3_EXT_print(bio, ext, 0, 0) == 1) {
        std::string text = bioText(bio);
        // Trailing line ends are stripped, so the value ends with its last printed character.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (nid == NID_subject_alt_name || nid == NID_issuer_alt_name) {
            // Name lists read as lines of name=value ("DNS=host", "IP Address=127.0.0.1").
            std::vector<std::string> lines;
            std::size_t start = 0;
            // Items are separated by ", " and only the first colon in each becomes '='. An IPv6
            // item such as "IP Address:::1" therefore keeps its own colons after the '='.
            while (start < text.size()) {
                std::size_t end = text.find(", ", start);
                if (end == std::string::npos) end = text.size();
                std::string item = text.substr(start, end - start);
                const auto colon = item.find(':');
                if (colon != std::string::npos) item[colon] = '=';
                lines.push_back(item);
                start = end + 2;
            }
            // The items are joined with CRLF so ExtensionValues and MatchesHost can read them back
            // with splitLines.
            r.Value = join(lines, "\r\n");
        } else {
            std::string v;
            // Other printed extensions keep their layout, each LF widened to CRLF.
            for (char c : text) {
                if (c == '\n')
                    v += "\r\n";
                else
                    v += c;
            }
            r.Value = v;
        }
    } else {
        // When OpenSSL cannot print the extension, its error is cleared and Value holds the
        // extension's raw encoded octets, which need not be readable text.
        f.ERR_clear_error();
        const ASN1_OCTET_STRING* data = f.X509_EXTENSION_get_data(ext);
        if (data) {
            const unsigned char* p = f.ASN1_STRING_get0_data(data);
            r.Value.assign(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(f.ASN1_STRING_length(data)));
        }
    }
    f.BIO_free(bio);
    return r;
}

TCertExtension TX509Base::ExtensionNamed(const std::string& name) const
{
    // Matching ignores case and uses at most the first 255 characters of the name asked for.
    const std::string wanted = UpperText(name.substr(0, 255));
    const int count = ExtCount();
    // Builds each extension in turn through ExtensionAt, printing included, until a short name
    // matches. No match gives a default TCertExtension with empty name and value.
    for (int i = 0; i < count; ++i) {
        TCertExtension e = ExtensionAt(i);
        if (UpperText(e.ShortName) == wanted) return e;
    }
    return {};
}

std::string TX509Base::ExtensionValues(const std::string& extName, const std::string& prefix) const
{
    const TCertExtension e = ExtensionNamed(extName);
    std::vector<std::string> out;
    // Keeps lines whose name part starts with prefix, ignoring case, so "IP" takes "IP Address"
    // lines; an empty prefix keeps all. Each kept line yields the text after its first '=', or the
    // whole line when it has none.
    for (const std::string& line : splitLines(e.Value)) {
        const auto eq = line.find('=');
        const std::string name = UpperText(line.substr(0, eq));
        if (prefix.empty() || name.rfind(UpperText(prefix), 0) == 0)
            out.push_back(eq == std::string::npos ? line : line.substr(eq + 1));
    }
    return join(out, "\r\n");
}

bool TX509Base::MatchesHost(const std::string& hostName) const
{
    if (hostName.empty() || !FX509) return false;
    // Each subject common name is tried first; several CN entries arrive as CRLF-separated lines
    // from NameEntries.
    for (const std::string& cn : splitLines(SubjectCName()))
        if (NetMatchHostMask(cn, hostName)) return true;
    // Next come the alternative names, read through the virtual AltNameExtension. Only lines whose
    // name starts with IP or DNS are tried, and lines without '=' are skipped.
    for (const std::string& line : splitLines(AltNameExtension().Value)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = UpperText(line.substr(0, eq));
        if ((name.rfind("IP", 0) == 0 || name.rfind("DNS", 0) == 0) &&
            NetMatchHostMask(line.substr(eq + 1), hostName))
            return true;
    }
    return false;
}

std::string TX509Base::SummaryText(bool brief)
{
    // Not const, because the fingerprint line computes and caches the SHA-256 digest.
    if (!FX509) return {};
    std::string s;
    // Names are joined with ", " here so each field stays on one summary line; an empty subject CN
    // prints "(Blank)".
    const std::string cn = NameEntries(false, NID_commonName, ", ");
    s += "Issued to (CN): " + (cn.empty() ? std::string("(Blank)") : cn);
    const std::string o = NameEntries(false, NID_organizationName, ", ");
    if (!o.empty()) s += ", (O): " + o;
    const std::string ou = NameEntries(false, NID_organizationalUnitName, ", ");
    if (!ou.empty()) s += ", (OU): " + ou;
    s += "\r\n";
    // The SAN lists come back CRLF-separated from ExtensionValues and are rejoined with ", ". Each
    // line is left out when its list is empty.
    const std::string dns = join(splitLines(SanDnsNames()), ", ");
    if (!dns.empty()) s += "Alt Domains (SAN): " + dns + "\r\n";
    const std::string ips = join(splitLines(SanIpAddresses()), ", ");
    if (!ips.empty()) s += "Alt IP: " + ips + "\r\n";
    if (IsSelfIssued()) {
        s += "Issuer: Self Signed\r\n";
    } else {
        s += "Issuer (CN): " + NameEntries(true, NID_commonName, ", ");
        const std::string io = NameEntries(true, NID_organizationName, ", ");
        if (!io.empty()) s += ", (O): " + io;
        const std::string iou = NameEntries(true, NID_organizationalUnitName, ", ");
        if (!iou.empty()) s += ", (OU): " + iou;
        s += "\r\n";
    }
    s += "Expires: " + NetDateTimeToISOText(ExpiryDate(), false) + ", Signature: " + SigAlgName() + "\r\n";
    // The brief form stops after expiry and signature. The full form adds validity start, serial,
    // lowercase SHA-256 fingerprint, key description and, with an EV policy, one more line.
    if (!brief) {
        s += "Valid From: " + NetDateTimeToISOText(StartDate(), false) + ", Serial Number: " + SerialHex() +
             "\r\n";
        s += "Fingerprint (sha256): " + LowerText(Sha256HashHex()) + "\r\n";
        s += "Public Key: " + PublicKeyText();
        if (HasEvPolicy()) s += "\r\nExtended Validation (EV) SSL Server Certificate";
    }
    return s;
}

bool TX509Base::HasEvPolicy() const
{
    // Searches the printed certificatePolicies text; a certificate without that extension has
    // nothing to search.
    const std::string policies = ExtensionNamed("certificatePolicies").Value;
    if (policies.empty()) return false;
    // The arcs under which the issuing authorities registered their EV policies.
    const auto anyAfter = [&](std::string_view prefix, std::initializer_list<std::string_view> ids,
                              bool& found) {
        // anyAfter looks only at the prefix's first occurrence. It returns whether the prefix
        // appears at all and, if it does, sets found to whether one of ids lies within the 99
        // characters after it.
        const auto at = policies.find(prefix);
        if (at == std::string::npos) return false;
        found = policies.size() >= at + 16 && [&] {
            const std::string rest = policies.substr(at + prefix.size(), 99);
            for (std::string_view id : ids)
                if (rest.find(id) != std::string::npos) return true;
            return false;
        }();
        return true;
    };
    bool found = false;
    // The first prefix present decides the answer. Later lists, and the final check, are reached
    // only when the earlier prefixes are absent from the text.
    if (anyAfter("1.3.6.1.4.1.",
                 {"34697.2", "6449.1.2.1.5.1", "14370.1.6", "4146.1.1", "782.1.2.1.8.1", "22234.2.5.2.3.1",
                  "23223.2", "6334.1.100.1", "36305.2"},
                 found))
        return found;
    if (anyAfter("2.16.840.1.",
                 {"114412.2.1", "114412.1.3.0.2", "114028.10.1.2", "114413.1.7.23.3", "114414.1.7.23.3",
                  "113733.1.7.48.1", "114404.1.1.2.4.1", "113733.1.7.23.6"},
                 found))
        return found;
    // The CA/Browser Forum's own EV policy marks every EV certificate issued today.
    return policies.find("2.16.756.1.83.21.0") != std::string::npos ||
           policies.find("2.16.756.80.1.1.1.1") != std::string::npos ||
           policies.find("2.23.140.1.1") != std::string::npos;
}

void TX509Base::SaveIntermediatesToBio(BIO* bio, bool addInfoText, const std::string& comment)
{
    // A BIO and at least one intermediate are both required; a missing one raises.
    if (!bio) throw EX509Exception("BIO not assigned");
    if (FInters.empty()) throw EX509Exception("X509Inters not assigned");
    TNetSslFunctions& f = NetSsl();
    for (X509* inter : FInters) {
        // A root travels with its trust store, not with the chain a server sends.
        if (f.X509_check_issued(inter, inter) == X509_V_OK) continue;
        // The temporary wrapper writes with the same options through SaveCertToBio; it duplicates
        // inter, so FInters keeps its own references.
        TX509Base one(inter);
        one.SaveCertToBio(bio, addInfoText, comment);
        // Two line feeds follow every certificate written, including the last one.
        if (f.BIO_write(bio, "\n\n", 2) != 2) throw EX509Exception("Error writing text to BIO");
    }
}

void TX509Base::ReadFromText(const std::string& text, int keyMode, std::string& errors,
                             const std::string& passPhrase, bool loadInters)
{
    errors.clear();
    TNetSslFunctions& f = NetSsl();
    // A PEM marker anywhere in text selects the PEM path; anything else is read as one DER
    // certificate.
    if (text.find("-----BEGIN ") != std::string::npos) {
        std::string stackErrors;
        std::vector<X509*> certs = ReadPemCertificates(text, stackErrors);
        if (!stackErrors.empty()) errors = "Reading X509 Base64 certificate: " + stackErrors;
        // When no certificate is read, the current certificate stays as it was and only the error
        // text grows.
        if (certs.empty()) {
            if (!errors.empty()) errors += "\r\n";
            errors += "No X509 Base64 certificate found";
        } else {
            FreeCert();
            ResetVerification();
            // certs[0] is taken over without a copy. The other entries replace FInters or are
            // freed here, so each returned certificate is owned exactly once.
            FX509 = certs[0];
            if (certs.size() > 1 && loadInters) {
                FreeInters();
                FInters.assign(certs.begin() + 1, certs.end());
            } else {
                for (std::size_t i = 1; i < certs.size(); ++i)
                    f.X509_free(certs[i]);
            }
        }
        // keyMode 1 and 2 both look for a key in the same text as the certificates.
        if (keyMode != 0) {
            std::string keyError;
            EVP_PKEY* key = ReadPemPrivateKey(text, passPhrase, keyError);
            if (key) {
                // AssignKey takes its own reference, so the one ReadPemPrivateKey returned is
                // released right away.
                AssignKey(key);
                f.EVP_PKEY_free(key);
                // A key that does not match stays assigned; the mismatch shows only in errors.
                if (FX509 && f.X509_check_private_key(FX509, FPrivateKey) < 1) {
                    f.ERR_clear_error();
                    if (!errors.empty()) errors += "\r\n";
                    errors += "Certificate and private key do not match";
                }
            } else if (keyMode == 2) {
                // Only keyMode 2 reports a missing or unreadable key; keyMode 1 clears the queued
                // OpenSSL error and carries on.
                if (!errors.empty()) errors += "\r\n";
                errors += keyError;
            } else {
                f.ERR_clear_error();
            }
        }
        return;
    }
    // Hands BIO_new_mem_buf at most INT32_MAX bytes, since its length is an int.
    BIO* bio =
        f.BIO_new_mem_buf(text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX)));
    X509* cert = bio ? f.d2i_X509_bio(bio, nullptr) : nullptr;
    if (bio) f.BIO_free(bio);
    if (!cert) {
        f.ERR_clear_error();
        errors = "Error reading X509 DER certificate";
    }
    // A failed DER read still frees the current certificate and leaves none. Key and intermediates
    // are not touched on this path.
    FreeCert();
    ResetVerification();
    FX509 = cert;
}

void TX509Base::SaveCertToBio(BIO* bio, bool addInfoText, const std::string& comment)
{
    if (!bio) throw EX509Exception("BIO not assigned");
    if (!FX509) throw EX509Exception("X509 not assigned");
    TNetSslFunctions& f = NetSsl();
    if (addInfoText) {
        // The summary's CRLFs are cut down to LFs before it goes ahead of the PEM block.
        std::string info = SummaryText(false) + "\r\n";
        info.erase(std::remove(info.begin(), info.end(), '\r'), info.end());
        if (f.BIO_write(bio, info.data(), static_cast<int>(info.size())) <= 0)
            throw EX509Exception("Error writing text to BIO");
    }
    // comment appears only in the error text, never in the written output.
    if (f.PEM_write_bio_X509(bio, FX509) != 1)
        throw EX509Exception("\r\nError writing certificate to " + comment + " - " +
                             NetOpenSslErrorText(false) + "\r\n");
}

void TX509Base::SaveKeyToBio(BIO* bio, const std::string& passPhrase, std::uint32_t cipherType)
{
    if (!bio) throw EX509Exception("BIO not assigned");
    if (!FPrivateKey) throw EX509Exception("Private key not assigned");
    TNetSslFunctions& f = NetSsl();
    // Type 0 means no cipher; any other code is looked up through NetEvpCipherForType.
    const EVP_CIPHER* cipher = cipherType == 0 ? nullptr : NetEvpCipherForType(cipherType);
    const std::string what = cipher ? "Error writing private key under " + NetEvpCipherNameForType(cipherType)
                                    : "Error writing private key";
    const auto fail = [&what](const std::string& reason) {
        throw EX509Exception("\r\n" + what + " - " + reason + "\r\n");
    };
    // Asked for a cipher, the key is never written in the clear ...
    if (cipher == f.EVP_enc_null()) fail("the cipher is not available");
    // ... nor under another cipher: the file names the cipher by its object identifier, and for
    // triple DES in CFB mode OpenSSL would take single DES's (and encrypt with that).
    if (cipher && f.EVP_CIPHER_get_type(cipher) != f.EVP_CIPHER_get_nid(cipher))
        fail("the cipher has no identifier of its own to be named by");
    // An empty pass phrase is handed over as a null pointer with length 0.
    char* pass = passPhrase.empty() ? nullptr : const_cast<char*>(passPhrase.c_str());
    if (f.PEM_write_bio_PKCS8PrivateKey(bio, FPrivateKey, cipher, pass, static_cast<int>(passPhrase.size()),
                                        nullptr, nullptr) != 1)
        fail(NetOpenSslErrorText(false));
}

void TX509Base::SaveToBio(BIO* bio, bool addKey, const std::string& passPhrase, bool addInfoText)
{
    // When a key is asked for, it follows the certificate after two line feeds and is written with
    // cipher type 0, so it goes out unencrypted.
    SaveCertToBio(bio, addInfoText);
    if (addKey) {
        NetSsl().BIO_write(bio, "\n\n", 2);
        SaveKeyToBio(bio, passPhrase, 0);
    }
}

std::string TX509Base::SaveCertToText(bool addInfoText)
{
    BIO* bio = NetSsl().BIO_new(NetSsl().BIO_s_mem());
    if (!bio) throw EX509Exception("BIO not assigned");
    // The BIO is freed on both paths, and a failure is rethrown unchanged.
    try {
        SaveCertToBio(bio, addInfoText);
    } catch (...) {
        NetSsl().BIO_free(bio);
        throw;
    }
    std::string text = bioText(bio);
    NetSsl().BIO_free(bio);
    return text;
}

TX509Base* TX509List::AddCert(X509* cert)
{
    // Each entry copies cert through the TX509Base constructor. The returned pointer is owned by
    // the list and stays valid until Clear.
    FItems.push_back(std::make_unique<TX509Base>(cert));
    return FItems.back().get();
}

TX509Base* TX509List::FindByDigest(const std::string& digest) const
{
    // digest must be the 20 raw bytes of a SHA-1, not its hex text; any other length finds
    // nothing.
    if (digest.size() != 20) return nullptr;
    // Scans linearly. Each candidate's SHA-1 is computed and cached on first comparison, and a
    // digest failure throws out of this const method.
    for (const auto& item : FItems)
        if (item->HasCert() && item->Sha1Hash() == digest) return item.get();
    return nullptr;
}

TX509Base* TX509List::FindByCert(X509* cert) const
{
    if (!cert) return nullptr;
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A certificate whose digest cannot be computed is simply not found, rather than raising.
    if (NetSsl().X509_digest(cert, NetSsl().EVP_sha1(), buf, &len) != 1) return nullptr;
    return FindByDigest(std::string(reinterpret_cast<const char*>(buf), len));
}

} // namespace sv
