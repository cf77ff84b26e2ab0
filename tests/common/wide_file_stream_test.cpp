/*
 * Checks TWFileStream on a file with an accented name. It creates and writes the file, then
 * reopens it through the long-path prefix to seek and cut it. It also checks the French messages
 * and the exception types raised when a file cannot be opened or created, or when the rights
 * argument is wrong.
 */
#include "common/wide_file_stream.h"

#include "components/core/exceptions.h"
#include "components/core/string_conversions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace sv;

TEST(WFileStream, CreateWriteReopenAndCut)
{
    test::TempDir dir;
    const std::string native = (dir / "t\xC3\xAAte.mp3").string();
    const WideString path = Utf8ToWideText(native);
    {
        TWFileStream s(path, fmCreate);
        s.WriteBuffer("ID3tagaudio", 11);
    }
    {
        TWFileStream s(u"\\\\?\\" + path, fmOpenReadWrite | fmShareDenyWrite);
        EXPECT_EQ(s.Size(), 11);
        EXPECT_EQ(s.Seek(3, TSeekOrigin::soBeginning), 3);
        // Cutting to 6 bytes while at position 3 leaves the position at 6, and the bytes kept are
        // the first six written.
        s.SetSize(6);
        EXPECT_EQ(s.Position(), 6);
    }
    EXPECT_EQ(test::readFile(native), "ID3tag");
}

TEST(WFileStream, FrenchErrorsAndRights)
{
    test::TempDir dir;
    const std::string missing = (dir / "manquant.mp3").string();
    try {
        TWFileStream s(Utf8ToWideText(missing), fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Impossible d'ouvrir le fichier " + missing);
    }
    const std::string bad = (dir / "no" / "x.mp3").string();
    try {
        TWFileStream s(Utf8ToWideText(bad), fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Impossible de créer le fichier " + bad);
    }
    try {
        // Rights 1 together with fmCreate are rejected with EAssertionFailed rather than an open
        // or create error.
        TWFileStream s(Utf8ToWideText(missing), 1, fmCreate);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Wrong rights");
    }
}
