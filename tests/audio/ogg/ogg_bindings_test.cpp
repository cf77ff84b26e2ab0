// The Ogg Vorbis library bindings: every entry point found in the installed libraries, the
// structure layouts we declare match the libraries' own headers, and a missing library is
// logged and leaves the binding unloaded.
#include "audio/ogg/ogg_bindings.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

namespace sv {
namespace {

// Loads the three libraries, then checks each one's load state, display name, entry-point count
// and that every entry point resolved to a non-null address.
TEST(OggBindings, AllThreeLibrariesLoadWithEveryEntryPoint)
{
    EXPECT_TRUE(LoadOggLibraries());
    // Each row holds a reference to the library object its accessor returns, so the checks below
    // read the same binding that LoadOggLibraries filled in.
    const struct
    {
        TCodecLibrary& library;
        const char* name;
        std::size_t count;
    } cases[] = {
        {OggLibrary(), "OGG.DLL", kOggEntryCount},
        {VorbisLibrary(), "VORBIS.DLL", kVorbisEntryCount},
        {VorbisFileLibrary(), "VORBISFILE.DLL", kVorbisFileEntryCount},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.library.Loaded()) << c.name << ": " << c.library.LoadError();
        EXPECT_EQ(c.library.DisplayName(), c.name);
        // A count mismatch ends the whole test here, before the loop could index entry points that
        // do not exist.
        ASSERT_EQ(c.library.EntryPointCount(), c.count);
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_NE(c.library.EntryPoint(i), nullptr) << c.library.EntryPointName(i);
    }
    // The counts are pinned as literal numbers, so adding or removing a binding has to update this
    // test as well.
    EXPECT_EQ(kOggEntryCount, 42u);
    EXPECT_EQ(kVorbisEntryCount, 28u);
    EXPECT_EQ(kVorbisFileEntryCount, 25u);
    // The identifier a binding uses to pick an entry point maps back to the exported symbol's
    // name.
    EXPECT_EQ(OggLibrary().EntryPointName(ogg_page_serialno), "ogg_page_serialno");
    EXPECT_EQ(VorbisLibrary().EntryPointName(vorbis_packet_blocksize), "vorbis_packet_blocksize");
    EXPECT_EQ(VorbisFileLibrary().EntryPointName(ov_read), "ov_read");
}

TEST(OggBindings, DeclaredLayoutsMatchTheLibraries)
{
    // The file state only needs room for the library's own structure, so it may be larger; the
    // other declared types must match exactly in size and in the offsets of the fields that are
    // read.
    EXPECT_GE(sizeof(OggVorbisFileState), sizeof(OggVorbis_File));
    EXPECT_EQ(sizeof(VorbisInfo), sizeof(vorbis_info));
    EXPECT_EQ(offsetof(VorbisInfo, rate), offsetof(vorbis_info, rate));
    EXPECT_EQ(offsetof(VorbisInfo, bitrate_nominal), offsetof(vorbis_info, bitrate_nominal));
    EXPECT_EQ(sizeof(VorbisComment), sizeof(vorbis_comment));
    EXPECT_EQ(offsetof(VorbisComment, vendor), offsetof(vorbis_comment, vendor));
    EXPECT_EQ(sizeof(OggPage), sizeof(ogg_page));
    EXPECT_EQ(sizeof(OggPacket), sizeof(ogg_packet));
    EXPECT_EQ(offsetof(OggPacket, granulepos), offsetof(ogg_packet, granulepos));
    EXPECT_EQ(sizeof(OggSyncState), sizeof(ogg_sync_state));
    EXPECT_EQ(sizeof(OvCallbacks), sizeof(ov_callbacks));
}

// Loading a bad name replaces the real binding, so the test ends by loading kVorbisFileSoName
// again and removing the sink; later tests rely on a working library.
TEST(OggBindings, AMissingLibraryIsLoggedAndLeftUnloaded)
{
    std::vector<std::string> logged;
    SetCodecLogSink([&](std::string_view message) { logged.emplace_back(message); });
    logged.clear(); // what was logged before this test is replayed first

    TCodecLibrary& library = VorbisFileLibrary();
    // A file that cannot be opened fails the load, leaves every entry point null, and logs exactly
    // one message naming both the display name and the file tried.
    EXPECT_FALSE(library.Load("libvorbisfile-not-installed.so.3"));
    EXPECT_FALSE(library.Loaded());
    EXPECT_EQ(library.EntryPoint(ov_open_callbacks), nullptr);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("VORBISFILE.DLL"), std::string::npos);
    EXPECT_NE(logged[0].find("libvorbisfile-not-installed.so.3"), std::string::npos);

    // A library without one of the entry points counts as missing too.
    EXPECT_FALSE(library.Load(kOggSoName));
    EXPECT_FALSE(library.Loaded());
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[1].find("lacks the entry point ov_clear"), std::string::npos);

    EXPECT_TRUE(library.Load(kVorbisFileSoName));
    SetCodecLogSink({});
}

// Problems logged while no sink is set are kept and replayed when one is set; CodecProblems still
// holds the history after the sink is removed.
TEST(CodecLog, ProblemsBeforeTheLogExistsAreHandedOverLater)
{
    LogCodecProblem("early problem");
    std::vector<std::string> logged;
    SetCodecLogSink([&](std::string_view message) { logged.emplace_back(message); });
    // The replay happens inside SetCodecLogSink itself, so the vector is already filled on return.
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), "early problem");
    LogCodecProblem("late problem");
    EXPECT_EQ(logged.back(), "late problem");
    SetCodecLogSink({});
    EXPECT_EQ(CodecProblems().back(), "late problem");
}

} // namespace
} // namespace sv
