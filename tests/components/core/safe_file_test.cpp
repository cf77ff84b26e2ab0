/*
 * Tests whole-file replacement through a temporary file, rebuilding a file from pieces of its old
 * content, in-place overwrites held within one sector, renames that never replace, moves and
 * copies across file systems, file-name helpers, and removal of temporary files left by killed
 * writers. Two scoped guards inject faults through test hooks: one raises EIO at a chosen step,
 * the other wraps the temporary file's stream so it fails after a byte limit. Killed writers are
 * forked children that stall forever in the middle of a write. Their parent learns they have
 * stalled through a pipe.
 */
#include "components/core/safe_file.h"

#include "components/core/exceptions.h"
#include "components/core/safe_file_testing.h"
#include "support/failing_stream.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sv;
namespace fs = std::filesystem;

namespace {

// Makes one step of the module fail, as if the system call had returned EIO.
class ScopedFault
{
public:
    // The hook is called at each step of an operation and throws only for the chosen step, so the
    // operation fails there with an EOSError.
    explicit ScopedFault(SafeFileStep failing)
    {
        SetSafeFileFaultHook([failing](SafeFileStep s) {
            if (s == failing) RaiseLastOSError(EIO);
        });
    }
    // An empty hook is installed again, so later tests run without faults.
    ~ScopedFault() { SetSafeFileFaultHook({}); }
};

// Makes the temporary file "fill up" after limit bytes.
class ScopedFullDisk
{
public:
    // The wrapper gets the stream of the temporary file and returns a FailingStream that takes up
    // to limit bytes, then fails the way mode says.
    ScopedFullDisk(std::int64_t limit, test::FailMode mode)
    {
        SetSafeFileStreamWrapper([limit, mode](TStream& inner) -> std::unique_ptr<TStream> {
            return std::make_unique<test::FailingStream>(inner, limit, mode);
        });
    }
    ~ScopedFullDisk() { SetSafeFileStreamWrapper({}); }
};

// Sorted so that listings compare with expected vectors whatever order the directory returns.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Deterministic bytes: since 131 is odd, each run of 256 bytes holds every byte value once, NUL
// included. For example, i = 0 gives 7, i = 1 gives 138 and i = 2 gives 269 & 0xFF = 13.
std::string audioLike(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return bytes;
}

mode_t modeOf(const fs::path& p)
{
    // Zero-filled, so a path that cannot be stat'ed reads as mode 0.
    struct stat st
    {
    };
    ::stat(p.c_str(), &st);
    // Keeps the permission, setuid, setgid and sticky bits, dropping the file-type bits.
    return st.st_mode & 07777;
}

// The steps a replace goes through; moves add DeleteSource.
const SafeFileStep kWriteSteps[] = {SafeFileStep::CreateTemp, SafeFileStep::SyncFile,
                                    SafeFileStep::SetPermissions, SafeFileStep::CloseFile,
                                    SafeFileStep::Rename};

// Every limit is below the size of the data written, down to 0 and 1, which fail at once. 99999
// stops a 100000-byte move one byte short.
const struct DiskCase
{
    std::int64_t limit;
    test::FailMode mode;
} kFullDisks[] = {
    {0, test::FailMode::Stop},      {1, test::FailMode::Stop},     {4096, test::FailMode::Error},
    {65536, test::FailMode::Throw}, {99999, test::FailMode::Stop}, {70000, test::FailMode::Error},
};

} // namespace

TEST(SafeFile, ReplaceKeepsPermissionsAndLeavesNoTemporaryFile)
{
    test::TempDir dir;
    const auto path = dir.write("song.mp3", "old content");
    ::chmod(path.c_str(), 0640);
    // The temporary copy takes over the old file's mode, here 0640, and its name disappears once
    // it replaces the file.
    ReplaceFileContent(path.string(), std::string_view("new"));
    EXPECT_EQ(test::readFile(path), "new");
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"song.mp3"});

    const auto fresh = dir / "fresh.txt";
    // A new file gets 0666 minus the umask: 0666 & ~022 = 0644.
    const mode_t mask = ::umask(022);
    ReplaceFileContent(fresh.string(), std::string_view("made"));
    ::umask(mask);
    EXPECT_EQ(test::readFile(fresh), "made");
    EXPECT_EQ(modeOf(fresh), 0644u);
}

