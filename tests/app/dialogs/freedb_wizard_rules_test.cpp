// The album wizard's AutoSort orders, various-artists test and Apply checks, as tables.
#include "app/dialogs/freedb_wizard_rules.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace sv;

namespace {

// The file rows after sorting, by the index each had before.
std::vector<std::string> sortedByWords(std::vector<std::string> names, const std::vector<std::string>& titles)
{
    AutoSortByWords(names, titles, [&names](int a, int b) {
        std::swap(names[static_cast<std::size_t>(a)], names[static_cast<std::size_t>(b)]);
    });
    return names;
}

std::vector<int> sortedByDurations(const std::vector<std::int32_t>& files,
                                   const std::vector<std::int32_t>& tracks)
{
    std::vector<int> order(files.size());
    std::iota(order.begin(), order.end(), 0);
    AutoSortByDurations(files, tracks, [&order](int a, int b) {
        std::swap(order[static_cast<std::size_t>(a)], order[static_cast<std::size_t>(b)]);
    });
    return order;
}

} // namespace

TEST(FreeDBWizardRules, WordSetsSplitUpperCaseAndKeepEachWordOnce)
{
    EXPECT_EQ(WordSetOf("07 - Don't (stop) me_now, now.mp3"),
              (WordSet{"07", "DON", "T", "STOP", "ME", "NOW", "MP3"}));
    EXPECT_EQ(WordSetOf(kFakeTrack), WordSet{});
    EXPECT_EQ(WordScore(WordSetOf("a b c"), WordSetOf("C x A")), 2);
}

struct WordsCase
{
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> titles;
    std::vector<std::string> expected;
};

TEST(FreeDBWizardRules, AutoSortByWords)
{
    const WordsCase cases[] = {
        {"a leading 07 lands on track 7",
         {"07 Lucky Seven", "02 Two", "03 Three", "04 Four", "05 Five", "06 Six", "01 One"},
         {"One", "Two", "Three", "Four", "Five", "Six", "Lucky Seven"},
         {"01 One", "02 Two", "03 Three", "04 Four", "05 Five", "06 Six", "07 Lucky Seven"}},
        {"the number alone decides", {"track 02", "track 01"}, {"x", "y"}, {"track 01", "track 02"}},
        {"equal scores keep the one in place", {"x Love", "y Love"}, {"Love", "Love"}, {"x Love", "y Love"}},
        {"a placed file moves when it scores at least as well",
         {"Love Song", "Love"},
         {"Love", "Love Song"},
         {"Love", "Love Song"}},
        {"a filler never wins", {kFakeTrack, "Rain"}, {"Rain", "Sun"}, {"Rain", kFakeTrack}},
    };
    for (const WordsCase& c : cases)
        EXPECT_EQ(sortedByWords(c.files, c.titles), c.expected) << c.name;
}

struct DurationsCase
{
    const char* name;
    std::vector<std::int32_t> files;
    std::vector<std::int32_t> tracks;
    std::vector<int> expected;
};

TEST(FreeDBWizardRules, AutoSortByDurations)
{
    const DurationsCase cases[] = {
        {"nearest length first", {300, 100, 200}, {100, 200, 300}, {1, 2, 0}},
        {"a 0-length file is never picked", {30, 0}, {0, 50}, {0, 1}},
        {"a 0-length file in place goes when a nearer one follows",
         {0, 200, 100},
         {100, 200, 300},
         {2, 1, 0}},
        {"the last track takes what is left", {100, 900, 300}, {100, 200, 300}, {0, 2, 1}},
        {"one track: nothing", {50, 10}, {10}, {0, 1}},
    };
    for (const DurationsCase& c : cases)
        EXPECT_EQ(sortedByDurations(c.files, c.tracks), c.expected) << c.name;
}

TEST(FreeDBWizardRules, VariousArtists)
{
    EXPECT_FALSE(IsVariousArtists({}));
    EXPECT_TRUE(IsVariousArtists({"A / x", "B / y"}));
    EXPECT_TRUE(IsVariousArtists({"A - x", "B - y"}));
    EXPECT_FALSE(IsVariousArtists({"A - x", "B / y"}));
    EXPECT_EQ(VariousArtistsSeparator({"A / x", "B / y"}), "/");
    EXPECT_EQ(VariousArtistsSeparator({"A - x / 1", "B - y / 2"}), "-");
    EXPECT_EQ(VariousArtistsSeparator({"A - x", "B / y"}), "");

    // Artist, blank, slash, blank, song: the blanks around the separator belong to neither.
    std::string artist = "Album Artist";
    std::string title = "Singer / Song";
    ExtractVariousArtists("/", true, false, artist, title);
    EXPECT_EQ(artist, "Singer");
    EXPECT_EQ(title, "Singer / Song");
    ExtractVariousArtists("/", false, true, artist, title);
    EXPECT_EQ(title, "Song");
    std::string plain = "No separator";
    ExtractVariousArtists("/", true, true, artist, plain);
    EXPECT_EQ(artist, "Singer");
    EXPECT_EQ(plain, "No separator");
}

TEST(FreeDBWizardRules, ApplyChecksInOrder)
{
    test::TempDir dir;
    const std::string folder = dir.path().string();
    struct Case
    {
        const char* name;
        WizardApplyChoice choice;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing chosen", {}, "Nothing to do !"},
        {"tags only", {false, "", "", false, "", false, "", 2}, ""},
        {"playlist without folder", {true, "", "%3", false, "", false, "", 0}, "Invalid folder for playlist"},
        {"playlist pattern without placeholder",
         {true, folder, "list", false, "", false, "", 0},
         "Invalid playlist pattern"},
        {"rename pattern without placeholder",
         {false, "", "", true, "name", false, "", 0},
         "Invalid rename pattern"},
        {"empty rename pattern", {false, "", "", true, "", false, "", 0}, "Invalid rename pattern"},
        {"move to a missing folder",
         {false, "", "", false, "", true, folder + "/missing", 0},
         "Invalid output directory"},
        {"rename and move", {false, "", "", true, "%6 - %2", true, folder, 0}, ""},
        {"the playlist check comes first",
         {true, "", "x", true, "y", true, "", 0},
         "Invalid folder for playlist"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WizardApplyProblem(c.choice), c.expected) << c.name;
}
