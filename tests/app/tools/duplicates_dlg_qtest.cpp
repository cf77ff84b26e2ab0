// The duplicate finder on real files: digests checked against python's hashlib, copies with
// different tags grouped, songs that only begin alike kept apart, groups in library order, and
// deletion that never takes the kept copy (two paths of one file) with it.
#include "app/tools/duplicates_dlg.h"

#include "app/desktop/log_sink.h"
#include "components/visual/check_list_box.h"
#include "components/visual/scripted_prompt_service.h"
#include "support/qtest_main.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <QPushButton>
#include <QtTest>

#include <filesystem>
#include <random>

namespace sv {

namespace fs = std::filesystem;

namespace {

// Draws one 32-bit value per byte from an mt19937 seeded with seed and keeps its low 8 bits. The
// same size and seed always give the same bytes, so files meant as copies share a seed and files
// meant to differ use different seeds.
std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(gen() & 0xFF);
    return bytes;
}

// A minimal ID3v2.3 tag of the given body size (all padding) in front of the audio bytes.
std::string withId3v2(const std::string& audio, std::size_t padding)
{
    // Header: "ID3", version byte 3, revision 0, flags 0, then the body size as four 7-bit groups,
    // high group first. For padding 3000 the groups are 0, 0, 23 and 56, because 3000 = 23*128 +
    // 56. The whole tag therefore takes 10 + padding bytes.
    std::string tag = "ID3";
    tag += '\3';
    tag += '\0';
    tag += '\0';
    for (int shift : {21, 14, 7, 0})
        tag += static_cast<char>((padding >> shift) & 0x7F);
    tag += std::string(padding, '\0');
    return tag + audio;
}

// Reference digest from Python: the file's bytes from offset on, cut or zero-padded to exactly
// 65536 bytes, hashed with SHA-1 and printed in upper-case hex. substr(0, 40) drops the newline
// that print adds. A failed run gives "", and callers then skip the comparison.
std::string hashlibSha1(const fs::path& file, std::size_t offset)
{
    const auto result =
        test::runPython("import hashlib,sys\nd=open(sys.argv[1],'rb').read()[int(sys.argv[2]):]\n"
                        "d=(d[:65536]+bytes(65536))[:65536]\nprint(hashlib.sha1(d).hexdigest().upper())",
                        {file.string(), std::to_string(offset)});
    return result.ok() ? result.out.substr(0, 40) : std::string();
}

// Runs the search to its end on the calling thread and hands back the groups it found.
std::vector<TDuplicate> runSearch(const std::vector<std::string>& paths)
{
    TDuplicatesThd job(paths);
    job.RunToEnd();
    return std::move(job.Groups());
}

} // namespace

class DuplicatesDlgTest : public QObject
{
    Q_OBJECT

private slots:
    // A file of exactly 65536 bytes and a missing file both give an empty digest. A file one byte
    // longer gets a 40-character digest of its first 64 KiB.
    void sizeLimitAndDigest()
    {
        test::TempDir dir;
        const auto exact = dir / "exact.bin";
        const auto longer = dir / "longer.bin";
        test::writeFile(exact, randomBytes(65536, 1));
        test::writeFile(longer, randomBytes(65537, 2));
        BufferedLogSink log;
        std::vector<unsigned char> buffer;
        QVERIFY(TDuplicatesThd::HashFile(exact.string(), buffer, log).empty());
        QVERIFY(TDuplicatesThd::HashFile((dir / "missing.bin").string(), buffer, log).empty());
        const std::string digest = TDuplicatesThd::HashFile(longer.string(), buffer, log);
        QCOMPARE(digest.size(), std::size_t(40));
        const std::string expected = hashlibSha1(longer, 0);
        // Compared only when Python could run; otherwise the length check at the line above is all
        // that holds.
        if (!expected.empty()) QCOMPARE(digest, expected);
    }

