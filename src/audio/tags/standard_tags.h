// The three tag kinds a plain audio stream may carry (ID3v2 in front, APEv2 and ID3v1 behind),
// read together with the precedence the formats without tags of their own share: APEv2 lines,
// else ID3v2 lines, else ID3v1 lines.
#pragma once

#include "audio/audio_file.h"
#include "components/core/types.h"
#include "components/core/wide_string_list.h"

#include <cstdint>

namespace sv {

class TStream;

struct TStandardTags
{
    std::uint32_t present = 0;      // tkId3v1 | tkId3v2 | tkApeV2 found
    std::int64_t leadingBytes = 0;  // the ID3v2 tag in front of the audio
    std::int64_t trailingBytes = 0; // the APEv2 and ID3v1 tags behind it
    std::uint32_t linesFrom = 0;    // the kind the lines were read from; 0: none
};

// Each tag is read on its own: one that cannot be read counts as absent. The file's open
// error passes to the caller.
// lines receives the lines of the tag that takes precedence (cleared when there is none).
// kinds limits the tags looked for (formats that never carry APEv2 leave tkApeV2 out).
// The tags behind the audio are those FindTrailingTags finds behind the leading part: the ID3v2
// tag in front and, when formEnd is given, the format's own part up to there (a WAV file's RIFF
// form whose sizes the file bears out), inside which nothing found from the end is a tag.
// trailingBytes counts every block behind the audio when APEv2 is looked for, else the ID3v1
// tag alone.
TStandardTags ReadStandardTags(const WideString& fileName, TWideStringList& lines,
                               std::uint32_t kinds = tkId3v1 | tkId3v2 | tkApeV2, std::int64_t formEnd = 0);
// The same over a stream the caller already opened on fileName (read from its start).
TStandardTags ReadStandardTags(TStream& stream, const WideString& fileName, TWideStringList& lines,
                               std::uint32_t kinds = tkId3v1 | tkId3v2 | tkApeV2, std::int64_t formEnd = 0);

} // namespace sv