TEST(SafeFile, ReplaceThroughASymbolicLinkKeepsTheLink)
{
    test::TempDir dir;
    const auto real = dir.write("real.ogg", "old");
    fs::create_symlink("real.ogg", dir / "link.ogg");
    // The link's target gets the new content, and the link itself stays a link.
    ReplaceFileContent((dir / "link.ogg").string(), std::string_view("new"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.ogg"));
    EXPECT_EQ(test::readFile(real), "new");
}

TEST(SafeFile, EveryFailedStepOfAReplaceKeepsTheOriginal)
{
    const std::string original = audioLike(100000);
    const std::string replacement = audioLike(150000);
    // For each failing step, the original content, its mode 0604 and a listing with only the
    // original must all survive.
    for (SafeFileStep failing : kWriteSteps) {
        test::TempDir dir;
        const auto path = dir.write("track.flac", original);
        ::chmod(path.c_str(), 0604);
        {
            ScopedFault fault(failing);
            EXPECT_THROW(ReplaceFileContent(path.string(), replacement), EOSError) << int(failing);
        }
        EXPECT_TRUE(test::readFile(path) == original) << int(failing);
        EXPECT_EQ(modeOf(path), 0604u);
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"track.flac"}) << int(failing);
    }
}

TEST(SafeFile, AFullDiskDuringTheWriteKeepsTheOriginal)
{
    const std::string original = audioLike(100000);
    const std::string replacement = audioLike(150000);
    for (const DiskCase& c : kFullDisks) {
        test::TempDir dir;
        const auto path = dir.write("track.mp3", original);
        {
            ScopedFullDisk full(c.limit, c.mode);
            // The failure mode decides which exception comes out, so only the common base
            // Exception is expected.
            EXPECT_THROW(ReplaceFileContent(path.string(), replacement), Exception) << c.limit;
        }
        EXPECT_TRUE(test::readFile(path) == original) << c.limit;
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"track.mp3"}) << c.limit;
    }
}

TEST(SafeFile, AWriterThatRaisesKeepsTheOriginal)
{
    test::TempDir dir;
    const auto path = dir.write("a.ape", "original");
    // The writer's own exception comes through unchanged, after 4 bytes already went to the
    // temporary file.
    EXPECT_THROW(ReplaceFileContent(path.string(),
                                    [](TStream& out) {
                                        out.WriteBuffer("half", 4);
                                        throw EWriteError();
                                    }),
                 EWriteError);
    EXPECT_EQ(test::readFile(path), "original");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.ape"});
}

TEST(SafeFile, RebuildFromPiecesOfTheOldFile)
{
    test::TempDir dir;
    const std::string audio = audioLike(200000);
    const auto path = dir.write("x.mp3", "OLDTAG" + audio + "TAGv1");
    // Old file: "OLDTAG" (6 bytes), the audio (200000), then "TAGv1". OldRange(6, 200000) copies
    // just the audio, so the result is "NEWTAG+" + audio + "T".
    ReplaceFileFromPieces(
        path.string(), {FilePiece::Bytes("NEWTAG+"), FilePiece::OldRange(6, 200000), FilePiece::Bytes("T")});
    EXPECT_EQ(test::readFile(path), "NEWTAG+" + audio + "T");

    // A length of -1 copies to the end of the old file: from offset 7 that is audio + "T".
    ReplaceFileFromPieces(path.string(), {FilePiece::OldRange(7, -1)}); // drop the new tag again
    EXPECT_EQ(test::readFile(path), audio + "T");
}

TEST(SafeFile, RebuildWithARangePastTheEndOrAFullDiskKeepsTheOriginal)
{
    test::TempDir dir;
    const std::string content = "HEAD" + audioLike(200000);
    const auto path = dir.write("x.ogg", content);
    // The content is 4 + 200000 = 200004 bytes, so a range reaching byte 200005 runs one byte past
    // the end.
    EXPECT_THROW(ReplaceFileFromPieces(path.string(), {FilePiece::OldRange(4, 200001)}), EReadError);
    EXPECT_THROW(ReplaceFileFromPieces(path.string(), {FilePiece::OldRange(-1, 2)}), EReadError);
    EXPECT_THROW(ReplaceFileFromPieces((dir / "missing").string(), {FilePiece::OldRange(0, 1)}), EOSError);
    for (const DiskCase& c : kFullDisks) {
        ScopedFullDisk full(c.limit, c.mode);
        EXPECT_THROW(
            ReplaceFileFromPieces(path.string(), {FilePiece::Bytes("NEW"), FilePiece::OldRange(4, -1)}),
            Exception);
    }
    EXPECT_TRUE(test::readFile(path) == content);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"x.ogg"});
}

