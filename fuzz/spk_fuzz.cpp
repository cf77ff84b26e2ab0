// Feeds arbitrary bytes to the record file container as a language pack file: every walk and
// read either succeeds or raises EStorefileError, never reads outside the file. The same bytes
// are then applied as a pack to a form with one control of every kind, and read as the
// translation editor reads a pack: into entries, kept in step with the program's template,
// saved and read back.
#include "common/lang_list.h"
#include "common/store_file.h"
#include "one_control_tree.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <unistd.h>

namespace {

constexpr int kPathLookUps = 256;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/spk_fuzz_" + std::to_string(::getpid()) + ".spk";
    }();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    for (const char* signature : {"ZEB LANGUAGE FILE", ""}) {
        sv::TStorefile file;
        file.SetSignature(signature);
        file.SetFilename(path);
        file.SetReadOnly(true);
        try {
            file.Open();
            if (!file.Opened()) continue;
            std::string s;
            std::int32_t v = 0;
            for (int i = 0; i < 64 && !file.Eof(); ++i) {
                (void)file.PayloadSize();
                if (i % 2) file.ReadString(s, true);
                else file.ReadInt(v, true);
            }
            file.Last();
            for (int i = 0; i < 64 && file.Prev(); ++i) {
            }
            file.GoTo(file.Count() / 2);
        } catch (const sv::EStorefileError&) {
        }
    }
    sv::fuzz::OneControlTree tree;
    sv::LangExclusions none;
    sv::TLanguageRecord pack(4, &tree, &none);
    try {
        pack.LoadAndApply(path);
    } catch (const sv::EStorefileError&) {
    } catch (const sv::ELanguageError&) {
    }
    // The translation editor's side: the pack read into entries as they stand, brought in line
    // with the running program's template, and written back and read again.
    try {
        sv::TLanguageRecord edited(4, &tree, &none);
        if (edited.LoadForEditing(path)) {
            // The first entry of each path, case-blind, taken once; each look-up by path walks
            // the entries, so at most kPathLookUps entries are looked up by it (all of a small
            // pack, a spread of a large one) and must give the first entry of their path.
            std::map<std::string, int, sv::CaseBlindLess> firstOfPath;
            const int count = edited.EntryCount();
            const int step = std::max(1, (count + kPathLookUps - 1) / kPathLookUps);
            for (int i = 0; i < count; ++i) {
                const int first = firstOfPath.emplace(edited.EntryPath(i), i).first->second;
                if ((i % step == 0 || i == count - 1) && edited.IndexOfPath(edited.EntryPath(i)) != first)
                    std::abort();
            }
            for (int i = 0; i < count; ++i) {
                (void)edited.EntryCaption(i);
                (void)edited.EntryHint(i);
                (void)edited.EntryItems(i);
                edited.MarkItemsTranslated(i, (edited.ItemsFlags(i) & 1) != 0);
            }
            if (edited.EntryCount() > 1) edited.ExchangeEntries(0, edited.EntryCount() - 1);
            sv::TLanguageRecord original(4, &tree, &none);
            original.CollectEntries();
            edited.SyncWithOriginal(original);
            if (edited.Save(path)) {
                sv::TLanguageRecord again(4, &tree, &none);
                if (!again.LoadForEditing(path) || again.EntryCount() != edited.EntryCount()) std::abort();
            }
        }
    } catch (const sv::EStorefileError&) {
    } catch (const sv::ELanguageError&) {
    }
    std::remove(path.c_str());
    return 0;
}
