// Reading a file through TagLib as the benchmarks compare it with ours: the audio values with
// its fast audio properties, then title, artist and album.
#pragma once

#include <benchmark/benchmark.h>
#include <string>
#include <taglib/audioproperties.h>
#include <taglib/tag.h>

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