TEST(SafeFile, OverwriteInPlaceOnlyWhenItFits)
{
    test::TempDir dir;
    const auto path = dir.write("t.mp3", "ID3[..........]AUDIO");
    // The 10-byte region starts at offset 4. "abc" is padded with the fill character '.' to the
    // full region length.
    EXPECT_TRUE(OverwriteRegionInPlace(path.string(), 4, 10, "abc", '.'));
    EXPECT_EQ(test::readFile(path), "ID3[abc.......]AUDIO");
    EXPECT_TRUE(OverwriteRegionInPlace(path.string(), 4, 10, "0123456789"));
    EXPECT_EQ(test::readFile(path), "ID3[0123456789]AUDIO");

    // The write is refused when the text is longer than the region or when the region runs past
    // the end: 15 + 10 = 25 is more than the 20-byte file. A negative offset is refused too, while
    // a missing file throws.
    EXPECT_FALSE(OverwriteRegionInPlace(path.string(), 4, 10, "0123456789X")); // too long
    EXPECT_FALSE(OverwriteRegionInPlace(path.string(), 15, 10, "x"));          // past the end
    EXPECT_FALSE(OverwriteRegionInPlace(path.string(), -1, 2, "x"));
    EXPECT_EQ(test::readFile(path), "ID3[0123456789]AUDIO");
    EXPECT_THROW(OverwriteRegionInPlace((dir / "none").string(), 0, 1, "x"), EOSError);
}

TEST(SafeFile, OverwriteInPlaceOnlyInsideOneSector)
{
    test::TempDir dir;
    const auto path = dir.write("t.mp3", std::string(3 * 65536, '.'));
    constexpr std::int64_t sector = 512;
    const std::string before = test::readFile(path);
    // A write across two sectors could be cut between them on a power cut, also inside one
    // page or file-system block: refused, nothing written.
    EXPECT_FALSE(OverwriteRegionInPlace(path.string(), sector - 2, 4, "abcd"));
    EXPECT_FALSE(OverwriteRegionInPlace(path.string(), 0, sector + 1, "x"));
    EXPECT_FALSE(OverwriteRegionInPlace(path.string(), 488, 64, "abcd"));
    // 4096 starts on a sector boundary, but its length covers eight sectors.
    EXPECT_FALSE(OverwriteRegionInPlace(path.string(), 4096, 4096, "abcd"));
    // The compared bytes match the file, but the 64-byte write at 488 crosses 512, so the checked
    // variant reports NotInPlace and writes nothing.
    EXPECT_EQ(OverwriteCheckedRegionInPlace(path.string(), static_cast<std::int64_t>(before.size()), 0,
                                            std::string_view(before).substr(0, 1024), 488,
                                            "abcd" + std::string(60, 'x')),
              TCheckedOverwrite::NotInPlace);
    EXPECT_TRUE(test::readFile(path) == before);
    // Bytes 512 to 1023 are exactly one sector. Without a fill argument the rest of the region
    // becomes NUL, as the read-back shows.
    EXPECT_TRUE(OverwriteRegionInPlace(path.string(), sector, sector, "abcd"));
    EXPECT_EQ(test::readFile(path).substr(static_cast<std::size_t>(sector) - 1, 6),
              ".abcd" + std::string(1, '\0'));
}

TEST(SafeFile, RenameNeverReplaces)
{
    test::TempDir dir;
    const auto a = dir.write("a.mp3", "A");
    const auto b = dir.write("b.mp3", "B");
    // The target exists, so false is returned and both files keep their content.
    EXPECT_FALSE(RenameNoReplace(a.string(), b.string()));
    EXPECT_EQ(test::readFile(a), "A");
    EXPECT_EQ(test::readFile(b), "B");

    EXPECT_TRUE(RenameNoReplace(a.string(), (dir / "c.mp3").string()));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(test::readFile(dir / "c.mp3"), "A");
    // Renaming a path onto itself succeeds.
    EXPECT_TRUE(RenameNoReplace(b.string(), b.string()));
    EXPECT_THROW(RenameNoReplace((dir / "none").string(), (dir / "x").string()), EOSError);
}

TEST(SafeFile, RenameFallbackWithoutTheNoReplaceFlag)
{
    // Fallback mode does without the kernel's no-replace rename. The flag is global, so it is
    // reset at the end of the test.
    SetSafeFileRenameFallback(true);
    test::TempDir dir;
    const auto a = dir.write("a.mp3", "A");
    const auto b = dir.write("b.mp3", "B");
    EXPECT_FALSE(RenameNoReplace(a.string(), b.string()));
    EXPECT_EQ(test::readFile(b), "B");
    EXPECT_TRUE(RenameNoReplace(a.string(), (dir / "c.mp3").string()));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"b.mp3", "c.mp3"}));
    fs::create_directory(dir / "folder"); // no hard links to folders: test, then rename
    EXPECT_TRUE(RenameNoReplace((dir / "folder").string(), (dir / "moved").string()));
    EXPECT_FALSE(RenameNoReplace((dir / "moved").string(), b.string()));
    SetSafeFileRenameFallback(false);
}

