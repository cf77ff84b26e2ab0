// The façade's mask list and the open / close of the PCM chain.
#include "audio/audio_file_facade.h"

#include "audio/ac3/ac3_file.h"
#include "audio/flac/flac_file.h"
#include "audio/monkey/ape_file.h"
#include "audio/mpc/mpc_file.h"
#include "audio/mpeg/mpeg_file.h"
#include "audio/ogg/ogg_file.h"
#include "audio/wav/wav_file.h"
#include "audio/wma/wma_file.h"
#include "components/core/wide_strings.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace sv {

namespace {

// Wraps a format's constructor as a factory that takes the file name; each call of the factory
// builds a fresh object of that format.
template <typename Format> TAudioFileFactory Make()
{
    return [](const WideString& name) -> std::unique_ptr<TAbstractAudioFile> {
        return std::make_unique<Format>(name);
    };
}

// The mask list and the mutex that guards it; RegisterAudioFormat, RegisteredAudioFormats and
// SetFileName each lock it before reading or changing entries.
struct FormatRegistry
{
    std::mutex mutex;
    std::vector<TAudioFormatEntry> entries;
};

FormatRegistry& Registry()
{
    // Built once, on the first call, and never deleted. The order of the entries is the matching
    // order, because SetFileName takes the first mask that matches.
    static FormatRegistry* registry = [] {
        auto* r = new FormatRegistry;
        r->entries = {
            {u"*.wav", aftWav, Make<TWavAudioFile>()}, {u"*.mp[123]", aftMpeg, Make<TMpegAudioFile>()},
            {u"*.wma", aftWma, Make<TWMAAudioFile>()}, {u"*.asf", aftWma, Make<TWMAAudioFile>()},
            {u"*.ogg", aftOgg, Make<TOggFile>()},      {u"*.ape", aftApe, Make<TApeFile>()},
            {u"*.ac3", aftAc3, Make<TAc3File>()},      {u"*.mpc", aftMpc, Make<TMpcFile>()},
            {u"*.flac", aftFlac, Make<TFLACFile>()},
        };
        return r;
    }();
    return *registry;
}

char16_t FoldCase(char16_t c)
{
    // Only ASCII A to Z are folded; every other character comes back unchanged.
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c - u'A' + u'a');
    return c;
}

bool SameChar(char16_t a, char16_t b)
{
    if (a == b || FoldCase(a) == FoldCase(b)) return true;
    // Non-ASCII pairs go to WideSameStr for a case-blind compare. When either character is ASCII
    // and folding did not match, the pair differs, so 'a' against 'Á' is false.
    if (a < 0x80 || b < 0x80) return false;
    return WideSameStr(std::u16string_view(&a, 1), std::u16string_view(&b, 1));
}

// Matches the set starting after '[' against c; answers the position after ']' (npos when
// the set is not closed, then '[' is an ordinary character).
std::size_t MatchSet(std::u16string_view mask, std::size_t pos, char16_t c, bool& matched)
{
    bool negate = false;
    if (pos < mask.size() && mask[pos] == u'!') {
        negate = true;
        ++pos;
    }
    bool found = false;
    bool firstInSet = true;
    // firstInSet makes a ']' right after '[' or "[!" a member, so "[]a]" matches ']' or 'a'.
    while (pos < mask.size() && (mask[pos] != u']' || firstInSet)) {
        firstInSet = false;
        const char16_t low = mask[pos];
        // A range needs a character after '-' that is not ']'. "[1-3]" gives low '1' and high '3',
        // while "[a-]" takes 'a' and '-' as single members.
        if (pos + 2 < mask.size() && mask[pos + 1] == u'-' && mask[pos + 2] != u']') {
            const char16_t high = mask[pos + 2];
            const char16_t folded = FoldCase(c);
            // The range is tested both raw and with ASCII folding, so "[A-Z]" accepts 'q': 'q'
            // lies between 'a' and 'z'.
            if ((c >= low && c <= high) || (folded >= FoldCase(low) && folded <= FoldCase(high)))
                found = true;
            pos += 3;
        } else {
            if (SameChar(c, low)) found = true;
            ++pos;
        }
    }
    // Running off the end means the set was never closed.
    if (pos >= mask.size()) return std::u16string_view::npos;
    // A negated set flips the result: "[!abc]" matches 'd' but not 'a'.
    matched = found != negate;
    return pos + 1;
}

