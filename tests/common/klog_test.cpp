// The program log: levels, line format, limits, error counting, saving and threads.
#include "common/klog.h"

#include "components/core/safe_file_testing.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace sv;
using sv::test::TempDir;

TEST(KLog, LevelsAndLineFormat)
{
    TempDir dir;
    // As the tests below use them, the arguments are the file path, whether to load lines already
    // in the file, the line limit, and whether lines go to the file as they are added. This log
    // does not keep the verbose line.
    TKLog log((dir / "a.log").string(), false, 100, false);
    log.Add("hidden", llVerbose);
    EXPECT_TRUE(log.Lines().empty());
    log.Add("hello", llInfo);
    // Level 7 is above every named level used here. It is shown as an Error line and counts as an
    // error.
    log.Add("bad", 7);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // Info, tab, [yy-mm-dd hh:mm:ss], tab, message.
    const std::string& line = lines[1];
    // The parts are 5 for "Info" and its tab, 19 for the bracketed stamp (17 characters plus two
    // brackets), 1 for the tab and 5 for "hello", which makes 30 in all.
    ASSERT_EQ(line.size(), 5u + 19 + 1 + 5) << line;
    EXPECT_EQ(line.substr(0, 6), "Info\t[");
    // Offsets 6, 9, 12, 15, 18 and 21 start the two-digit year, month, day, hour, minute and
    // second. The separators between them sit at 8, 11, 14, 17 and 20.
    for (std::size_t at : {6u, 9u, 12u, 15u, 18u, 21u}) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[at]))) << line;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[at + 1]))) << line;
    }
    EXPECT_EQ(line.substr(8, 1) + line.substr(11, 1) + line.substr(14, 1) + line.substr(17, 1) +
                  line.substr(20, 1),
              "-- ::");
    EXPECT_EQ(line.substr(23), "]\thello");
    EXPECT_EQ(lines[0].rfind("Error\t", 0), 0u) << "newest first; levels above 2 are errors";
    EXPECT_EQ(log.ErrorCount(), 1);
    EXPECT_TRUE(log.HasErrors());
    // The first query sees the error and this second one returns false, so the flag is expected to
    // clear once it has been reported.
    EXPECT_FALSE(log.HasErrors());
    TKLog::Add(nullptr, "no log", llError); // an absent log takes nothing and does not crash
}

TEST(KLog, FormatOfAKnownTime)
{
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 11 is printed as month 12. Only the last two
    // digits of the year appear in the stamp.
    tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 9, tm.tm_hour = 10, tm.tm_min = 11, tm.tm_sec = 19;
    // With -1, mktime decides daylight saving itself, so the local time set here comes back
    // unchanged in the formatted stamp.
    tm.tm_isdst = -1;
    EXPECT_EQ(TKLog::FormatLine("m", llInfo, std::mktime(&tm)), "Info\t[26-12-09 10:11:19]\tm");
    EXPECT_EQ(TKLog::LevelName(0), "Verbose");
}

TEST(KLog, MaxLinesDropsOneOldLinePerAdd)
{
    TempDir dir;
    // The limit is 3. After four adds the oldest line "1" is gone, and since lines are held newest
    // first, the last one left is "2".
    TKLog log((dir / "a.log").string(), false, 3, false);
    for (const char* m : {"1", "2", "3", "4"})
        log.Add(m, llInfo);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines.back().substr(lines.back().size() - 1), "2");

    auto path = dir.write("long.log", "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\n");
    // Loading does not trim a file to the limit, so five lines stay. Each Add drops only one old
    // line, so the count holds at five instead of falling to three.
    TKLog loaded(path.string(), true, 3, false);
    EXPECT_EQ(loaded.Lines().size(), 5u);
    loaded.Add("new", llInfo);
    EXPECT_EQ(loaded.Lines().size(), 5u) << "one line dropped per Add";
}