TEST(SafeFile, RenameBetweenTwoLinksOfOneFileDeletesNothing)
{
    test::TempDir dir;
    const auto a = dir.write("a.mp3", "A");
    fs::create_hard_link(a, dir / "b.mp3");
    EXPECT_TRUE(IsSameFile(a.string(), (dir / "b.mp3").string()));
    // Both names are links to one file, and the rename still reports success without losing the
    // content.
    EXPECT_TRUE(RenameNoReplace(a.string(), (dir / "b.mp3").string()));
    EXPECT_EQ(test::readFile(dir / "b.mp3"), "A");
}

TEST(SafeFile, SameFileByDeviceAndInode)
{
    test::TempDir dir;
    const auto a = dir.write("a", "x");
    const auto b = dir.write("b", "x");
    fs::create_symlink(a, dir / "sym");
    fs::create_hard_link(a, dir / "hard");
    // Identity is judged after following the symbolic link, so the link, a hard link and a path
    // through "." all match. Equal content does not, and a missing path gives false.
    EXPECT_TRUE(IsSameFile(a.string(), (dir / "sym").string()));
    EXPECT_TRUE(IsSameFile(a.string(), (dir / "hard").string()));
    EXPECT_TRUE(IsSameFile(a.string(), (dir.path() / "." / "a").string()));
    EXPECT_FALSE(IsSameFile(a.string(), b.string())); // same content, two files
    EXPECT_FALSE(IsSameFile(a.string(), (dir / "none").string()));
}

// Runs its tests only where /dev/shm and the default temporary folder lie on different devices,
// which makes a move copy the data instead of renaming it.
class CrossFileSystem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        struct stat shm
        {
        }, disk{};
        if (::stat(ram_.path().c_str(), &shm) != 0 || ::stat(disk_.path().c_str(), &disk) != 0 ||
            shm.st_dev == disk.st_dev)
            GTEST_SKIP() << "/dev/shm and the temporary folder are one file system here";
    }
    // The members are built before SetUp runs, so their folders exist when stat is called.
    test::TempDir ram_{"/dev/shm"};
    test::TempDir disk_;
};