bool MatchFrom(std::u16string_view name, std::size_t n, std::u16string_view mask, std::size_t m, int depth)
{
    // Masks are short; the depth bound keeps a hostile mask from recursing without end.
    if (depth > 64) return false;
    while (m < mask.size()) {
        const char16_t p = mask[m];
        if (p == u'*') {
            // A run of stars counts as one; a trailing star matches whatever is left of the name.
            while (m < mask.size() && mask[m] == u'*')
                ++m;
            if (m == mask.size()) return true;
            // Every split point is tried, including the empty rest at name.size(). "*.wav" against
            // "a.wav" fails from 0 and succeeds from 1.
            for (std::size_t k = n; k <= name.size(); ++k)
                if (MatchFrom(name, k, mask, m, depth + 1)) return true;
            return false;
        }
        // Each mask character other than '*' consumes one name character, so an exhausted name
        // fails here.
        if (n >= name.size()) return false;
        if (p == u'?') {
            ++n;
            ++m;
            continue;
        }
        if (p == u'[') {
            bool matched = false;
            const std::size_t next = MatchSet(mask, m + 1, name[n], matched);
            // An unclosed set falls through to the literal compare of '[' below.
            if (next != std::u16string_view::npos) {
                if (!matched) return false;
                ++n;
                m = next;
                continue;
            }
        }
        if (!SameChar(name[n], p)) return false;
        ++n;
        ++m;
    }
    // The whole name must be used up: "*.mp[123]" against "x.mp3a" ends with 'a' left over and
    // fails.
    return n == name.size();
}

} // namespace

bool MatchesMask(std::u16string_view name, std::u16string_view mask)
{
    return MatchFrom(name, 0, mask, 0, 0);
}

// Masks are compared case-blind. A replaced entry keeps its place in the matching order.
void RegisterAudioFormat(const WideString& mask, std::uint8_t fileType, TAudioFileFactory create)
{
    FormatRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    for (TAudioFormatEntry& entry : registry.entries) {
        if (WideSameStr(entry.Mask, mask)) {
            entry.FileType = fileType;
            entry.Create = std::move(create);
            return;
        }
    }
    registry.entries.push_back({mask, fileType, std::move(create)});
}

std::vector<TAudioFormatEntry> RegisteredAudioFormats()
{
    FormatRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    // Answers a copy taken under the lock, so callers iterate without holding it.
    return registry.entries;
}

TAudioFile::TAudioFile() = default;

TAudioFile::~TAudioFile()
{
    // Stop comes first, so the player has let go of the chain before Close frees it.
    Stop();
    Close();
}

void TAudioFile::SetFileName(const WideString& fileName)
{
    // While opened, the name and the factory belong to the live chain.
    if (Opened) return;
    FileName_ = fileName;
    // These are reset first, so a name that matches no mask leaves the file unsupported.
    FileType = aftUnknown;
    Factory = nullptr;
    FormatRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    for (const TAudioFormatEntry& entry : registry.entries) {
        if (MatchesMask(fileName, entry.Mask)) {
            FileType = entry.FileType;
            Factory = entry.Create;
            return;
        }
    }
}

bool TAudioFile::Open()
{
    if (Opened) return true;
    if (FileType == aftUnknown || !Factory) return false;
    // Each piece is owned as soon as it exists: an exception leaves nothing behind.
    std::unique_ptr<TAbstractAudioFile> decoder = Factory(FileName_);
    if (!decoder) return false;
    // The resampler and the compressor keep raw pointers to the stage below. Until the moves, the
    // local unique_ptrs own every stage.
    auto resampler = std::make_unique<TRsmpFilter>(decoder.get(), OutChannels, OutRate);
    auto compressor = std::make_unique<TCompressor>(resampler.get());
    compressor->SetEnabled(CompressorOn);
    compressor->SetAutomatic(true);
    // The members are assigned only after every stage is built, so a failure leaves the object
    // unopened.
    Decoder_ = std::move(decoder);
    Resampler_ = std::move(resampler);
    Compressor_ = std::move(compressor);
    Opened = true;
    return true;
}

bool TAudioFile::Close()
{
    if (Opened) {
        // Freed top-down, so no stage outlives the source it points to.
        Compressor_.reset();
        Resampler_.reset();
        Decoder_.reset();
        Opened = false;
    }
    // Always true, since the block above clears Opened.
    return !Opened;
}

bool TAudioFile::Stop()
{
    const bool wasBusy = Busy;
    if (wasBusy) {
        if (Player) Player->StopRequested = true;
        // Loops until something else clears Busy, even when no Player is set. Without
        // ProcessMessages it polls every millisecond.
        while (Busy) {
            if (ProcessMessages)
                ProcessMessages();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return wasBusy;
}

} // namespace sv
