// Feeds arbitrary bytes to the record file container as a language pack file: every walk and
// read either succeeds or raises EStorefileError, never reads outside the file.
#include "common/store_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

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
    std::remove(path.c_str());
    return 0;
}
