// Certificates read from PEM and DER, checked against what `openssl x509` prints.
#include "internet/tls/x509_base.h"

#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "support/tools.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace sv {
namespace {

// Tests that certificates, keys and chains loaded into TX509Base give the same fields,
// fingerprints, dates and files that the `openssl` command-line tool reports, and that host
// matching, list lookup, EV policy detection and key encryption behave as expected. Each test runs
// against a fresh temporary directory. The fixture first requires the tool to be present, then
// generates the test certificates and keys into that directory. The helpers toolField and upper
// turn the tool's printed output into bare strings that can be compared with the class's getters.
// Tests that need more certificates or files create them with the tool in the same directory.
std::string toolField(const std::filesystem::path& cert, const std::string& option)
{
    auto r = test::runTool({"openssl", "x509", "-in", cert.string(), "-noout", option});
    std::string out = r.out;
    // Trailing CR and LF are stripped so the field compares exactly with a getter's value; on
    // Windows-style output both may be present.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    // Keeps only the text after the first '=', as in "serial=1A2B". With no '=', find returns npos
    // and npos + 1 wraps to 0, so the whole line is returned.
    return out.substr(out.find('=') + 1);
}

std::string upper(std::string s)
{
    // The cast to unsigned char keeps toupper defined for bytes above 127 where char is signed.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

class X509BaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skips the test when the tool is absent, before any fixture work starts.
        SV_REQUIRE_TOOLS("openssl");
        fx = test::makeTlsFixtures(dir.path());
        // A failed ASSERT here ends SetUp, and gtest does not run the test body.
        ASSERT_TRUE(fx.ok);
    }
    test::TempDir dir;
    test::TlsFixtures fx;
};

