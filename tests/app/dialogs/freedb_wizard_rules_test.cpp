// The album wizard's AutoSort orders, various-artists test and Apply checks, as tables.
#include "app/dialogs/freedb_wizard_rules.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <numeric>
#include <random>

using namespace sv;

namespace {

// The file rows after sorting, by the index each had before.
std::vector<std::string> sortedByWords(std::vector<std::string> names, const std::vector<std::string>& titles)
{
    // AutoSortByWords reports each swap as a pair of row indices; applying the same swaps to the
    // names reproduces its order.
    AutoSortByWords(names, titles, [&names](int a, int b) {
        std::swap(names[static_cast<std::size_t>(a)], names[static_cast<std::size_t>(b)]);
    });
    return names;
}

std::vector<int> sortedByDurations(const std::vector<std::int32_t>& files,
                                   const std::vector<std::int32_t>& tracks)
{
    // order starts as 0..n-1 and goes through the same swaps, so entry k ends up holding the old
    // index of the file placed at track k.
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
    // Words are upper-cased and split at blanks and punctuation, so "Don't" gives DON and T. The
    // second "now" is kept only once, and the extension stays as the word MP3.
    EXPECT_EQ(WordSetOf("07 - Don't (stop) me_now, now.mp3"),
              (WordSet{"07", "DON", "T", "STOP", "ME", "NOW", "MP3"}));
    // The filler has no words, so it can never score against a title.
    EXPECT_EQ(WordSetOf(kFakeTrack), WordSet{});
    // "a b c" and "C x A" share A and C whatever the case, so the score is 2.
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
    // In the first case, the file's "07" matches the two-digit number that goes with track 7, as
    // the plain rule below builds it, so that file wins track 7 despite its position.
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

// The sort by words as its rule reads: every file scored against every track by looking each
// of its words up among the title's words one by one.
std::vector<std::string> sortedByPlainLookUps(std::vector<std::string> names,
                                              const std::vector<std::string>& titles)
{
    // Each track's words are its title followed by its number as two digits between blanks; for
    // example, index 6 adds " 07 ", and a track without a title gets only its number.
    const int n = static_cast<int>(names.size());
    std::vector<WordSet> files, tracks;
    for (int i = 0; i < n; ++i) {
        files.push_back(WordSetOf(names[static_cast<std::size_t>(i)]));
        char number[16];
        std::snprintf(number, sizeof number, " %.2d ", i + 1);
        tracks.push_back(WordSetOf(
            (i < static_cast<int>(titles.size()) ? titles[static_cast<std::size_t>(i)] : "") + number));
    }
    // Counts the file's words found among the track's words; the break keeps a word from being
    // counted twice.
    const auto score = [&](int file, int track) {
        int count = 0;
        for (const std::string& word : files[static_cast<std::size_t>(file)])
            for (const std::string& other : tracks[static_cast<std::size_t>(track)])
                if (word == other) {
                    ++count;
                    break;
                }
        return count;
    };
    // Tracks are filled in order, starting from the file already in place. A candidate must score
    // strictly better, and a file already placed earlier moves only if it scores at least as well
    // here as on its own track. For {"Love Song", "Love"} against {"Love", "Love Song"}: track 1
    // keeps "Love" at 1 until "Love Song" scores 2 there, not below its 1 on track 0, so the two
    // swap.
    for (int i = 0; i < n; ++i) {
        int best = i;
        int bestScore = score(i, i);
        for (int j = 0; j < n; ++j) {
            const int s = score(j, i);
            if (s <= bestScore || (j < i && s < score(j, j))) continue;
            best = j;
            bestScore = s;
        }
        if (best != i) {
            std::swap(names[static_cast<std::size_t>(i)], names[static_cast<std::size_t>(best)]);
            // The word sets are swapped along with the names, so later scores see each file where
            // it now is.
            std::swap(files[static_cast<std::size_t>(i)], files[static_cast<std::size_t>(best)]);
        }
    }
    return names;
}

// Names and titles of words from a small vocabulary, in both cases, with repeats, track numbers
// and fillers: many ties and near-ties, so that any change in a score changes an order.
TEST(FreeDBWizardRules, AutoSortByWordsOrdersAsPlainLookUpsDo)
{
    // "love" and "LOVE" are the same word once upper-cased, and numbers such as "02" or "11" match
    // track numbers, which makes ties and number matches frequent.
    const char* const vocabulary[] = {"love", "Rain", "sun", "07", "02", "1",  "night", "LOVE", "song", "x",
                                      "the",  "a",    "b",   "C",  "10", "me", "now",   "day",  "11",   "03"};
    // The fixed seed makes every run draw the same 300 rounds, so a failing round can be named and
    // rerun.
    std::mt19937 random(54);
    const auto text = [&](int words) {
        std::string out;
        for (int w = 0; w < words; ++w)
            out += std::string(vocabulary[random() % std::size(vocabulary)]) + " -_.,;'()"[random() % 9];
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        // 1 to 14 files against 0 to 15 tracks covers both more tracks than files and fewer; about
        // one name in ten is the filler.
        const int files = 1 + static_cast<int>(random() % 14);
        const int tracks = static_cast<int>(random() % 16);
        std::vector<std::string> names, titles;
        for (int i = 0; i < files; ++i)
            names.push_back(random() % 10 == 0 ? kFakeTrack : text(static_cast<int>(random() % 6)));
        for (int i = 0; i < tracks; ++i)
            titles.push_back(text(static_cast<int>(random() % 8)));
        const std::vector<std::string> expected = sortedByPlainLookUps(names, titles);
        EXPECT_EQ(sortedByWords(names, titles), expected) << "round " << round;
        // Apart from the order, WordScore must equal the plain count for every name and title
        // pair.
        for (const auto& name : names)
            for (const auto& title : titles) {
                int plain = 0;
                for (const auto& word : WordSetOf(name))
                    for (const auto& other : WordSetOf(title))
                        if (word == other) {
                            ++plain;
                            break;
                        }
                EXPECT_EQ(WordScore(WordSetOf(name), WordSetOf(title)), plain) << name << " / " << title;
            }
    }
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
    // The answer is true only when every title uses the same separator; an empty list is not
    // various artists, and mixed separators give false with an empty separator.
    EXPECT_FALSE(IsVariousArtists({}));
    EXPECT_TRUE(IsVariousArtists({"A / x", "B / y"}));
    EXPECT_TRUE(IsVariousArtists({"A - x", "B - y"}));
    EXPECT_FALSE(IsVariousArtists({"A - x", "B / y"}));
    EXPECT_EQ(VariousArtistsSeparator({"A / x", "B / y"}), "/");
    // When every title holds both "-" and "/", the separator given is "-".
    EXPECT_EQ(VariousArtistsSeparator({"A - x / 1", "B - y / 2"}), "-");
    EXPECT_EQ(VariousArtistsSeparator({"A - x", "B / y"}), "");

    // Artist, blank, slash, blank, song: the blanks around the separator belong to neither.
    std::string artist = "Album Artist";
    std::string title = "Singer / Song";
    // With the first flag set, the artist is taken from the title and the title is kept; with the
    // second set, the title is cut down to the song. The last call shows that a title without the
    // separator leaves both strings as they were.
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
    // Going by the case names, the choice holds in order: playlist on, playlist folder, playlist
    // pattern, rename on, rename pattern, move on, move folder, and tag mask. An empty expected
    // string means no problem.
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
