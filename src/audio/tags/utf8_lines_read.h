// Tag lines written back as the bytes they were read from. A "UTF-8" field (a Vorbis comment,
// an APEv2 text item) may hold bytes of another code page, which reading shows as U+FFFD;
// encoding the line again would replace them for an edit of some other field. A line whose
// text is still that of a line read takes that line's bytes again (each line read once); any
// other line is encoded as UTF-8.
#pragma once

#include "components/core/types.h"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sv {

class Utf8LinesRead
{
public:
    // A line read: the text it was shown as, and its bytes.
    void Remember(WideString text, std::string bytes);
    std::string Encode(std::u16string_view line);

private:
    // Only lines whose bytes UTF-8 would not give back; first read, first given back.
    std::unordered_map<WideString, std::deque<std::string>> kept_;
};

} // namespace sv