TEST_F(CrossFileSystem, MoveCopiesSyncsRenamesThenDeletes)
{
    const std::string content = audioLike(300000);
    const auto from = ram_.write("song.mp3", content);
    ::chmod(from.c_str(), 0600);
    // times[0] is the access time and times[1] the modification time; the move must carry the
    // modification time over.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ::utimensat(AT_FDCWD, from.c_str(), times, 0);

    const auto to = disk_ / "song.mp3";
    EXPECT_TRUE(MoveFile(from.string(), to.string()));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_TRUE(test::readFile(to) == content);
    EXPECT_EQ(modeOf(to), 0600u);
    struct stat st
    {
    };
    ::stat(to.c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(namesIn(disk_.path()), std::vector<std::string>{"song.mp3"});
}

TEST_F(CrossFileSystem, APreExistingTargetIsNeverTouched)
{
    const auto from = ram_.write("song.mp3", "NEW");
    const auto to = disk_.write("song.mp3", "OLD");
    // Without the overwrite flag, an existing target makes both a move and a copy return false,
    // leaving both files untouched.
    EXPECT_FALSE(MoveFile(from.string(), to.string()));
    EXPECT_EQ(test::readFile(from), "NEW");
    EXPECT_EQ(test::readFile(to), "OLD");
    EXPECT_FALSE(CopyFile(from.string(), to.string()));
    EXPECT_EQ(test::readFile(to), "OLD");

    // Asked to overwrite: replaced, once the new copy is complete.
    EXPECT_TRUE(MoveFile(from.string(), to.string(), true));
    EXPECT_EQ(test::readFile(to), "NEW");
    EXPECT_FALSE(fs::exists(from));
}

TEST_F(CrossFileSystem, UniqueNameWhenTaken)
{
    const auto from = ram_.write("song.mp3", "NEW");
    disk_.write("song.mp3", "OLD");
    disk_.write("song_1.mp3", "OLD1");
    // The free name beside the taken ones, then a move there that replaces nothing.
    const std::string target = UniqueFileName((disk_ / "song.mp3").string());
    EXPECT_EQ(target, (disk_ / "song_2.mp3").string());
    EXPECT_TRUE(MoveFile(from.string(), target, false));
    EXPECT_EQ(test::readFile(disk_ / "song_2.mp3"), "NEW");
    EXPECT_EQ(test::readFile(disk_ / "song.mp3"), "OLD");
}

TEST_F(CrossFileSystem, EveryFailedStepOfAMoveKeepsTheSource)
{
    const std::string content = audioLike(120000);
    const SafeFileStep steps[] = {SafeFileStep::CreateTemp,     SafeFileStep::SyncFile,
                                  SafeFileStep::SetPermissions, SafeFileStep::CloseFile,
                                  SafeFileStep::Rename,         SafeFileStep::DeleteSource};
    // Each step fails once with a free target and once with an existing target and overwrite asked
    // for; the source must survive every time.
    for (SafeFileStep failing : steps) {
        for (bool existingTarget : {false, true}) {
            test::TempDir ram("/dev/shm"), disk;
            const auto from = ram.write("song.mp3", content);
            const auto to = disk / "song.mp3";
            if (existingTarget) test::writeFile(to, "OLD");
            {
                ScopedFault fault(failing);
                EXPECT_THROW(MoveFile(from.string(), to.string(), existingTarget), EOSError) << int(failing);
            }
            EXPECT_TRUE(test::readFile(from) == content) << int(failing);
            const auto left = namesIn(disk.path());
            // With a free target, no temporary file and no partial copy are left behind.
            if (!existingTarget) {
                EXPECT_TRUE(left.empty()) << int(failing);
            } else if (failing != SafeFileStep::DeleteSource) {
                EXPECT_EQ(test::readFile(to), "OLD") << int(failing);
                EXPECT_EQ(left, std::vector<std::string>{"song.mp3"});
            } else {
                // Asked to replace: the complete copy took the old file's place; the source stays too.
                EXPECT_TRUE(test::readFile(to) == content);
                EXPECT_EQ(left, std::vector<std::string>{"song.mp3"});
            }
        }
    }
}

// A target disk that fills up, with each of the limits, leaves the source intact and the target
// folder empty, for moves as for copies.
TEST_F(CrossFileSystem, AFullTargetDiskKeepsTheSource)
{
    const std::string content = audioLike(100000);
    for (const DiskCase& c : kFullDisks) {
        test::TempDir ram("/dev/shm"), disk;
        const auto from = ram.write("song.mp3", content);
        {
            ScopedFullDisk full(c.limit, c.mode);
            EXPECT_THROW(MoveFile(from.string(), (disk / "song.mp3").string()), Exception) << c.limit;
            EXPECT_THROW(CopyFile(from.string(), (disk / "copy.mp3").string()), Exception) << c.limit;
        }
        EXPECT_TRUE(test::readFile(from) == content);
        EXPECT_TRUE(namesIn(disk.path()).empty());
    }
}

TEST(SafeFile, MoveWithinOneFileSystem)
{
    test::TempDir dir;
    const auto from = dir.write("a/song.mp3", "S");
    fs::create_directory(dir / "b");
    EXPECT_TRUE(MoveFile(from.string(), (dir / "b/song.mp3").string()));
    EXPECT_EQ(test::readFile(dir / "b/song.mp3"), "S");
    EXPECT_FALSE(fs::exists(from));
    dir.write("a/other.mp3", "O");
    // Within one file system an existing target blocks the move, while copying a file onto itself
    // throws.
    EXPECT_FALSE(MoveFile((dir / "a/other.mp3").string(), (dir / "b/song.mp3").string()));
    EXPECT_TRUE(CopyFile((dir / "a/other.mp3").string(), (dir / "b/copy.mp3").string()));
    EXPECT_EQ(test::readFile(dir / "a/other.mp3"), "O");
    EXPECT_EQ(test::readFile(dir / "b/copy.mp3"), "O");
    EXPECT_THROW(CopyFile((dir / "b/copy.mp3").string(), (dir / "b/copy.mp3").string()), EOSError);
}

// The number goes before the last extension of the final component only. A dot in a folder name or
// the leading dot of a hidden name does not start an extension, so "a.b.flac" with 12 becomes
// "a.b_12.flac".
TEST(SafeFile, NumberedAndUniqueNames)
{
    struct Case
    {
        const char* path;
        unsigned n;
        const char* expected;
    } cases[] = {
        {"/m/song.mp3", 1, "/m/song_1.mp3"},   {"/m/song", 2, "/m/song_2"},
        {"/m.d/song", 3, "/m.d/song_3"},       {"/m/.hidden", 1, "/m/.hidden_1"},
        {"/m/a.b.flac", 12, "/m/a.b_12.flac"}, {"song.ogg", 1, "song_1.ogg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberedFileName(c.path, c.n), c.expected);

    test::TempDir dir;
    EXPECT_EQ(UniqueFileName((dir / "x.mp3").string()), (dir / "x.mp3").string());
    dir.write("x.mp3", "");
    dir.write("x_1.mp3", "");
    // x and x_1 are taken, so the first free name is x_2. A free name comes back unchanged.
    EXPECT_EQ(UniqueFileName((dir / "x.mp3").string()), (dir / "x_2.mp3").string());
}

TEST(SafeFile, CleanPathComponent)
{
    struct Case
    {
        std::string value;
        std::string expected;
    } cases[] = {
        {"AC/DC", "AC_DC"},
        {"..", "__"},
        {".", "_"},
        {"...", "..."},
        {"../../etc", ".._.._etc"},
        {std::string("a\0b", 3), "a_b"},
        {"tab\there\nnl\x7F", "tab_here_nl_"},
        {"Beyonc\xC3\xA9", "Beyonc\xC3\xA9"},
        {"back\\slash: ok?", "back\\slash: ok?"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanPathComponent(c.value), c.expected) << c.value;
    EXPECT_EQ(CleanPathComponent("a/b", '/'), "a_b"); // a separator cannot be the replacement
}

TEST(SafeFile, FitEntryName)
{
    // With 100 euro signs the stem is 300 bytes. ".mp3" leaves 255 - 4 = 251 bytes, and 251 / 3
    // rounds down to 83 characters, or 249 bytes.
    const std::string e = "\xE2\x82\xAC"; // three bytes
    std::string euros, cut;
    for (int n = 0; n < 100; ++n)
        euros += e;
    for (int n = 0; n < 83; ++n)
        cut += e; // 249 bytes: 251 would split a character
    struct Case
    {
        std::string stem;
        std::string extension;
        std::string expected;
    } cases[] = {
        {"Song", ".mp3", "Song.mp3"},
        {".hidden", "", "_hidden"},
        {"..", "", "__"},
        {"...", "", "_.."},
        {"._evil", ".mp3", "__evil.mp3"},
        {"", ".mp3", "_.mp3"},
        {"", "", ""},
        {"a/b", "", "a_b"},
        {std::string(300, 'x'), "", std::string(255, 'x')},
        {std::string(300, 'x'), ".flac", std::string(250, 'x') + ".flac"},
        {euros, ".mp3", cut + ".mp3"},
    };
    for (const auto& c : cases) {
        const std::string fitted = FitEntryName(c.stem, c.extension);
        EXPECT_EQ(fitted, c.expected) << c.stem.substr(0, 20);
        EXPECT_LE(fitted.size(), kMaxEntryNameBytes);
    }
}

TEST(SafeFile, ResultsStayInsideTheBaseFolder)
{
    struct Case
    {
        const char* base;
        const char* path;
        bool inside;
    } cases[] = {
        {"/music", "/music/a/b.mp3", true}, {"/music/", "/music/a", true},
        {"/music", "/music", true},         {"/music", "/music/../etc/passwd", false},
        {"/music", "/musicx/a", false},     {"/music", "/music/a/../../b", false},
        {"/music", "relative/a", false},    {"music", "music/./a", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInsideFolder(c.base, c.path), c.inside) << c.base << " " << c.path;

    // Each component is cleaned like CleanPathComponent, so ".." cannot climb out. Empty
    // components are skipped, and a trailing slash on the base is not doubled.
    EXPECT_EQ(JoinInsideFolder("/music", {"AC/DC", "..", "Back in Black"}), "/music/AC_DC/__/Back in Black");
    EXPECT_EQ(JoinInsideFolder("/music/", {"", "a"}), "/music/a");
}

TEST(SafeFile, DeleteFileRemovesFilesAndLinksButNoFolder)
{
    test::TempDir dir;
    const fs::path file = dir / "a.mp3";
    const fs::path link = dir / "link.mp3";
    test::writeFile(file, "x");
    fs::create_symlink(file, link);
    // A symbolic link is removed itself, not followed.
    EXPECT_TRUE(DeleteFile(link.string()));
    EXPECT_TRUE(fs::exists(file)); // the link went, not what it pointed to
    EXPECT_TRUE(DeleteFile(file.string()));
    EXPECT_FALSE(fs::exists(file));
    // A missing file gives false with errno set to ENOENT, and a folder gives false and stays.
    EXPECT_FALSE(DeleteFile(file.string()));
    EXPECT_EQ(errno, ENOENT);
    fs::create_directory(dir / "sub");
    EXPECT_FALSE(DeleteFile((dir / "sub").string()));
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

// --- writers killed in the middle of a write ---------------------------------------------------

namespace {

constexpr int kChildWaitMs = 20000; // generous; the tests never wait for it to pass
// The unit a stalled writer writes in, 64 KiB. content must hold at least chunks times this many
// bytes.
constexpr std::size_t kKillChunk = 64 * 1024;

// A writer in another process that stops for good (until killed) after chunks chunks of the
// new content, with its temporary file open and partly written.
class StalledWriter
{
public:
    StalledWriter(const fs::path& path, const std::string& content, std::size_t chunks)
    {
        int ready[2];
        // If the pipe cannot be made, pid_ stays -1 and Stalled() reports false.
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            try {
                // The child opens a real replacement and, from inside the writer callback, writes
                // its chunks and then tells the parent. It then blocks forever, with the temporary
                // file open and partly written.
                ReplaceFileContent(path.string(), [&](TStream& out) {
                    for (std::size_t i = 0; i < chunks; ++i)
                        out.WriteBuffer(content.data() + i * kKillChunk, kKillChunk);
                    // Sent only after the chunks are written, so the parent sees the temporary
                    // file at chunks times 64 KiB.
                    [[maybe_unused]] const auto told = ::write(ready[1], "w", 1);
                    for (;;)
                        ::pause();
                });
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char byte = 0;
        // Stalled only if the byte arrived within kChildWaitMs.
        stalled_ = ::poll(&p, 1, kChildWaitMs) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~StalledWriter() { Kill(); }
    bool Stalled() const { return stalled_; }
    pid_t Pid() const { return pid_; }
    // waitpid reaps the child, so its process id no longer belongs to a live process; pid_ is then
    // cleared so the destructor does nothing more.
    void Kill()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool stalled_ = false;
};

std::vector<std::string> temporaryNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& name : namesIn(folder))
        if (name.rfind(".sonovault-", 0) == 0) names.push_back(name);
    return names;
}

} // namespace

TEST(SafeFile, TheNextWriteRemovesWhatKilledWritersLeft)
{
    test::TempDir dir;
    const fs::path path = dir / "library.sel";
    std::string current = audioLike(16 * kKillChunk);
    test::writeFile(path, current);
    // Round n kills a writer after n chunks. The leftover is then exactly n times 64 KiB, and the
    // original is unchanged. next[0] differs each round, so every replace writes new content.
    for (std::size_t round = 1; round <= 12; ++round) {
        std::string next = audioLike(16 * kKillChunk);
        next[0] = static_cast<char>(round);
        {
            StalledWriter writer(path, next, round);
            ASSERT_TRUE(writer.Stalled()) << round;
            writer.Kill();
        }
        // The killed write left a partial temporary file and the original as it was.
        ASSERT_EQ(temporaryNames(dir.path()).size(), 1u) << round;
        EXPECT_EQ(fs::file_size(dir / temporaryNames(dir.path()).front()), round * kKillChunk);
        ASSERT_TRUE(test::readFile(path) == current) << round;

        // A plain replace of the same file removes the dead writer's leftover before writing.
        ReplaceFileContent(path.string(), next);
        EXPECT_TRUE(temporaryNames(dir.path()).empty()) << round;
        ASSERT_TRUE(test::readFile(path) == next) << round;
        current = next;
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"library.sel"});
}

// A write that fits in place (a tag edit of the same length) takes the killed rewrite's
// leftover as a rewrite through a temporary file does, the file reached by a link as well.
// A write the system cuts short (here at the file-size limit; a full disk stops it the same way)
// raises the system's own error, which the log then names; the original stays as it was.
TEST(SafeFile, AWriteTheSystemCutsShortRaisesItsError)
{
    test::TempDir dir;
    const fs::path path = dir / "song.mp3";
    test::writeFile(path, "old");
    struct rlimit saved
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    // Only the soft limit drops to 4096 bytes, so the saved limits can be restored afterwards.
    limited.rlim_cur = 4096;
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG and does not kill the test
    // process.
    const auto handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    int code = 0;
    try {
        ReplaceFileContent(path.string(), std::string(64 * 1024, 'x'));
    } catch (const EOSError& e) {
        // The system's own code comes through EOSError; any other exception records -1.
        code = e.ErrorCode();
    } catch (...) {
        code = -1;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, handler);
    EXPECT_EQ(code, EFBIG);
    EXPECT_EQ(test::readFile(path), "old");
    EXPECT_TRUE(temporaryNames(dir.path()).empty());
}

TEST(SafeFile, AnInPlaceWriteRemovesWhatKilledWritersLeft)
{
    const struct
    {
        const char* what;
        bool throughLink;
        bool checked;
    } cases[] = {
        {"in place", false, false},
        {"in place after comparing", false, true},
        {"in place through a link", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path path = dir / "song.flac";
        const std::string content = audioLike(4 * kKillChunk);
        test::writeFile(path, content);
        {
            StalledWriter writer(path, content, 1);
            ASSERT_TRUE(writer.Stalled());
            writer.Kill();
        }
        ASSERT_EQ(temporaryNames(dir.path()).size(), 1u);
        const fs::path link = dir / "link.flac";
        if (c.throughLink) fs::create_symlink(path.filename(), link);
        const std::string written = c.throughLink ? link.string() : path.string();

        std::string expected = content;
        // The 4-byte region at offset 8 lies inside the first 512-byte sector, so it is written in
        // place.
        expected.replace(8, 4, "abcd");
        if (c.checked) {
            EXPECT_EQ(OverwriteCheckedRegionInPlace(written, static_cast<std::int64_t>(content.size()), 0,
                                                    std::string_view(content).substr(0, 16), 8, "abcd"),
                      TCheckedOverwrite::Written);
        } else {
            EXPECT_TRUE(OverwriteRegionInPlace(written, 8, 4, "abcd"));
        }
        // Reads the real file even when the write went through the link.
        EXPECT_TRUE(test::readFile(path) == expected);
        EXPECT_TRUE(temporaryNames(dir.path()).empty());
    }
}

TEST(SafeFile, OnlyDeadWritersLeftoversOfTheSameFileAreRemoved)
{
    test::TempDir dir;
    const fs::path path = dir / "song.mp3";
    const fs::path other = dir / "other.mp3";
    const std::string content = audioLike(4 * kKillChunk);
    test::writeFile(path, content);
    test::writeFile(other, content);

    std::string dead, otherDead;
    {
        StalledWriter writer(path, content, 1);
        ASSERT_TRUE(writer.Stalled());
        writer.Kill();
        dead = temporaryNames(dir.path()).front();
        StalledWriter otherWriter(other, content, 1);
        ASSERT_TRUE(otherWriter.Stalled());
        otherWriter.Kill();
        for (const auto& name : temporaryNames(dir.path()))
            if (name != dead) otherDead = name;
    }
    ASSERT_FALSE(otherDead.empty());
    // ".sonovault-" <file, 16 hex> "-" <origin, 8 hex> "-" <pid> "-" <random> ".tmp"
    constexpr std::size_t kPidAt = 11 + 16 + 1 + 8 + 1;
    ASSERT_GT(dead.size(), kPidAt);
    ASSERT_EQ(dead[kPidAt - 1], '-');
    // Names that only look like a dead writer's leftover of song.mp3.
    std::string upper = dead;
    // The 16 characters before ".tmp" are the random part. upper changes the case of any letters
    // in it, while asFolder and asLink each flip one of its characters.
    const auto random = upper.size() - 4 - 16;
    for (std::size_t i = random; i < random + 16; ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    std::string asFolder = dead, asLink = dead;
    asFolder[random] = asFolder[random] == '0' ? '1' : '0';
    asLink[random + 1] = asLink[random + 1] == '0' ? '1' : '0';
    // Each of these names must survive every write below.
    const std::vector<std::string> kept = {
        otherDead,                                // another file's leftover
        ".sonovault-0123456789abcdef.tmp",        // no writer named in it
        dead + "~",                               // not a temporary name
        "x" + dead,                               //
        dead.substr(0, dead.size() - 4) + ".TMP", //
        // The same writer's id with a leading zero: not a name this module writes.
        dead.substr(0, kPidAt) + "0" + dead.substr(kPidAt),
    };
    for (const auto& name : kept)
        test::writeFile(dir / name, "keep");
    if (upper != dead) test::writeFile(dir / upper, "keep");
    // A folder and a link under a leftover-like name must survive too; the link points at the song
    // itself.
    fs::create_directory(dir / asFolder);
    fs::create_symlink(path, dir / asLink);

    // A live writer of the same file, stalled in the middle: its temporary file must survive.
    StalledWriter live(path, content, 2);
    ASSERT_TRUE(live.Stalled());
    // Its own start of the write already took the dead writer's leftover.
    EXPECT_FALSE(fs::exists(dir / dead));
    const auto before = temporaryNames(dir.path());
    // The look-alikes (all but "x..." are hidden temporary-like names), the folder, the link and
    // the live writer's file.
    ASSERT_EQ(before.size(), (kept.size() - 1) + (upper != dead ? 1 : 0) + 2 + 1)
        << ::testing::PrintToString(namesIn(dir.path()));

    ReplaceFileContent(path.string(), std::string_view("new"));
    EXPECT_EQ(test::readFile(path), "new");
    // The live writer's temporary file and every look-alike are still there after this replace.
    EXPECT_EQ(temporaryNames(dir.path()), before);
    for (const auto& name : kept)
        EXPECT_EQ(test::readFile(dir / name), "keep") << name;
    EXPECT_TRUE(fs::is_directory(dir / asFolder));
    EXPECT_TRUE(fs::is_symlink(dir / asLink));
    EXPECT_EQ(test::readFile(other), content);

    // Once that writer is gone too, the next write takes its leftover as well; the look-alikes stay.
    live.Kill();
    ReplaceFileContent(path.string(), std::string_view("newer"));
    // Only the folder, the link, upper and the prefixed kept names remain.
    std::vector<std::string> survivors = {asFolder, asLink};
    for (const auto& name : kept)
        if (name.rfind(".sonovault-", 0) == 0) survivors.push_back(name);
    if (upper != dead) survivors.push_back(upper);
    std::sort(survivors.begin(), survivors.end());
    EXPECT_EQ(temporaryNames(dir.path()), survivors);
}
