// Content codings of HTTP responses: the process-wide registry of known codings, the
// "Accept-Encoding" value built from it, and the per-response decoder chain between the body
// bytes and the client's receive stream.
//
// By default the registry holds only the placeholders "identity" and "*" (both pass bytes
// through). RegisterZlibContentCodings adds real "gzip" and "deflate" decoders on zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sv {

class TStream;

class EHttpContentCodingException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A decoding step produced more than the handler's output bound.
class EHttpContentTooLarge : public EHttpContentCodingException
{
public:
    using EHttpContentCodingException::EHttpContentCodingException;
};

// Each coding multiplies what a few bytes can become (a deflate stream inflates up to about
// 1000 times): two layers are what real servers send; a third is only ever a bomb.
constexpr std::size_t kMaxStackedCodings = 2;

using THttpCodingWrite = std::function<void(const void* buffer, std::size_t count)>;

// One decoding step. Its coding name is derived from its class name: the part after
// "THttpContentCoding" (a class named otherwise must override GetCoding).
class THttpContentCoding
{
public:
    explicit THttpContentCoding(THttpCodingWrite output) : FOutput(std::move(output)) {}
    virtual ~THttpContentCoding() = default;
    virtual bool IsAvailable() const { return true; }
    virtual std::string ClassName() const = 0;
    virtual std::string GetCoding() const;
    // The body ended; raises EHttpContentCodingException when its stream did not.
    virtual void Complete() {}
    virtual void WriteBuffer(const void* buffer, std::size_t count) = 0;

protected:
    THttpCodingWrite FOutput;
};

// The placeholder codings: bytes pass unchanged.
class THttpCCodIdentity : public THttpContentCoding
{
public:
    using THttpContentCoding::THttpContentCoding;
    std::string ClassName() const override { return "THttpCCodIdentity"; }
    std::string GetCoding() const override { return "identity"; }
    void WriteBuffer(const void* buffer, std::size_t count) override { FOutput(buffer, count); }
};

class THttpCCodStar : public THttpContentCoding
{
public:
    using THttpContentCoding::THttpContentCoding;
    std::string ClassName() const override { return "THttpCCodStar"; }
    std::string GetCoding() const override { return "*"; }
    void WriteBuffer(const void* buffer, std::size_t count) override { FOutput(buffer, count); }
};

using THttpCodingFactory = std::function<std::unique_ptr<THttpContentCoding>(THttpCodingWrite output)>;

struct TContCodingEntry
{
    THttpCodingFactory Factory;
    std::string Coding; // may be a comma-separated list of aliases
    bool Available = true;
    float Quality = 0;
};

// The process-wide registry (created on first use).
class TContCodingsList
{
public:
    static TContCodingsList& Instance();
    void Register(const THttpCodingFactory& factory, float quality);
    // The index of the last entry with an alias equal to name (case ignored); -1 when none.
    int Find(const std::string& name) const;
    const std::vector<TContCodingEntry>& Items() const { return FItems; }

private:
    TContCodingsList();
    std::vector<TContCodingEntry> FItems;
};

// Registers "gzip" (alias "x-gzip") and "deflate" on zlib, both with quality 1, once.
void RegisterZlibContentCodings();

struct THttpContCodItem
{
    int Index = 0; // into the registry
    bool Enabled = true;
    float Quality = 0;
};

class THttpContCodHandler
{
public:
    // stream: the client's ReceiveStream field (read at every write, so it may change);
    // docData: the client's OnDocData raiser.
    THttpContCodHandler(TStream* const* stream, THttpCodingWrite docData);
    ~THttpContCodHandler();

    std::string HeaderText();
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    bool UseQuality() const { return FUseQuality; }
    void SetUseQuality(bool value);
    std::vector<THttpContCodItem>& Items() { return FItems; }
    void SetRecalcHeader() { FRecalc = true; }

    // Builds the decoder chain for a Content-Encoding value; false when a coding is unknown
    // (the body then passes undecoded). More than kMaxStackedCodings codings raise
    // EHttpContentTooLarge.
    bool Prepare(const std::string& encodings);
    // The most bytes any step of the chain may produce for one response (0: no bound). Passing
    // it raises EHttpContentTooLarge from WriteBuffer before the excess is written anywhere,
    // so a decoder stops inside the very block that crossed the bound.
    void SetMaxOutput(std::int64_t value) { FMaxOutput = value; }
    void WriteBuffer(const void* buffer, std::size_t count) { FInputWrite(buffer, count); }
    // The body ended: raises EHttpContentCodingException when a coded stream did not reach its end.
    void Complete();

private:
    void OutputWrite(const void* buffer, std::size_t count);
    void ClearDecoders();
    // Counts count more bytes out of the step at index stage; raises past the bound.
    void CountOutput(std::size_t stage, std::size_t count);

    TStream* const* FStream;
    THttpCodingWrite FDocData;
    THttpCodingWrite FInputWrite;
    std::vector<std::unique_ptr<THttpContentCoding>> FDecoders;
    std::vector<THttpContCodItem> FItems;
    std::vector<std::int64_t> FProduced; // per step; the last is the final output
    std::int64_t FMaxOutput = 0;
    std::string FHeaderText;
    bool FRecalc = true;
    bool FEnabled = false;
    bool FUseQuality = false;
};

} // namespace sv
