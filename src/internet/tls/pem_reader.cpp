// PEM scanning shared by the context and the certificate objects.
#include "internet/tls/pem_reader.h"

#include <algorithm>

namespace sv {

namespace {

// Blocks shorter than this cannot hold a certificate and are passed over.
constexpr std::size_t kMinPemBlock = 390;

// Byte offset and length of one PEM block inside the scanned text; `substr` with both gives the
// block back.
struct Block
{
    std::size_t start, length;
};

// Finds each block from a "-----BEGIN " marker through the end of the line holding the next
// "-----END " marker. Labels are not compared, and scanning stops at a BEGIN with no END after it.
// Example: "-----BEGIN X-----\nAAA\n-----END X-----\n" gives one block at 0 of length 38.
std::vector<Block> pemBlocks(const std::string& text)
{
    std::vector<Block> blocks;
    std::size_t pos = 0;
    while (true) {
        const std::size_t begin = text.find("-----BEGIN ", pos);
        if (begin == std::string::npos) break;
        const std::size_t end = text.find("-----END ", begin);
        if (end == std::string::npos) break;
        std::size_t lf = text.find('\n', end);
        // The line break is taken into the block; with no line break after the END marker, the
        // block ends at the end of the text.
        lf = lf == std::string::npos ? text.size() : lf + 1;
        blocks.push_back({begin, lf - begin});
        // The next search starts after this block, so blocks never overlap.
        pos = lf;
    }
    return blocks;
}

// `BIO_new_mem_buf` takes an int length, so sizes above INT32_MAX are capped instead of wrapping
// to a negative value.
int boundedLength(std::size_t n)
{
    return static_cast<int>(std::min<std::size_t>(n, INT32_MAX));
}

// Copies at most size bytes of the pass phrase into buf, with no terminator, and returns the
// count, which OpenSSL reads as the length. No phrase, or no room, gives 0.
extern "C" int passwordCallback(char* buf, int size, int, void* userdata)
{
    const auto* pass = static_cast<const std::string*>(userdata);
    if (!pass || size <= 0) return 0;
    const int n = static_cast<int>(std::min<std::size_t>(pass->size(), static_cast<std::size_t>(size)));
    std::copy_n(pass->data(), n, buf);
    return n;
}

} // namespace

// The moved-from stack is emptied so its destructor frees none of the handles now held here.
TPemStack::TPemStack(TPemStack&& other) noexcept : Certs(std::move(other.Certs)), Crls(std::move(other.Crls))
{
    other.Certs.clear();
    other.Crls.clear();
}

TPemStack::~TPemStack()
{
    TNetSslFunctions& f = NetSsl();
    for (X509* c : Certs)
        f.X509_free(c);
    for (X509_CRL* c : Crls)
        f.X509_CRL_free(c);
}

// The swap leaves Certs empty, so the destructor no longer frees those certificates; revocation
// lists stay owned here.
std::vector<X509*> TPemStack::TakeCerts()
{
    std::vector<X509*> certs;
    certs.swap(Certs);
    return certs;
}

TPemStack ReadPemStack(const std::string& text, bool wantCrl, std::string& errors)
{
    TPemStack stack;
    // Only text with neither marker is reported here. Text with markers but no complete block
    // gives an empty stack and no error.
    if (text.find("-----BEGIN ") == std::string::npos && text.find("-----END ") == std::string::npos) {
        errors = "No PEM Content Found";
        return stack;
    }
    TNetSslFunctions& f = NetSsl();
    int count = 0;
    for (const Block& b : pemBlocks(text)) {
        const std::string block = text.substr(b.start, b.length);
        // Without wantCrl, a list block is handled like any other block and, lacking
        // "CERTIFICATE", skipped.
        const bool crl = wantCrl && block.find("X509 CRL") != std::string::npos;
        // The length rule is for certificates: a list with no entries, signed with a short key,
        // is a valid list shorter than that.
        if (!crl && b.length < kMinPemBlock) continue;
        // Every block that passes the length rule is numbered, including ones then skipped for
        // lacking "CERTIFICATE". So in a file of a long key block followed by a bad certificate
        // block, the error says "Error Cert 2".
        ++count;
        if (!crl && block.find("CERTIFICATE") == std::string::npos) continue;
        BIO* bio = f.BIO_new_mem_buf(block.data(), boundedLength(block.size()));
        bool read = false;
        if (bio && crl) {
            if (X509_CRL* list = f.PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr)) {
                stack.Crls.push_back(list);
                read = true;
            }
        } else if (bio) {
            if (X509* cert = f.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                stack.Certs.push_back(cert);
                read = true;
            }
        }
        if (bio) f.BIO_free(bio);
        if (read) continue;
        if (!errors.empty()) errors += ";\r\n";
        if (crl) {
            errors += "Error CRL " + std::to_string(count) + " - " + NetOpenSslErrorText(false);
        } else {
            // The line-length message is chosen when the first line break at or after offset 49 is
            // missing or lies at offset 150 or later; otherwise the library's own error text is
            // given.
            const std::size_t lf = block.find('\n', 49);
            const bool shortLines = lf != std::string::npos && lf < 150;
            errors += "Error Cert " + std::to_string(count) + " - " +
                      (shortLines ? NetOpenSslErrorText(false)
                                  : std::string("Maximum line length in PEM file is 64"));
        }
        // Clearing the queue keeps one block's failure out of the text reported for the next
        // block.
        f.ERR_clear_error();
    }
    return stack;
}

std::vector<X509*> ReadPemCertificates(const std::string& text, std::string& errors)
{
    // With wantCrl false the temporary stack holds no lists, so after TakeCerts its destructor
    // frees nothing.
    return ReadPemStack(text, false, errors).TakeCerts();
}

EVP_PKEY* ReadPemPrivateKey(const std::string& text, const std::string& passPhrase, std::string& error)
{
    TNetSslFunctions& f = NetSsl();
    for (const Block& b : pemBlocks(text)) {
        const std::string block = text.substr(b.start, b.length);
        // Only the first block naming "PRIVATE KEY" is tried; a failure there is reported without
        // looking at later blocks.
        if (block.find("PRIVATE KEY") == std::string::npos) continue;
        std::string empty;
        auto tryRead = [&](const std::string& pass) {
            BIO* bio = f.BIO_new_mem_buf(block.data(), boundedLength(block.size()));
            if (!bio) return static_cast<EVP_PKEY*>(nullptr);
            EVP_PKEY* key =
                f.PEM_read_bio_PrivateKey(bio, nullptr, passwordCallback, const_cast<std::string*>(&pass));
            f.BIO_free(bio);
            return key;
        };
        EVP_PKEY* key = tryRead(passPhrase);
        // When the given phrase fails, a second read passes an empty string, for which the
        // callback supplies zero bytes.
        if (!key && !passPhrase.empty()) key = tryRead(empty);
        if (!key) error = "Error private key - " + NetOpenSslErrorText(false);
        return key;
    }
    error = "No private key found in PEM file";
    return nullptr;
}

} // namespace sv
