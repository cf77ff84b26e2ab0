// The CDDB reply readers on replies as large as a reply may be (1 MiB), built so that a reader
// searching the rest of the reply again for every entry would take minutes: each must read
// them in one pass, in milliseconds. An ordinary search page and read reply beside them.
#include "app/dialogs/cddb_reply.h"

#include "machine_kind.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace sv;

namespace {

// Appends whole copies of unit for as long as one more copy plus the tail still fits in
// kMaxCddbReplyBytes, then adds the tail once, so the result never passes the cap. With a cap of
// 20, a 6-byte unit and no tail, three copies (18 bytes) fit and a fourth (24) does not.
std::string repeatToReplyCap(const std::string& unit, const std::string& tail = "")
{
    std::string text;
    while (text.size() + unit.size() + tail.size() <= kMaxCddbReplyBytes)
        text += unit;
    return text + tail;
}

// Every track key, from TTITLE0= to the last track's, sits on one line, padded with 'T' so that
// the line and its newline are exactly kMaxCddbReplyBytes: the keys, plus the cap less the keys
// less one, plus one.
std::string sameLineTrackKeys()
{
    std::string keys;
    for (std::size_t n = 0; n < kMaxCddbTracks; ++n)
        keys += "TTITLE" + std::to_string(n) + "=";
    return keys + std::string(kMaxCddbReplyBytes - keys.size() - 1, 'T') + "\n";
}

// Builds fifty bold captions, each followed by a link with its disc id, from 7a0b1c10 up to
// 7a0b1c59.
std::string ordinaryPage()
{
    std::string page = "<html><body><h2>Search results</h2>";
    for (int i = 0; i < 50; ++i)
        page += "<b>Artist " + std::to_string(i) + " / Album " + std::to_string(i) +
                "</b><br><a href=\"/cd/rock/7a0b1c" + std::to_string(10 + i) + "\">Discid: rock / 7a0b1c" +
                std::to_string(10 + i) + "</a><br>\n";
    return page + "</body></html>";
}

std::string ordinaryRead()
{
    // A complete read reply: status line, twenty frame offsets (150, 15150, up to 285150), twenty
    // titles and the closing dot line.
    std::string reply =
        "210 rock 7a0b1c03 CD database entry follows\r\n# xmcd\r\n#\r\n# Track frame offsets:\r\n";
    for (int i = 0; i < 20; ++i)
        reply += "#       " + std::to_string(150 + i * 15000) + "\r\n";
    reply += "#\r\n# Disc length: 4200 seconds\r\n#\r\nDISCID=7a0b1c03\r\nDTITLE=Some Artist / An Album\r\n"
             "DYEAR=1999\r\nDGENRE=Rock\r\n";
    for (int i = 0; i < 20; ++i)
        reply += "TTITLE" + std::to_string(i) + "=Title number " + std::to_string(i) + "\r\n";
    return reply + "EXTD=\r\n.\r\n";
}

void SearchPage(benchmark::State& state, const std::string& page)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseCddbSearchPage(page));
    // Throughput is the iterations times the input's size, so inputs of different sizes compare by
    // bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void ReadReply(benchmark::State& state, const std::string& reply)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseCddbRead(reply));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}

BENCHMARK_CAPTURE(SearchPage, EntriesThatNeverEnd, repeatToReplyCap("<b>x</b>Discid:"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchPage, EntriesEndingAtBrWithoutLinkEnd, repeatToReplyCap("<b>x</b>Discid: none<br>"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchPage, EntriesEndingAtTheLastLinkEnd,
                  repeatToReplyCap("<b>x</b>Discid: rock / 1 ", "</a>"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchPage, CaptionsEndingAtTheLastBoldEnd,
                  repeatToReplyCap("<b>Discid: rock / 1<br>", "</b>"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchPage, Ordinary, ordinaryPage())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReadReply, TrackKeysOnOneLine, sameLineTrackKeys())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadReply, Ordinary, ordinaryRead())->Unit(benchmark::kMicrosecond);

} // namespace

SV_BENCHMARK_MAIN()