    void copiesWithDifferentTagsGroupInLibraryOrder()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        test::TempDir dir;
        const auto source = dir / "source.mp3";
        // Four seconds at 192 kbps gives well over 64 KiB of audio, which the next check confirms.
        QVERIFY(test::makeMp3(source, {"-b", "192"}, 4.0));
        const std::string audio = test::readFile(source);
        QVERIFY(audio.size() > 70000);
        const auto a = dir / "a.mp3", b = dir / "b.mp3", c = dir / "c.mp3";
        // The same audio behind tags of 100, 3000 and 10 padding bytes, so the files differ from
        // byte 6 on. Grouping them shows that the digest is taken after the ID3v2 tag.
        test::writeFile(a, withId3v2(audio, 100));
        test::writeFile(b, withId3v2(audio, 3000));
        test::writeFile(c, withId3v2(audio, 10));
        // Two files equal in their first 64 KiB, different after it: not copies of each other.
        std::string other = randomBytes(70000, 3);
        const auto x = dir / "x.bin", y = dir / "y.bin", lone = dir / "lone.bin";
        test::writeFile(x, other);
        // Byte 68000 lies past the first 65536, so x and y agree on everything the digest covers.
        // They must still be told apart.
        other[68000] ^= 1;
        test::writeFile(y, other);
        // lone shares nothing with the other files and must stay out of every group.
        test::writeFile(lone, randomBytes(70000, 4));
        const auto groups =
            runSearch({x.string(), a.string(), lone.string(), b.string(), y.string(), c.string()});
        QCOMPARE(groups.size(), std::size_t(1));
        QCOMPARE(groups[0].Paths, (std::vector<std::string>{a.string(), b.string(), c.string()}));
        // b's audio starts after the 10-byte header plus 3000 bytes of padding. The group's digest
        // must equal the digest of those audio bytes.
        const std::string expected = hashlibSha1(b, 10 + 3000);
        if (!expected.empty()) QCOMPARE(groups[0].Digest, expected);
    }

    // Two different songs that begin with the same 5 s of silence share their first 64 KiB of
    // audio (no Info frame in front to tell them apart): they are not offered as copies. Copies
    // of one of them, tagged differently in front and behind, still are; a group split by
    // the comparison comes in the order of its first path.
    void sameSilentStartIsNotACopy()
    {
        if (!test::haveTool("sox") || !test::haveTool("lame")) QSKIP("sox or lame not installed");
        test::TempDir dir;
        for (const auto& [name, hz] : {std::pair{"low", "440"}, std::pair{"high", "880"}}) {
            const auto wav = dir / (std::string(name) + ".wav");
            // Three seconds of sine with five seconds of silence in front. The two songs differ
            // only after their silent start.
            QVERIFY(test::runTool({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(),
                                   "synth", "3", "sine", hz, "pad", "5", "0"})
                        .ok());
            // -t: no Info frame, whose sizes and CRC would make the two starts differ.
            QVERIFY(test::runTool({"lame", "--quiet", "-t", "-b", "128", wav.string(),
                                   (dir / (std::string(name) + ".mp3")).string()})
                        .ok());
        }
        const std::string low = test::readFile(dir / "low.mp3");
        const std::string high = test::readFile(dir / "high.mp3");
        // Checks the premise of the test: both songs are longer than one block, identical over the
        // first block, and different as wholes.
        QVERIFY(low.size() > kDuplicateBlock && high.size() > kDuplicateBlock);
        QVERIFY(low.substr(0, kDuplicateBlock) == high.substr(0, kDuplicateBlock));
        QVERIFY(low != high);
        // A 128-byte ID3v1 tag ("TAG" plus 125 bytes) with "Other" written at offset 3. It changes
        // the end of the copy as the 700-byte ID3v2 tag changes its start.
        std::string id3v1 = "TAG" + std::string(125, '\0');
        id3v1.replace(3, 5, "Other");
        const auto lowCopy = dir / "low copy.mp3", highCopy = dir / "high copy.mp3";
        test::writeFile(lowCopy, withId3v2(low, 700) + id3v1);
        test::writeFile(highCopy, high);
        const std::vector<std::string> paths{(dir / "low.mp3").string(), (dir / "high.mp3").string(),
                                             lowCopy.string(), highCopy.string()};
        const auto groups = runSearch(paths);
        // Each song is grouped only with its own copy. The group holding paths[0] comes before the
        // one holding paths[1].
        QCOMPARE(groups.size(), std::size_t(2));
        QCOMPARE(groups[0].Paths, (std::vector<std::string>{paths[0], paths[2]}));
        QCOMPARE(groups[1].Paths, (std::vector<std::string>{paths[1], paths[3]}));
        // Without the copies, the two songs that share their first 64 KiB form no group at all.
        QCOMPARE(runSearch({paths[0], paths[1]}).size(), std::size_t(0));
    }

    void doubleClickKeepsOnlyTheClickedFile()
    {
        ScriptedPromptService script;
        ScopedPromptService scoped(script);
        test::TempDir dir;
        const std::string bytes = randomBytes(70000, 5);
        std::vector<std::string> paths;
        for (const char* name : {"1.bin", "2.bin", "3.bin"}) {
            test::writeFile(dir / name, bytes);
            paths.push_back((dir / name).string());
        }
        TDuplicatesDlg dlg;
        dlg.Paths = paths;
        // Ok is scripted as the reply to a prompt the scan may raise.
        script.answerMessage(MessageAnswer::Ok);
        dlg.scan_btnClick();
        // The scan runs in the background; the wait is for it to finish, for up to 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);
        QCOMPARE(dlg.lst->Count(), 3);
        QVERIFY(dlg.delete_btn->isEnabled());
        script.answerMessage(MessageAnswer::Ok);
        // A double-click on row 1 keeps that file and deletes every other member of its group.
        // dlg.Paths keeps only the survivor, the last message is "Done !" and the delete button is
        // disabled again.
        dlg.lstDblClick(1);
        QVERIFY(!fs::exists(paths[0]));
        QVERIFY(fs::exists(paths[1]));
        QVERIFY(!fs::exists(paths[2]));
        QCOMPARE(dlg.Paths, (std::vector<std::string>{paths[1]}));
        QCOMPARE(script.messages().back().text, QString("Done !"));
        QVERIFY(!dlg.delete_btn->isEnabled());
    }

    // Copies whose names are not UTF-8 (a lone 0xE9 byte) are deleted and played by those names.
    void copiesNamedInAnotherEncodingAreDeletedByTheirNames()
    {
        ScriptedPromptService script;
        ScopedPromptService scoped(script);
        test::TempDir dir;
        const std::string bytes = randomBytes(70000, 7);
        std::vector<std::string> paths;
        for (const char* name : {"caf\xE9 1.bin", "caf\xE9 2.bin"}) {
            test::writeFile(dir / name, bytes);
            paths.push_back((dir / name).string());
        }
        TDuplicatesDlg dlg;
        dlg.Paths = paths;
        // DataFolder is where the playlist is written. The no-op ShellOpen keeps play_btnClick
        // from launching anything.
        dlg.DataFolder = dir.path().string();
        dlg.ShellOpen = [](const std::string&) {};
        script.answerMessage(MessageAnswer::Ok);
        dlg.scan_btnClick();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);
        QCOMPARE(dlg.lst->Count(), 2);
        dlg.play_btnClick();
        // The playlist holds the names byte for byte, one per line, each line ended by "\n".
        QCOMPARE(test::readFile(dir / "duplicates.m3u"), paths[0] + "\n" + paths[1] + "\n");
        script.answerMessage(MessageAnswer::Ok);
        // This time the first row is the one kept, so only the second name is deleted.
        dlg.lstDblClick(0);
        QVERIFY(fs::exists(paths[0]));
        QVERIFY(!fs::exists(paths[1]));
        QCOMPARE(dlg.Paths, (std::vector<std::string>{paths[0]}));
    }

    void allCheckedAsksAndNoneCheckedMovesOn()
    {
        ScriptedPromptService script;
        ScopedPromptService scoped(script);
        test::TempDir dir;
        const std::string bytes = randomBytes(70000, 6);
        test::writeFile(dir / "1.bin", bytes);
        test::writeFile(dir / "2.bin", bytes);
        TDuplicatesDlg dlg;
        dlg.Paths = {(dir / "1.bin").string(), (dir / "2.bin").string()};
        dlg.scan_btnClick();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);
        // With every copy checked, delete asks first. The No reply leaves both files and both rows
        // in place.
        dlg.lst->SetChecked(0, true);
        dlg.lst->SetChecked(1, true);
        script.answerMessage(MessageAnswer::No);
        dlg.delete_btnClick();
        QCOMPARE(script.messages().back().text,
                 QString("All copies from this song will be deleted. Continue ?"));
        QCOMPARE(dlg.lst->Count(), 2);
        QVERIFY(fs::exists(dir / "1.bin") && fs::exists(dir / "2.bin"));
        // With nothing checked, delete removes nothing and still ends with "Done !".
        dlg.lst->SetChecked(0, false);
        dlg.lst->SetChecked(1, false);
        script.answerMessage(MessageAnswer::Ok);
        dlg.delete_btnClick();
        QCOMPARE(script.messages().back().text, QString("Done !"));
        QVERIFY(fs::exists(dir / "1.bin") && fs::exists(dir / "2.bin"));
    }

    void aLinkToTheKeptFileIsNotItsCopy()
    {
        ScriptedPromptService script;
        ScopedPromptService scoped(script);
        test::TempDir dir;
        test::writeFile(dir / "real.bin", randomBytes(70000, 7));
        // link.bin resolves to real.bin, so the two paths read the same bytes and are listed as a
        // group of two.
        fs::create_symlink(dir / "real.bin", dir / "link.bin");
        TDuplicatesDlg dlg;
        dlg.Paths = {(dir / "link.bin").string(), (dir / "real.bin").string()};
        dlg.scan_btnClick();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);
        QCOMPARE(dlg.lst->Count(), 2);
        // Keep the link, delete the real file: that would lose the only copy.
        script.answerMessage(MessageAnswer::Ok);
        // Row 0 is the link, because it comes first in Paths. Keeping it would delete the file it
        // points to, which must survive, and Paths keeps both entries.
        dlg.lstDblClick(0);
        QVERIFY(fs::exists(dir / "real.bin"));
        QCOMPARE(dlg.Paths.size(), std::size_t(2));
    }

    void playWritesTheGroupPlaylist()
    {
        ScriptedPromptService script;
        ScopedPromptService scoped(script);
        test::TempDir dir;
        const std::string bytes = randomBytes(70000, 8);
        test::writeFile(dir / "1.bin", bytes);
        test::writeFile(dir / "2.bin", bytes);
        TDuplicatesDlg dlg;
        dlg.Paths = {(dir / "1.bin").string(), (dir / "2.bin").string()};
        dlg.DataFolder = dir.path().string();
        std::vector<std::string> opened;
        // Records every target instead of opening it.
        dlg.ShellOpen = [&](const std::string& target) { opened.push_back(target); };
        dlg.scan_btnClick();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);
        dlg.play_btnClick();
        // Exactly one open, of duplicates.m3u in DataFolder.
        QCOMPARE(opened, (std::vector<std::string>{(dir / "duplicates.m3u").string()}));
        // The playlist lines follow the order of dlg.Paths.
        QCOMPARE(test::readFile(dir / "duplicates.m3u"), dlg.Paths[0] + "\n" + dlg.Paths[1] + "\n");
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::DuplicatesDlgTest)
#include "duplicates_dlg_qtest.moc"
