// The entry-point names of the three FFmpeg libraries and their loading.
#include "audio/ffmpeg/ffmpeg_bindings.h"

namespace sv {

namespace {

TCodecLibrary& FfmpegBound(TCodecLibrary& library, const std::string& soname)
{
    // FFmpeg's own dependencies set up global state when loaded; they stay for the program's
    // life rather than being unloaded from under it at exit.
    library.SetKeepMapped(true);
    library.Load(soname);
    return library;
}

} // namespace

TCodecLibrary& AvUtilLibrary()
{
    static TCodecLibrary& library = TCodecLibrary::ForTheProcess(
        kAvUtilSoName, {"av_log_set_level", "av_frame_alloc", "av_frame_free", "av_malloc", "av_free"});
    static TCodecLibrary& bound = []() -> TCodecLibrary& {
        FfmpegBound(library, kAvUtilSoName);
        // The libraries would otherwise print every complaint about a damaged file on the
        // terminal; what matters reaches the user through the formats' own messages.
        if (library.Loaded())
            reinterpret_cast<ff::Fn<&::av_log_set_level>>(library.EntryPoint(eav_log_set_level))(
                AV_LOG_QUIET);
        return library;
    }();
    return bound;
}

TCodecLibrary& AvCodecLibrary()
{
    AvUtilLibrary();
    static TCodecLibrary& library = TCodecLibrary::ForTheProcess(
        kAvCodecSoName,
        {"avcodec_find_decoder", "avcodec_alloc_context3", "avcodec_free_context",
         "avcodec_parameters_to_context", "avcodec_open2", "avcodec_send_packet", "avcodec_receive_frame",
         "avcodec_flush_buffers", "av_packet_alloc", "av_packet_free", "av_packet_unref"});
    static TCodecLibrary& bound = FfmpegBound(library, kAvCodecSoName);
    return bound;
}

TCodecLibrary& AvFormatLibrary()
{
    AvCodecLibrary();
    static TCodecLibrary& library = TCodecLibrary::ForTheProcess(
        kAvFormatSoName,
        {"avformat_alloc_context", "avformat_open_input", "avformat_close_input", "av_read_frame",
         "av_seek_frame", "av_find_input_format", "avio_alloc_context", "avio_context_free"});
    static TCodecLibrary& bound = FfmpegBound(library, kAvFormatSoName);
    return bound;
}

bool LoadFfmpegLibraries()
{
    return MissingFfmpegLibrary().empty();
}

std::string MissingFfmpegLibrary()
{
    for (TCodecLibrary* library : {&AvUtilLibrary(), &AvCodecLibrary(), &AvFormatLibrary()})
        if (!library->Loaded()) return library->SoName();
    return {};
}

} // namespace sv