TEST(KLog, SavesNewestFirstWithCrLfAndClearEmptiesTheFile)
{
    TempDir dir;
    auto path = dir / "a.log";
    {
        // This log writes nothing as lines come (last argument false). The file is expected to be
        // written when the log goes out of scope.
        TKLog log(path.string(), false, 100, false);
        log.Add("one", llInfo);
        log.Add("two", llError);
    }
    std::string text = sv::test::readFile(path);
    // Lines are saved newest first with CR LF, so the error line "two" comes before the Info line
    // of "one", which ends the file.
    EXPECT_NE(text.find("two\r\nInfo\t"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), "one\r\n");

    TKLog again(path.string(), true, 100, false);
    EXPECT_EQ(again.Lines().size(), 2u);
    // Clear is expected to empty the file on disk, not only the lines in memory.
    again.Clear();
    EXPECT_EQ(sv::test::readFile(path), "");
    again.Add("x", llError);
    // After this call the test expects no lines and no pending error, and verbose lines are kept
    // from then on.
    again.SetEnabled(true);
    EXPECT_TRUE(again.Lines().empty());
    EXPECT_FALSE(again.HasErrors());
    again.Add("verbose now", llVerbose);
    EXPECT_EQ(again.Lines().size(), 1u);
}

TEST(KLog, FileWithoutFolderIsNeverSaved)
{
    // The path is a bare file name with no folder part. It must be written neither as lines come
    // nor on Save, so nothing appears in the working folder.
    TKLog log("no-folder.log", false, 10, true);
    log.Add("x", llInfo);
    log.Save();
    EXPECT_FALSE(std::filesystem::exists("no-folder.log"));
}

TEST(KLog, WriteThroughFromManyThreads)
{
    TempDir dir;
    auto path = dir / "threads.log";
    {
        // The limit of 100000 means no line is dropped. 8 threads × 500 lines gives 4000 lines;
        // every fifth is at level 2, which makes 100 per thread and 800 error counts.
        TKLog log(path.string(), false, 100000, true);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < 500; ++i)
                    log.Add("t" + std::to_string(t) + " " + std::to_string(i), i % 5 == 0 ? 2 : 1);
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(log.Lines().size(), 4000u);
        EXPECT_EQ(log.ErrorCount(), 800);
    }
    std::string text = sv::test::readFile(path);
    // Each saved line ends with one LF, so the newline count checks that no line was lost or split
    // by the concurrent adds.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4000);
}

TEST(KLog, LastLinesReachTheFileWithoutAnotherAdd)
{
    TempDir dir;
    auto path = dir / "late.log";
    TKLog log(path.string(), false, 100, true);
    log.Add("first", llInfo);  // saved at once
    log.Add("second", llInfo); // within the interval: saved by the background flush
    // The flush syncs the file, which a busy disk can hold for seconds: wait for the line, not
    // for a number of tries.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sv::test::readFile(path).find("second") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(sv::test::readFile(path).find("second"), std::string::npos);
}