TEST_F(X509BaseTest, PemFieldsMatchTheTool)
{
    TX509Base x;
    std::string errors;
    x.ReadFromText(test::readFile(fx.serverCert), 0, errors);
    ASSERT_TRUE(errors.empty()) << errors;
    ASSERT_TRUE(x.HasCert());
    EXPECT_EQ(x.SubjectCName(), "localhost");
    EXPECT_EQ(x.SubjectOName(), "Loopback");
    EXPECT_EQ(x.SubjectOUName(), "Unit");
    EXPECT_EQ(x.IssuerCName(), "Sonovault Test CA");
    EXPECT_EQ(x.IssuerOName(), "Sonovault Tests");
    // Both sides are upper-cased because only the digits are compared, not the case of the hex
    // letters.
    EXPECT_EQ(upper(x.SerialHex()), upper(toolField(fx.serverCert, "-serial")));
    std::string fp = toolField(fx.serverCert, "-fingerprint");
    fp.erase(std::remove(fp.begin(), fp.end(), ':'), fp.end());
    // Sha1Hex is compared without case folding, so it must give the same letter case as the tool's
    // colon-free fingerprint.
    EXPECT_EQ(x.Sha1Hex(), fp);
    std::string fp256 =
        test::runTool({"openssl", "x509", "-in", fx.serverCert.string(), "-noout", "-fingerprint", "-sha256"})
            .out;
    // Unlike toolField, this path does not trim, so the trailing newline is removed separately
    // below.
    fp256 = fp256.substr(fp256.find('=') + 1);
    fp256.erase(std::remove(fp256.begin(), fp256.end(), ':'), fp256.end());
    fp256.erase(std::remove(fp256.begin(), fp256.end(), '\n'), fp256.end());
    EXPECT_EQ(x.Sha256HashHex(), fp256);
    EXPECT_EQ(x.SigAlgName(), "sha256WithRSAEncryption");
    EXPECT_EQ(x.PublicKeyText(), "RSA Key Encryption 2048 bits, 112 security bits");
    EXPECT_EQ(x.SanDnsNames(), "localhost");
    EXPECT_EQ(x.SanIpAddresses(), "127.0.0.1");
    // The server certificate is issued by the test CA, so its issuer differs from its subject.
    EXPECT_FALSE(x.IsSelfIssued());
    // Dates: the tool prints notAfter in GMT; compare through our ISO text's date part.
    const auto end = test::runTool(
        {"openssl", "x509", "-in", fx.serverCert.string(), "-noout", "-enddate", "-dateopt", "iso_8601"});
    // The date comparison is skipped when the tool run fails, for example if it rejects -dateopt.
    if (end.ok()) {
        // The output looks like "notAfter=YYYY-MM-DD ...". Offset 9 skips "notAfter=", and the
        // next 10 characters are the date, which is matched against the first 10 of the ISO text.
        EXPECT_EQ(end.out.substr(9, 10), NetDateTimeToISOText(x.ExpiryDate(), false).substr(0, 10));
    }
    const std::string summary = x.SummaryText(false);
    // SummaryText lines end in CRLF, and the search includes the terminator, so extra text on the
    // line would fail.
    EXPECT_NE(summary.find("Issued to (CN): localhost, (O): Loopback, (OU): Unit\r\n"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("Alt Domains (SAN): localhost\r\nAlt IP: 127.0.0.1\r\n"), std::string::npos);
    EXPECT_NE(summary.find("Issuer (CN): Sonovault Test CA, (O): Sonovault Tests\r\n"), std::string::npos);
}

TEST_F(X509BaseTest, SelfSignedSummaryAndDer)
{
    // A DER copy of the CA shows that ReadFromText takes binary DER through the same call it uses
    // for PEM.
    const auto der = dir.path() / "ca.der";
    ASSERT_TRUE(
        test::runTool({"openssl", "x509", "-in", fx.caCert.string(), "-outform", "DER", "-out", der.string()})
            .ok());
    TX509Base x;
    std::string errors;
    x.ReadFromText(test::readFile(der), 0, errors);
    ASSERT_TRUE(errors.empty()) << errors;
    EXPECT_EQ(x.SubjectCName(), "Sonovault Test CA");
    EXPECT_TRUE(x.IsSelfIssued());
    const std::string summary = x.SummaryText(true);
    EXPECT_NE(summary.find("Issuer: Self Signed\r\n"), std::string::npos);
    // For a self-issued certificate, the issuer detail lines are replaced entirely by the "Self
    // Signed" line.
    EXPECT_EQ(summary.find("Issuer (CN)"), std::string::npos);
    // Written back as PEM, the tool reads the same certificate.
    const auto pem = dir.path() / "back.pem";
    std::ofstream(pem) << x.SaveCertToText(false);
    // Equal fingerprints show that the PEM written back encodes the same certificate bytes.
    EXPECT_EQ(toolField(pem, "-fingerprint"), toolField(fx.caCert, "-fingerprint"));

    TX509Base bad;
    bad.ReadFromText("not a certificate", 0, errors);
    // Text that is not PEM falls through to DER parsing, so its failure reports the DER error.
    EXPECT_EQ(errors, "Error reading X509 DER certificate");
    EXPECT_FALSE(bad.HasCert());
    // Without a certificate, the expiry getter returns the sentinel rather than failing.
    EXPECT_EQ(bad.ExpiryDate(), kX509NoDate);
    // Asking for an index with no certificate loaded throws instead of returning nothing.
    EXPECT_THROW(bad.ExtensionAt(-1), EX509Exception);
}

TEST_F(X509BaseTest, KeysAndIntermediates)
{
    const std::string chain =
        test::readFile(fx.serverCert) + test::readFile(fx.caCert) + test::readFile(fx.otherCaCert);
    TX509Base x;
    std::string errors;
    // With mode 2 and a key appended, the key is loaded, and the two certificates after the leaf
    // become intermediates.
    x.ReadFromText(chain + test::readFile(fx.serverKey), 2, errors);
    EXPECT_TRUE(errors.empty()) << errors;
    EXPECT_TRUE(x.HasKey());
    EXPECT_EQ(x.IntermediateCount(), 2);
    TX509Base only;
    // With the trailing false, the extra certificates are not kept as intermediates, while the
    // first one still becomes the subject.
    only.ReadFromText(chain, 0, errors, {}, false);
    EXPECT_EQ(only.IntermediateCount(), 0);
    EXPECT_EQ(only.SubjectCName(), "localhost");
    TX509Base mismatch;
    mismatch.ReadFromText(test::readFile(fx.serverCert) + test::readFile(fx.caKey), 1, errors);
    // The exact match depends on ReadFromText leaving only this read's message in errors. Mode 1
    // checks that the key belongs to the certificate.
    EXPECT_EQ(errors, "Certificate and private key do not match");
    TX509Base noKey;
    noKey.ReadFromText(test::readFile(fx.serverCert), 2, errors);
    // Mode 2 requires a private key in the text.
    EXPECT_EQ(errors, "No private key found in PEM file");
}

TEST_F(X509BaseTest, HostMatching)
{
    TX509Base x;
    std::string errors;
    x.ReadFromText(test::readFile(fx.serverCert), 0, errors);
    EXPECT_TRUE(x.MatchesHost("localhost"));
    EXPECT_TRUE(x.MatchesHost("LOCALHOST"));
    EXPECT_TRUE(x.MatchesHost("127.0.0.1"));
    EXPECT_FALSE(x.MatchesHost("example.org"));
    // An empty host matches nothing, not even a certificate with names.
    EXPECT_FALSE(x.MatchesHost(""));
    // The wildcard here spans more than one label ("a.b.") and ignores case.
    EXPECT_TRUE(NetMatchHostMask("*.example.org", "a.b.Example.org"));
    // The bare parent domain does not match its own wildcard.
    EXPECT_FALSE(NetMatchHostMask("*.example.org", "example.org"));
}

TEST_F(X509BaseTest, ListFindsByDigest)
{
    TX509Base x;
    std::string errors;
    x.ReadFromText(test::readFile(fx.serverCert), 0, errors);
    TX509List list;
    list.AddCert(x.X509Handle());
    // FindByCert and FindByDigest return the list's own stored entry, the same pointer as list[0].
    EXPECT_EQ(list.FindByCert(x.X509Handle()), list[0]);
    EXPECT_EQ(list.FindByDigest(x.Sha1Hash()), list[0]);
    // A digest one character short of the full value finds nothing, so lookup needs the whole
    // digest.
    EXPECT_EQ(list.FindByDigest(x.Sha1Hash().substr(0, 19)), nullptr);
}

TEST_F(X509BaseTest, ExtendedValidationPolicies)
{
    struct Case
    {
        const char* policies; // certificatePolicies of a certificate signed by the test CA; empty: none
        // Expected result of HasEvPolicy, and also whether the summary names the certificate as
        // EV.
        bool ev;
    } cases[] = {{"", false},
                 {"2.16.840.1.114412.2.1", true},
                 {"1.3.6.1.4.1.34697.2.1", true},
                 {"1.3.6.1.4.1.99999.1", false},
                 {"2.23.140.1.1", true},
                 {"2.23.140.1.2.1", false}};
    int n = 0;
    for (const auto& tc : cases) {
        // Each case gets its own file stem (ev0, ev1, ...), so keys, CSRs and certificates from
        // different cases never overwrite one another.
        const auto stem = dir.path() / ("ev" + std::to_string(n++));
        // The case with no policies still writes an extension, so the extension file is never
        // empty while the certificate carries no certificatePolicies.
        std::ofstream(stem.string() + ".ext")
            << (tc.policies[0] ? std::string("certificatePolicies=") + tc.policies
                               : std::string("basicConstraints=CA:FALSE"))
            << "\n";
        ASSERT_TRUE(
            test::runTool({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=ev.example",
                           "-keyout", stem.string() + ".key", "-out", stem.string() + ".csr"})
                .ok());
        // -CAcreateserial creates the CA serial file on the first case and reuses it afterwards.
        ASSERT_TRUE(
            test::runTool({"openssl", "x509", "-req", "-in", stem.string() + ".csr", "-CA",
                           fx.caCert.string(), "-CAkey", fx.caKey.string(), "-CAcreateserial", "-days", "2",
                           "-extfile", stem.string() + ".ext", "-out", stem.string() + ".pem"})
                .ok());
        TX509Base cert;
        std::string errors;
        cert.ReadFromText(test::readFile(stem.string() + ".pem"), 0, errors);
        ASSERT_TRUE(cert.HasCert()) << errors;
        EXPECT_EQ(cert.HasEvPolicy(), tc.ev) << tc.policies;
        EXPECT_EQ(cert.SummaryText(false).find("Extended Validation (EV) SSL Server Certificate") !=
                      std::string::npos,
                  tc.ev)
            << tc.policies;
    }
}

TEST_F(X509BaseTest, SavesTheIntermediatesButNotTheRoot)
{
    TX509Base chain;
    std::string errors;
    // Leaf, then an issued certificate and a self-signed root as the intermediates.
    chain.ReadFromText(
        test::readFile(fx.clientCert) + test::readFile(fx.serverCert) + test::readFile(fx.caCert), 0, errors);
    // The root is self-signed, yet it is counted as an intermediate here.
    ASSERT_EQ(chain.IntermediateCount(), 2) << errors;
    TNetSslFunctions& f = NetSsl();
    BIO* bio = f.BIO_new(f.BIO_s_mem());
    chain.SaveIntermediatesToBio(bio, false);
    // One read into an 8192-byte buffer; the result is then trimmed to the bytes read, with a
    // negative return treated as 0.
    std::string out(8192, '\0');
    out.resize(
        static_cast<std::size_t>(std::max(0, f.BIO_read(bio, out.data(), static_cast<int>(out.size())))));
    f.BIO_free(bio);
    const auto saved = dir.path() / "inters.pem";
    std::ofstream(saved, std::ios::binary) << out;
    // Exactly the server certificate, as the tool reads it, followed by two line feeds after its PEM text.
    EXPECT_EQ(toolField(saved, "-fingerprint"), toolField(fx.serverCert, "-fingerprint"));
    // The 25 characters of "-----END CERTIFICATE-----" plus three line feeds make 28: the PEM
    // line's own LF, then the two extra ones.
    EXPECT_EQ(out.substr(out.size() - 28), "-----END CERTIFICATE-----\n\n\n");
    // The same offset for the first and last BEGIN means only one certificate was written, so the
    // self-signed root was skipped.
    EXPECT_EQ(out.find("BEGIN CERTIFICATE"), out.rfind("BEGIN CERTIFICATE"));

    TX509Base alone;
    alone.ReadFromText(test::readFile(fx.serverCert), 0, errors);
    BIO* other = f.BIO_new(f.BIO_s_mem());
    // A certificate with no intermediates throws instead of writing an empty result.
    EXPECT_THROW(alone.SaveIntermediatesToBio(other, false), EX509Exception);
    f.BIO_free(other);
}

// Every cipher code: the key is saved encrypted under the code's cipher (the tool opens it with
// the pass phrase, and the file names that cipher), or an error names the cipher and nothing is
// written; never a key in the clear. Code 0 alone writes the key unencrypted.
TEST_F(X509BaseTest, KeySavedUnderACipherCodeOpensWithThePassPhrase)
{
    TX509Base x;
    std::string errors;
    x.ReadFromText(test::readFile(fx.serverCert) + test::readFile(fx.serverKey), 2, errors);
    ASSERT_TRUE(x.HasKey()) << errors;
    TNetSslFunctions& f = NetSsl();
    const std::vector<std::string> legacyArgs = {"-provider", "legacy", "-provider", "default"};
    // Returns the key's public half as PEM. On failure it returns "failed: " plus stderr, which
    // can never equal a successful result.
    const auto toolKey = [&](const std::filesystem::path& key, const char* pass, bool legacy) {
        std::vector<std::string> args = {"openssl", "pkey", "-in", key.string(), "-pubout"};
        if (pass) args.insert(args.end(), {"-passin", std::string("pass:") + pass});
        if (legacy) args.insert(args.end(), legacyArgs.begin(), legacyArgs.end());
        const auto r = test::runTool(args);
        return r.ok() ? r.out : std::string("failed: ") + r.err;
    };
    const std::string plain = toolKey(fx.serverKey, nullptr, false);
    // An rfind at position 0 returning 0 means the output starts with the public-key header.
    ASSERT_EQ(plain.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u) << plain;
    const auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };

    // In code order; "legacy" saves only with the legacy provider loaded (Blowfish lives there).
    enum Outcome
    {
        Clear,
        Saved,
        Legacy,
        Refused
    };
    struct Case
    {
        const char* cipher;
        Outcome outcome;
    };
    // Array index equals the cipher code, so the loop below passes each code together with its own
    // case.
    const Case cases[] = {
        {"none", Clear},           {"AES-128-CBC", Saved},    {"AES-128-CFB", Saved},
        {"AES-128-ECB", Saved},    {"AES-128-OFB", Saved},    {"AES-128-GCM", Refused},
        {"AES-128-OCB", Refused},  {"AES-128-CCM", Refused},  {"AES-192-CBC", Saved},
        {"AES-192-CFB", Saved},    {"AES-192-ECB", Saved},    {"AES-192-OFB", Saved},
        {"AES-192-GCM", Refused},  {"AES-192-OCB", Refused},  {"AES-192-CCM", Refused},
        {"AES-256-CBC", Saved},    {"AES-256-CFB", Saved},    {"AES-256-ECB", Saved},
        {"AES-256-OFB", Saved},    {"AES-256-GCM", Refused},  {"AES-256-OCB", Refused},
        {"AES-256-CCM", Refused},  {"BF-CBC", Legacy},        {"BF-CFB", Refused},
        {"BF-ECB", Refused},       {"BF-OFB", Refused},       {"ChaCha20", Refused},
        {"DES-EDE3-CBC", Saved},   {"DES-EDE3-CFB", Refused}, {"DES-EDE3-ECB", Refused},
        {"DES-EDE3-OFB", Refused}, {"IDEA-CBC", Refused},     {"IDEA-CFB", Refused},
        {"IDEA-ECB", Refused},     {"IDEA-OFB", Refused},     {"cipher type 35", Refused},
    };
    const auto run = [&](std::uint32_t code, const Case& c, bool legacyLoaded) {
        SCOPED_TRACE(std::to_string(code) + " " + c.cipher);
        BIO* bio = f.BIO_new(f.BIO_s_mem());
        std::string failure;
        try {
            // A throw is captured rather than failing the test, because Refused cases expect one.
            x.SaveKeyToBio(bio, "secret", code);
        } catch (const EX509Exception& e) {
            failure = e.what();
        }
        std::string out(8192, '\0');
        out.resize(
            static_cast<std::size_t>(std::max(0, f.BIO_read(bio, out.data(), static_cast<int>(out.size())))));
        f.BIO_free(bio);
        // Legacy cases count as saved only when the legacy provider is loaded for this run.
        const bool saved = c.outcome == Saved || (c.outcome == Legacy && legacyLoaded);
        if (c.outcome == Clear) {
            EXPECT_TRUE(failure.empty()) << failure;
            EXPECT_NE(out.find("BEGIN PRIVATE KEY"), std::string::npos);
            return;
        }
        // For every code except 0, no unencrypted private key may appear, whether the save
        // succeeds or fails.
        EXPECT_EQ(out.find("BEGIN PRIVATE KEY"), std::string::npos);
        if (!saved) {
            EXPECT_TRUE(out.empty()) << out;
            // The refusal message begins with CRLF and names the cipher asked for, and nothing at
            // all has been written to the BIO.
            EXPECT_EQ(
                failure.rfind("\r\nError writing private key under " + std::string(c.cipher) + " - ", 0), 0u)
                << failure;
            return;
        }
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_NE(out.find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos);
        const auto file = dir.path() / ("key" + std::to_string(code) + ".pem");
        std::ofstream(file, std::ios::binary) << out;
        EXPECT_EQ(toolKey(file, "secret", legacyLoaded), plain);
        // A wrong pass phrase must not recover the same public key.
        EXPECT_NE(toolKey(file, "wrong", legacyLoaded), plain);
        // The file names the cipher asked for.
        const auto parsed = test::runTool({"openssl", "asn1parse", "-in", file.string()});
        // asn1parse prints algorithm objects in lower case after a colon, such as ":aes-128-cbc".
        EXPECT_NE(parsed.out.find(":" + lower(c.cipher)), std::string::npos) << parsed.out;
    };
    // Whether the legacy provider was already loaded decides how code 22 (BF-CBC) is judged in the
    // first pass.
    const bool legacyAtStart = f.OSSL_PROVIDER_available(nullptr, "legacy") == 1;
    for (std::uint32_t code = 0; code < std::size(cases); ++code)
        run(code, cases[code], legacyAtStart);
    // The high bit is not part of the code.
    run(2u | 0x80000000u, cases[2], legacyAtStart);
    // Code 5 with the high bit set must still be refused as AES-128-GCM. Code 2 above must still
    // save as AES-128-CFB.
    run(5u | 0x80000000u, cases[5], legacyAtStart);
    // With the legacy provider, Blowfish in CBC mode saves; the other refusals stay.
    if (NetOpenSslMajor() >= 3 && NetLoadProviders(true, false))
        for (const std::uint32_t code : {22u, 23u, 28u})
            run(code, cases[code], true);
}

} // namespace
} // namespace sv
