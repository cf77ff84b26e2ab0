// What the benchmarks read from each file, through our audio file classes and through TagLib
// alike: bit rate, sample rate and length, then title, artist and album.
#pragma once

#include <benchmark/benchmark.h>
#include <string>

#include "audio/audio_file.h"

inline void readOurValues(sv::TAbstractAudioFile& file)
{
    benchmark::DoNotOptimize(file.GetBitrate());
    benchmark::DoNotOptimize(file.GetSampleRate());
    benchmark::DoNotOptimize(file.Duration());
    benchmark::DoNotOptimize(file.GetTag(u"TITLE"));
    benchmark::DoNotOptimize(file.GetTag(u"ARTIST"));
    benchmark::DoNotOptimize(file.GetTag(u"ALBUM"));
}

#ifdef SV_HAVE_TAGLIB
#include <taglib/audioproperties.h>
#include <taglib/tag.h>

// TagLib with its fast audio properties.
template <typename File> void readWithTagLib(const std::string& path)
{
    File file(path.c_str(), true, TagLib::AudioProperties::Fast);
    if (auto* properties = file.audioProperties()) {
        benchmark::DoNotOptimize(properties->bitrate());
        benchmark::DoNotOptimize(properties->sampleRate());
        benchmark::DoNotOptimize(properties->lengthInMilliseconds());
    }
    if (auto* tag = file.tag()) {
        benchmark::DoNotOptimize(tag->title());
        benchmark::DoNotOptimize(tag->artist());
        benchmark::DoNotOptimize(tag->album());
    }
}
#endif