// The file is synced to disk when it is written, which takes a busy disk a long while; the
// thread that adds a line (the window's, often) must not wait for that.
TEST(KLog, AddNeverWaitsForTheFileToBeWritten)
{
    // This bounds every wait below, so a regression fails the test instead of hanging it.
    constexpr auto kHangGuard = std::chrono::seconds(10);
    TempDir dir;
    const auto path = dir / "slow-disk.log";
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> writing{false};
    // The hook runs at each step of the safe file write. At the sync step it flags that a write is
    // under way and blocks until the test releases it, holding the write there like a busy disk.
    SetSafeFileFaultHook([&](SafeFileStep step) {
        if (step != SafeFileStep::SyncFile) return;
        writing = true;
        released.wait();
    });
    {
        TKLog log(path.string(), false, 100, true);
        auto adding = std::async(std::launch::async, [&] {
            log.Add("first", llInfo);
            // A line added while the file is being written does not wait either.
            const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
            while (!writing && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            log.Add("second", llInfo);
        });
        // If Add waited for the file write, this future could not become ready while the hook
        // still blocks, and the wait would end unready after 10 seconds.
        const bool addedWhileWriting = adding.wait_for(kHangGuard) == std::future_status::ready;
        // Release happens only after the check above, and before the final waits, so the held
        // write can finish and both lines reach the file.
        release.set_value();
        adding.wait();
        EXPECT_TRUE(writing);
        EXPECT_TRUE(addedWhileWriting);
    }
    // Removing the hook keeps later file writes in the test run from being held.
    SetSafeFileFaultHook({});
    const std::string text = sv::test::readFile(path);
    EXPECT_NE(text.find("first"), std::string::npos) << text;
    EXPECT_NE(text.find("second"), std::string::npos) << text;
}

TEST(KLog, OneLineQuotesAtMostTheCapAndMarksTheCut)
{
    // The cap is in bytes. A longer message keeps cap - mark.size() bytes and ends in the mark, so
    // the result never exceeds the cap.
    const std::size_t cap = TKLog::kMaxMessageBytes;
    const std::string mark(TKLog::kCutMark);
    const std::string twoByte = "\xC3\xA9"; // é
    const std::string fourByte = "\xF0\x9F\x8E\xB5";
    struct Case
    {
        std::string message;
        std::string expected;
    };
    // Cases 4 and 5 put a multi-byte character across the cut at cap - mark.size(). Only one byte
    // of the two-byte character, or two bytes of the four-byte one, would fit, so the whole
    // character is dropped. In the last case the two-byte character ends exactly at the cut and is
    // kept.
    const Case cases[] = {
        {"short", "short"},
        {std::string(cap, 'a'), std::string(cap, 'a')},
        {std::string(cap + 1, 'a'), std::string(cap - mark.size(), 'a') + mark},
        // The cut falls inside a character: the whole character goes.
        {std::string(cap - mark.size() - 1, 'a') + twoByte + "tail" + std::string(cap, 'b'),
         std::string(cap - mark.size() - 1, 'a') + mark},
        {std::string(cap - mark.size() - 2, 'a') + fourByte + std::string(cap, 'b'),
         std::string(cap - mark.size() - 2, 'a') + mark},
        {std::string(cap - mark.size() - 2, 'a') + twoByte + std::string(cap, 'b'),
         std::string(cap - mark.size() - 2, 'a') + twoByte + mark},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TKLog::CapMessage(c.message), c.expected) << c.message.size();
        EXPECT_LE(TKLog::CapMessage(c.message).size(), cap);
    }
}

TEST(KLog, AHugeMessageIsCutInTheSavedFile)
{
    TempDir dir;
    auto path = dir / "huge.log";
    {
        TKLog log(path.string(), false, 100, true);
        // 50u << 20 is 52,428,800 bytes of 'x'. The saved file must stay under the cap plus 64
        // bytes, which leaves room for the level, stamp, tabs and CR LF.
        log.Add("Invalid DB entry : " + std::string(50u << 20, 'x'), llError);
    }
    const std::string text = sv::test::readFile(path);
    EXPECT_LT(text.size(), TKLog::kMaxMessageBytes + 64);
    EXPECT_NE(text.find(std::string("Invalid DB entry : xxx")), std::string::npos);
    EXPECT_NE(text.find(std::string(TKLog::kCutMark) + "\r\n"), std::string::npos);
}

// A message is one line whatever it quotes: control characters are written escaped, so text from
// outside (a reply, a file name) can never start a line of its own in the log.
TEST(KLog, ControlCharactersAreWrittenEscaped)
{
    struct Case
    {
        std::string message;
        std::string written;
    };
    const Case cases[] = {
        {"plain text, caf\xC3\xA9, C:\\path", "plain text, caf\xC3\xA9, C:\\path"},
        {"genre rock\r\nInfo\t[26-12-13 10:00:00]\tforged",
         "genre rock\\r\\nInfo\\t[26-12-13 10:00:00]\\tforged"},
        {std::string("nul\0bell\a esc\x1b[2J del\x7f", 22), "nul\\x00bell\\x07 esc\\x1B[2J del\\x7F"},
        {"next line\xC2\x85 csi\xC2\x9B", "next line\\u0085 csi\\u009B"},
        {"line\xE2\x80\xA8paragraph\xE2\x80\xA9", "line\\u2028paragraph\\u2029"},
        {"cut \xC2", "cut \xC2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TKLog::EscapeControls(c.message), c.written) << c.written;

    TempDir dir;
    const auto path = dir / "escaped.log";
    {
        TKLog log(path.string(), false, 100, true);
        log.Add(cases[1].message, llInfo);
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        // In memory the line ends with the escaped text, not with a real line break.
        EXPECT_EQ(lines[0].substr(lines[0].size() - cases[1].written.size()), cases[1].written);
    }
    const std::string text = sv::test::readFile(path);
    // The only CR LF and the only LF are the last two bytes, so the forged line break was written
    // as text.
    EXPECT_EQ(text.find("\r\n"), text.size() - 2) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}
