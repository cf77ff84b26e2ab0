/*
 * Tests descriptor-backed file streams: validation of mode words, writing, reading, seeking and
 * resizing a created file, open and create errors that name the path, and a borrowed descriptor
 * left open.
 */
#include "components/core/handle_stream.h"

#include "components/core/exceptions.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace sv;

TEST(HandleStream, ModeWords)
{
    struct Case
    {
        std::uint16_t mode;
        bool valid;
    } cases[] = {
        {fmOpenRead, true},
        {fmOpenReadWrite | fmShareDenyNone, true},
        {fmOpenWrite | fmShareExclusive, true},
        {0x0003, false},         // access 3
        {0x0050, false},         // sharing 5
        {fmCreate, true},
    };
    // Per the case comments, access value 3 in the low bits and sharing value 5 in the next field
    // are rejected, while the named constants and their combinations pass.
    for (const auto& c : cases) EXPECT_EQ(IsValidFileMode(c.mode), c.valid) << std::hex << c.mode;
}

TEST(HandleStream, CreateWriteReadSeekAndResize)
{
    test::TempDir dir;
    const std::string path = (dir / "f.bin").string();
    {
        TFileStream out(path, fmCreate);
        out.WriteBuffer("0123456789", 10);
        EXPECT_EQ(out.Size(), 10);
        out.SetSize(4);
        // SetSize(4) leaves the position at 4, so the next write appends X and the file becomes
        // "0123X".
        EXPECT_EQ(out.Position(), 4); // resizing leaves the position at the new end
        out.WriteBuffer("X", 1);
    }
    EXPECT_EQ(test::readFile(path), "0123X");
    TFileStream in(path, fmOpenRead | fmShareDenyWrite);
    char buf[3];
    // Seeking -3 from the end of the 5-byte file lands at 2, leaving "23X" to read. The following
    // one-byte read then has nothing left and raises EReadError.
    EXPECT_EQ(in.Seek(-3, TSeekOrigin::soEnd), 2);
    in.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "23X");
    EXPECT_THROW(in.ReadBuffer(buf, 1), EReadError);
    // Writing into a read-only descriptor fails as a short write.
    EXPECT_THROW(in.WriteBuffer("a", 1), EWriteError);
}

TEST(HandleStream, OpenAndCreateErrorsNameThePath)
{
    test::TempDir dir;
    const std::string missing = (dir / "none.mp3").string();
    try {
        TFileStream s(missing, fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Impossible d'ouvrir le fichier " + missing);
    }
    const std::string noFolder = (dir / "no" / "x").string();
    try {
        TFileStream s(noFolder, fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Impossible de créer le fichier " + noFolder);
    }
    // A directory and an invalid access value 3 both end in EFOpenError.
    EXPECT_THROW(TFileStream(dir.path().string(), fmOpenRead), EFOpenError); // a folder is no file
    EXPECT_THROW(TFileStream(missing, 0x0003), EFOpenError);
}

TEST(HandleStream, BorrowedHandleStaysOpen)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        // The stream wraps a descriptor it did not open; the read after this block still gets both
        // bytes from the pipe.
        THandleStream w(fds[1]);
        w.WriteBuffer("hi", 2);
        EXPECT_EQ(w.Seek(0, TSeekOrigin::soCurrent), -1); // a pipe cannot seek
    }
    char buf[2];
    EXPECT_EQ(::read(fds[0], buf, 2), 2);
    ::close(fds[0]);
    ::close(fds[1]);
}
