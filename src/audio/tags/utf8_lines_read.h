// Tag lines written back as the bytes they were read from. A "UTF-8" field (a Vorbis comment,
// an APEv2 text item) may hold bytes of another code page, which reading shows as U+FFFD, or
// text stored decomposed (a letter, then its accent), which the list that shows it holds
// composed; encoding the line again would change those bytes for an edit of some other field.
// A line whose text is still that of a line read takes that line's bytes again (each line read
// once); any other line is encoded as UTF-8.
#pragma once

#include "components/core/types.h"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sv {

class Utf8LinesRead
{
public:
    // A line read: the text it is shown as, in the form of the list that shows it, and its bytes.
    struct Line
    {
        WideString text;
        std::string_view bytes;
    };
    // The lines read, in order. Several lines of one text take their bytes back in the order
    // read, whichever of them UTF-8 would give back.
    static Utf8LinesRead Of(const std::vector<Line>& read);

    std::string Encode(std::u16string_view line);

private:
    // Only texts some line of which UTF-8 would not give back; first read, first given back.
    std::unordered_map<WideString, std::deque<std::string>> kept_;
};

} // namespace sv
