// JPEG pictures made by hand for tests and benchmarks: headers only, no entropy data.
#pragma once

#include <string>

namespace sv::test {

// A progressive JPEG of a few hundred bytes that declares width x height pixels (one grey
// component, or three with 2x2 subsampled chroma) and holds scans scans: one DC scan of every
// component, then first AC scans of one component each, in turn. No scan carries data: a
// decoder takes every coefficient as zero, but still walks the whole picture once per scan.
std::string HeadersOnlyProgressiveJpeg(int width, int height, int components, int scans);

} // namespace sv::test
