// The run-time bindings of FFmpeg's demuxing, decoding and utility libraries (libavformat,
// libavcodec, libavutil), which decode Monkey's Audio, Musepack, AC-3 and Windows Media audio
// here. The libraries are loaded by soname on first use, never linked: a machine without them
// still runs the program, and those formats then report their "not found" message. Their
// headers are read at build time for the structure layouts and the function types only.
#pragma once

#include "audio/codec_library.h"

#include <cstddef>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace sv {

// The sonames of the FFmpeg release the headers belong to: a library of another major
// version has other structure layouts and must not be bound.
inline const std::string kAvUtilSoName = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
inline const std::string kAvCodecSoName = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
inline const std::string kAvFormatSoName = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

enum TAvUtilEntry : std::size_t
{
    eav_log_set_level,
    eav_frame_alloc,
    eav_frame_free,
    eav_malloc,
    eav_free,
    kAvUtilEntryCount
};

enum TAvCodecEntry : std::size_t
{
    eavcodec_find_decoder,
    eavcodec_alloc_context3,
    eavcodec_free_context,
    eavcodec_parameters_to_context,
    eavcodec_open2,
    eavcodec_send_packet,
    eavcodec_receive_frame,
    eavcodec_flush_buffers,
    eav_packet_alloc,
    eav_packet_free,
    eav_packet_unref,
    kAvCodecEntryCount
};

enum TAvFormatEntry : std::size_t
{
    eavformat_alloc_context,
    eavformat_open_input,
    eavformat_close_input,
    eav_read_frame,
    eav_seek_frame,
    eav_find_input_format,
    eavio_alloc_context,
    eavio_context_free,
    kAvFormatEntryCount
};

// The three bindings, loaded on first use (libavutil first: the others need it).
TCodecLibrary& AvUtilLibrary();
TCodecLibrary& AvCodecLibrary();
TCodecLibrary& AvFormatLibrary();

// Binds the three libraries now; answers whether all are loaded.
bool LoadFfmpegLibraries();
// The soname of the first library that is not loaded (the one a "not found" message names);
// empty when all are.
std::string MissingFfmpegLibrary();

// Typed calls; each requires the library it lives in to be loaded. The types are taken from
// the headers, so a call can never disagree with the library's own declaration.
namespace ff {

template <auto Declared> using Fn = decltype(Declared);

#define SV_FF_CALL(library, name)                                                                            \
    template <typename... Args> auto name(Args... args)                                                      \
    {                                                                                                        \
        return reinterpret_cast<Fn<&::name>>(library().EntryPoint(e##name))(args...);                        \
    }

SV_FF_CALL(AvUtilLibrary, av_log_set_level)
SV_FF_CALL(AvUtilLibrary, av_frame_alloc)
SV_FF_CALL(AvUtilLibrary, av_frame_free)
SV_FF_CALL(AvUtilLibrary, av_malloc)
SV_FF_CALL(AvUtilLibrary, av_free)
SV_FF_CALL(AvCodecLibrary, avcodec_find_decoder)
SV_FF_CALL(AvCodecLibrary, avcodec_alloc_context3)
SV_FF_CALL(AvCodecLibrary, avcodec_free_context)
SV_FF_CALL(AvCodecLibrary, avcodec_parameters_to_context)
SV_FF_CALL(AvCodecLibrary, avcodec_open2)
SV_FF_CALL(AvCodecLibrary, avcodec_send_packet)
SV_FF_CALL(AvCodecLibrary, avcodec_receive_frame)
SV_FF_CALL(AvCodecLibrary, avcodec_flush_buffers)
SV_FF_CALL(AvCodecLibrary, av_packet_alloc)
SV_FF_CALL(AvCodecLibrary, av_packet_free)
SV_FF_CALL(AvCodecLibrary, av_packet_unref)
SV_FF_CALL(AvFormatLibrary, avformat_alloc_context)
SV_FF_CALL(AvFormatLibrary, avformat_open_input)
SV_FF_CALL(AvFormatLibrary, avformat_close_input)
SV_FF_CALL(AvFormatLibrary, av_read_frame)
SV_FF_CALL(AvFormatLibrary, av_seek_frame)
SV_FF_CALL(AvFormatLibrary, av_find_input_format)
SV_FF_CALL(AvFormatLibrary, avio_alloc_context)
SV_FF_CALL(AvFormatLibrary, avio_context_free)

#undef SV_FF_CALL

} // namespace ff

} // namespace sv
