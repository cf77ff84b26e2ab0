// The entry-point names of the three Ogg Vorbis libraries and the typed calls made through them.
#include "audio/ogg/ogg_bindings.h"

namespace sv {

namespace {

// Loads the shared object under `soname` into `library` and hands the same object back, so that it
// can initialise a function-local static; each caller therefore loads its library only once, on
// its first call.
TCodecLibrary& OggBound(TCodecLibrary& library, const char* soname)
{
    library.Load(soname);
    return library;
}

// Resolves the entry at `index` in the vorbisfile library and casts it to `Function`. The cast
// checks nothing, so `Function` must match the library's real signature exactly. Because it goes
// through VorbisFileLibrary(), the first wrapper call also triggers that library's one-time load.
template <typename Function> Function Entry(std::size_t index)
{
    return reinterpret_cast<Function>(VorbisFileLibrary().EntryPoint(index));
}

} // namespace

// The first static obtains the process-wide library object, registered under a name and with the
// list of entry names it can resolve. The second static loads it from `kOggSoName`, so
// construction and loading each happen once, even with concurrent first calls.
TCodecLibrary& OggLibrary()
{
    static TCodecLibrary& library = TCodecLibrary::ForTheProcess(
        "OGG.DLL",
        {"oggpack_writeinit", "oggpack_reset",       "oggpack_writeclear",   "oggpack_readinit",
         "oggpack_write",     "oggpack_look",        "oggpack_look1",        "oggpack_adv",
         "oggpack_adv1",      "oggpack_read",        "oggpack_read1",        "oggpack_bytes",
         "oggpack_bits",      "oggpack_get_buffer",  "ogg_stream_packetin",  "ogg_stream_pageout",
         "ogg_stream_flush",  "ogg_sync_init",       "ogg_sync_clear",       "ogg_sync_reset",
         "ogg_sync_destroy",  "ogg_sync_buffer",     "ogg_sync_wrote",       "ogg_sync_pageseek",
         "ogg_sync_pageout",  "ogg_stream_pagein",   "ogg_stream_packetout", "ogg_stream_packetpeek",
         "ogg_stream_init",   "ogg_stream_clear",    "ogg_stream_reset",     "ogg_stream_destroy",
         "ogg_stream_eos",    "ogg_page_version",    "ogg_page_continued",   "ogg_page_bos",
         "ogg_page_eos",      "ogg_page_granulepos", "ogg_page_serialno",    "ogg_page_pageno",
         "ogg_page_packets",  "ogg_packet_clear"});
    static TCodecLibrary& bound = OggBound(library, kOggSoName);
    return bound;
}

// Same two-step pattern as OggLibrary: registers the Vorbis codec entry names once, then loads
// `kVorbisSoName` once.
TCodecLibrary& VorbisLibrary()
{
    static TCodecLibrary& library = TCodecLibrary::ForTheProcess(
        "VORBIS.DLL",
        {"vorbis_info_init",          "vorbis_info_clear",          "vorbis_info_blocksize",
         "vorbis_comment_init",       "vorbis_comment_add",         "vorbis_comment_add_tag",
         "vorbis_comment_query",      "vorbis_comment_query_count", "vorbis_comment_clear",
         "vorbis_block_init",         "vorbis_block_clear",         "vorbis_dsp_clear",
         "vorbis_analysis_init",      "vorbis_commentheader_out",   "vorbis_analysis_headerout",
         "vorbis_analysis_buffer",    "vorbis_analysis_wrote",      "vorbis_analysis_blockout",
         "vorbis_analysis",           "vorbis_bitrate_addblock",    "vorbis_bitrate_flushpacket",
         "vorbis_synthesis_headerin", "vorbis_synthesis_init",      "vorbis_synthesis",
         "vorbis_synthesis_blockin",  "vorbis_synthesis_pcmout",    "vorbis_synthesis_read",
         "vorbis_packet_blocksize"});
    static TCodecLibrary& bound = OggBound(library, kVorbisSoName);
    return bound;
}

// Same two-step pattern for the vorbisfile layer. Entry() resolves through this object, and every
// wrapper in the vorbisfile namespace depends on it.
TCodecLibrary& VorbisFileLibrary()
{
    static TCodecLibrary& library = TCodecLibrary::ForTheProcess("VORBISFILE.DLL", {"ov_clear",
                                                                                    "ov_open",
                                                                                    "ov_open_callbacks",
                                                                                    "ov_test",
                                                                                    "ov_test_callbacks",
                                                                                    "ov_test_open",
                                                                                    "ov_bitrate",
                                                                                    "ov_bitrate_instant",
                                                                                    "ov_streams",
                                                                                    "ov_seekable",
                                                                                    "ov_serialnumber",
                                                                                    "ov_raw_total",
                                                                                    "ov_pcm_total",
                                                                                    "ov_time_total",
                                                                                    "ov_raw_seek",
                                                                                    "ov_pcm_seek",
                                                                                    "ov_pcm_seek_page",
                                                                                    "ov_time_seek",
                                                                                    "ov_time_seek_page",
                                                                                    "ov_raw_tell",
                                                                                    "ov_pcm_tell",
                                                                                    "ov_time_tell",
                                                                                    "ov_info",
                                                                                    "ov_comment",
                                                                                    "ov_read"});
    static TCodecLibrary& bound = OggBound(library, kVorbisFileSoName);
    return bound;
}

// Each library is queried into its own constant before the results are combined, so all three are
// loaded even when an earlier one fails; `&&` directly on the calls would short-circuit and skip
// the later loads.
bool LoadOggLibraries()
{
    const bool ogg = OggLibrary().Loaded();
    const bool vorbis = VorbisLibrary().Loaded();
    const bool vorbisFile = VorbisFileLibrary().Loaded();
    return ogg && vorbis && vorbisFile;
}

namespace vorbisfile {

// Opens a stream that is read through `callbacks` on `source`. `initial`/`initialBytes` pass bytes
// already read from it, and the library's status code is returned unchanged.
int OpenCallbacks(void* source, OggVorbisFileState* vf, const char* initial, long initialBytes,
                  OvCallbacks callbacks)
{
    using Fn = int (*)(void*, OggVorbisFileState*, const char*, long, OvCallbacks);
    return Entry<Fn>(ov_open_callbacks)(source, vf, initial, initialBytes, callbacks);
}

// Releases what the library holds in `vf` after a successful open.
int Clear(OggVorbisFileState* vf)
{
    return Entry<int (*)(OggVorbisFileState*)>(ov_clear)(vf);
}

// Returns the library's info record for logical stream `link`. The pointer is owned by `vf` and is
// not freed here.
VorbisInfo* Info(OggVorbisFileState* vf, int link)
{
    return Entry<VorbisInfo* (*)(OggVorbisFileState*, int)>(ov_info)(vf, link);
}

// Total PCM samples of `link`; with libvorbisfile, -1 asks for the whole physical stream, and a
// negative result signals an error.
std::int64_t PcmTotal(OggVorbisFileState* vf, int link)
{
    return Entry<std::int64_t (*)(OggVorbisFileState*, int)>(ov_pcm_total)(vf, link);
}

std::int64_t PcmTell(OggVorbisFileState* vf)
{
    return Entry<std::int64_t (*)(OggVorbisFileState*)>(ov_pcm_tell)(vf);
}

// Seeks to sample position `pos`; a nonzero result is the library's error code.
int PcmSeek(OggVorbisFileState* vf, std::int64_t pos)
{
    return Entry<int (*)(OggVorbisFileState*, std::int64_t)>(ov_pcm_seek)(vf, pos);
}

// Decodes up to `length` bytes into `buffer`, with the sample format chosen by `bigEndian`,
// `wordSize` and `isSigned`. The result is a byte count, 0 at end of stream or negative on error,
// and `*bitstream` receives the current link.
long Read(OggVorbisFileState* vf, char* buffer, int length, int bigEndian, int wordSize, int isSigned,
          int* bitstream)
{
    using Fn = long (*)(OggVorbisFileState*, char*, int, int, int, int, int*);
    return Entry<Fn>(ov_read)(vf, buffer, length, bigEndian, wordSize, isSigned, bitstream);
}

// Average bitrate of `link`, passed through from the library.
long Bitrate(OggVorbisFileState* vf, int link)
{
    return Entry<long (*)(OggVorbisFileState*, int)>(ov_bitrate)(vf, link);
}

// Number of logical streams chained in `vf`.
long Streams(OggVorbisFileState* vf)
{
    return Entry<long (*)(OggVorbisFileState*)>(ov_streams)(vf);
}

} // namespace vorbisfile

} // namespace sv
