// Arbitrary bytes as a WAV file: the chunk walk, every value, reads and seeks, which must
// never leave the audio data; then, for a file that opens, the write of a title into its id3
// chunk (read back from there) and the removal of the ID3v2 kind, which either refuse and leave
// the file byte for byte, or keep the audio and every chunk but the id3 chunk.
#include "memory_file.h"
#include "wav_form.h"

#include "audio/tags/id3v2_tag.h"
#include "audio/tags/meta_tag.h"
#include "audio/wav/wav_file.h"
#include "components/core/string_conversions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Stops the run, saying which promise the input broke.
[[noreturn]] void Broken(const char* why)
{
    std::fprintf(stderr, "wav_fuzz: %s\n", why);
    __builtin_trap();
}

std::unique_ptr<sv::TWavAudioFile> Open(const std::string& path)
{
    try {
        return std::make_unique<sv::TWavAudioFile>(sv::Utf8ToWideText(path));
    } catch (const sv::Exception&) {
        return nullptr;
    }
}

// The audio data as the reader delivers it.
std::string Pcm(sv::TWavAudioFile& wav)
{
    std::string pcm;
    wav.Seek(0);
    std::int16_t buffer[512];
    for (;;) {
        std::int32_t n = sizeof buffer;
        if (!wav.Read(buffer, n)) break;
        pcm.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    return pcm;
}

// What a write of the ID3v2 kind must leave as it was: the audio as read, and the RIFF form but
// for its id3 chunk (behind an ID3v2 tag in front, which a write keeps in step).
struct Kept
{
    std::string pcm;
    // Audio data that claims more than the file is read up to its end, tags behind it
    // included: what a write may change there is theirs. Where the tag readers find tags
    // inside the audio, the audio is compared up to them.
    std::size_t pcmBeforeTags = 0;
    // Tags that the readers find beginning inside the tag in front leave the form unknown.
    std::optional<std::string> form;
};

std::optional<Kept> KeptOf(const std::string& path, const std::string& bytes)
{
    const auto wav = Open(path);
    if (!wav) return std::nullopt;
    std::size_t start = 0; // behind an ID3v2 tag in front, which a write or removal changes
    if (const auto header = sv::ParseId3v2Header(std::string_view(bytes).substr(0, sv::kId3v2HeaderSize));
        header && header->sizeValid && header->totalSize() <= static_cast<std::int64_t>(bytes.size()))
        start = static_cast<std::size_t>(header->totalSize());
    const std::int64_t tagsBehind = fuzz::TagsBehind(path);
    Kept kept{Pcm(*wav), 0, std::nullopt};
    kept.pcmBeforeTags = static_cast<std::size_t>(std::clamp<std::int64_t>(
        tagsBehind - wav->DataStart(), 0, static_cast<std::int64_t>(kept.pcm.size())));
    if (bytes.compare(start, 4, "RIFF") != 0)
        kept.form = std::string();
    else if (tagsBehind >= static_cast<std::int64_t>(start))
        kept.form = fuzz::WavForm(bytes.substr(start), tagsBehind - static_cast<std::int64_t>(start),
                                  fuzz::EndsWithId3v1(path));
    return kept;
}

bool SameAudio(const Kept& a, const Kept& b)
{
    const std::size_t n = std::min(a.pcmBeforeTags, b.pcmBeforeTags);
    return a.pcm.compare(0, n, b.pcm, 0, n) == 0;
}

// One write (a title, every kind, as the tag editor's Update) or removal (the ID3v2 kind) on
// the file at path, checked.
void Change(const std::string& path, bool remove)
{
    const std::string before = fuzz::Slurp(path);
    const auto kept = KeptOf(path, before);
    if (!kept) return;
    bool done = false;
    {
        const auto wav = Open(path);
        sv::TMetaTag tag;
        tag.SetOptions(static_cast<std::uint8_t>(wav->TagsPresent()));
        tag.SetLines(&wav->Tags());
        tag.EditValue(u"title", u"Fuzzed");
        try {
            done = remove ? wav->RemoveTags(sv::tkId3v2) : wav->WriteTags(sv::tkAll);
        } catch (const sv::Exception&) {
        }
    }
    const std::string after = fuzz::Slurp(path);
    if (!done) {
        if (after != before) Broken("a change that answered false changed the file");
        return;
    }
    if (before.compare(0, 4, "RIFF") == 0 && after.compare(0, 4, "RIFF") != 0)
        Broken("the file no longer begins with RIFF");
    const auto now = KeptOf(path, after);
    if (!now) Broken("the file no longer opens");
    if (!SameAudio(*now, *kept)) Broken("the audio changed");
    if (now->form && kept->form && now->form != kept->form)
        Broken("a chunk other than the id3 chunk changed");
    const auto again = Open(path);
    sv::TMetaTag tag;
    tag.SetOptions(static_cast<std::uint8_t>(again->TagsPresent()));
    tag.SetLines(&again->Tags());
    if (!remove && tag.GetValue(u"title") != u"Fuzzed") Broken("the title written is not shown");
    if (remove && (again->TagsPresent() & sv::tkId3v2)) Broken("an ID3v2 tag is left after its removal");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        fuzz::MemoryFile file(data, size);
        try {
            sv::TWavAudioFile wav(sv::Utf8ToWideText(file.path()));
            (void)wav.GetBitrate();
            (void)wav.Duration();
            (void)wav.GetFileSize();
            const std::int64_t pcm = wav.GetPcmSize();
            if (pcm < 0 || wav.DataStart() + pcm > static_cast<std::int64_t>(size)) std::abort();
            std::int16_t buffer[512];
            std::int64_t total = 0;
            for (;;) {
                std::int32_t n = sizeof buffer;
                if (!wav.Read(buffer, n)) break;
                total += n;
            }
            if (total != pcm) std::abort();
            wav.Seek(pcm / 2 + 1);
            wav.Seek(-5);
            wav.Seek(pcm * 4);
        } catch (const sv::Exception&) {
            return 0;
        }
    }
    static const std::string path = fuzz::WrittenFilePath("wav_fuzz");
    fuzz::Spill(path, std::string_view(reinterpret_cast<const char*>(data), size));
    Change(path, false);
    Change(path, true);
    std::remove(path.c_str());
    return 0;
}
