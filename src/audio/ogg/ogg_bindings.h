// The run-time bindings of the Ogg bitstream, Vorbis codec and Vorbis file libraries:
// libogg.so.0, libvorbis.so.0 and libvorbisfile.so.3, each loaded by soname on first use
// (or by LoadOggLibraries at start-up) with its whole table of entry points. The structures
// below are the libraries' published C layouts, declared here because the build never needs
// their development files.
#pragma once

#include "audio/codec_library.h"

#include <cstddef>
#include <cstdint>

namespace sv {

// --- The libraries' public structures (x86-64 / LP64 layouts) --------------------------------

struct OggPage
{
    unsigned char* header;
    long header_len;
    unsigned char* body;
    long body_len;
};

struct OggPacket
{
    unsigned char* packet;
    long bytes;
    long b_o_s;
    long e_o_s;
    std::int64_t granulepos;
    std::int64_t packetno;
};

struct OggSyncState
{
    unsigned char* data;
    int storage;
    int fill;
    int returned;
    int unsynced;
    int headerbytes;
    int bodybytes;
};

struct VorbisInfo
{
    int version;
    int channels;
    long rate;
    long bitrate_upper;
    long bitrate_nominal;
    long bitrate_lower;
    long bitrate_window;
    void* codec_setup;
};

struct VorbisComment
{
    char** user_comments;
    int* comment_lengths;
    int comments;
    char* vendor;
};

struct OvCallbacks
{
    std::size_t (*read_func)(void* ptr, std::size_t size, std::size_t count, void* source);
    int (*seek_func)(void* source, std::int64_t offset, int whence);
    int (*close_func)(void* source);
    long (*tell_func)(void* source);
};

// The Vorbis file reader's per-file state: its layout is the library's own; we only give it
// room. (About 950 bytes in the current library; a test checks the room suffices.)
struct alignas(16) OggVorbisFileState
{
    unsigned char storage[4096];
};

// --- Entry-point tables, in the order the bindings look them up -----------------------------

enum TOggEntry : std::size_t
{
    oggpack_writeinit,
    oggpack_reset,
    oggpack_writeclear,
    oggpack_readinit,
    oggpack_write,
    oggpack_look,
    oggpack_look1,
    oggpack_adv,
    oggpack_adv1,
    oggpack_read,
    oggpack_read1,
    oggpack_bytes,
    oggpack_bits,
    oggpack_get_buffer,
    ogg_stream_packetin,
    ogg_stream_pageout,
    ogg_stream_flush,
    ogg_sync_init,
    ogg_sync_clear,
    ogg_sync_reset,
    ogg_sync_destroy,
    ogg_sync_buffer,
    ogg_sync_wrote,
    ogg_sync_pageseek,
    ogg_sync_pageout,
    ogg_stream_pagein,
    ogg_stream_packetout,
    ogg_stream_packetpeek,
    ogg_stream_init,
    ogg_stream_clear,
    ogg_stream_reset,
    ogg_stream_destroy,
    ogg_stream_eos,
    ogg_page_version,
    ogg_page_continued,
    ogg_page_bos,
    ogg_page_eos,
    ogg_page_granulepos,
    ogg_page_serialno,
    ogg_page_pageno,
    ogg_page_packets,
    ogg_packet_clear,
    kOggEntryCount
};

enum TVorbisEntry : std::size_t
{
    vorbis_info_init,
    vorbis_info_clear,
    vorbis_info_blocksize,
    vorbis_comment_init,
    vorbis_comment_add,
    vorbis_comment_add_tag,
    vorbis_comment_query,
    vorbis_comment_query_count,
    vorbis_comment_clear,
    vorbis_block_init,
    vorbis_block_clear,
    vorbis_dsp_clear,
    vorbis_analysis_init,
    vorbis_commentheader_out,
    vorbis_analysis_headerout,
    vorbis_analysis_buffer,
    vorbis_analysis_wrote,
    vorbis_analysis_blockout,
    vorbis_analysis,
    vorbis_bitrate_addblock,
    vorbis_bitrate_flushpacket,
    vorbis_synthesis_headerin,
    vorbis_synthesis_init,
    vorbis_synthesis,
    vorbis_synthesis_blockin,
    vorbis_synthesis_pcmout,
    vorbis_synthesis_read,
    vorbis_packet_blocksize,
    kVorbisEntryCount
};

enum TVorbisFileEntry : std::size_t
{
    ov_clear,
    ov_open,
    ov_open_callbacks,
    ov_test,
    ov_test_callbacks,
    ov_test_open,
    ov_bitrate,
    ov_bitrate_instant,
    ov_streams,
    ov_seekable,
    ov_serialnumber,
    ov_raw_total,
    ov_pcm_total,
    ov_time_total,
    ov_raw_seek,
    ov_pcm_seek,
    ov_pcm_seek_page,
    ov_time_seek,
    ov_time_seek_page,
    ov_raw_tell,
    ov_pcm_tell,
    ov_time_tell,
    ov_info,
    ov_comment,
    ov_read,
    kVorbisFileEntryCount
};

// The three bindings, loaded on first use. The display names are the ones the messages of
// the Ogg format use.
TCodecLibrary& OggLibrary();        // "OGG.DLL"
TCodecLibrary& VorbisLibrary();     // "VORBIS.DLL"
TCodecLibrary& VorbisFileLibrary(); // "VORBISFILE.DLL"

// Binds the three libraries now (the program calls it once at start-up so that what is
// missing is logged early). Answers whether all three are loaded.
bool LoadOggLibraries();

// The default sonames.
inline constexpr const char* kOggSoName = "libogg.so.0";
inline constexpr const char* kVorbisSoName = "libvorbis.so.0";
inline constexpr const char* kVorbisFileSoName = "libvorbisfile.so.3";

// Typed calls of the Vorbis file reader, the part of the bindings the Ogg format drives.
// Each requires VorbisFileLibrary().Loaded().
namespace vorbisfile {
int OpenCallbacks(void* source, OggVorbisFileState* vf, const char* initial, long initialBytes,
                  OvCallbacks callbacks);
int Clear(OggVorbisFileState* vf);
VorbisInfo* Info(OggVorbisFileState* vf, int link);
std::int64_t PcmTotal(OggVorbisFileState* vf, int link);
std::int64_t PcmTell(OggVorbisFileState* vf);
int PcmSeek(OggVorbisFileState* vf, std::int64_t pos);
long Read(OggVorbisFileState* vf, char* buffer, int length, int bigEndian, int wordSize, int isSigned,
          int* bitstream);
long Bitrate(OggVorbisFileState* vf, int link);
long Streams(OggVorbisFileState* vf);
} // namespace vorbisfile

} // namespace sv
