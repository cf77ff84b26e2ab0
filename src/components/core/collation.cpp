#include "components/core/collation.h"

#include "components/core/system_info.h"
#include "components/core/wide_strings.h"

#include <cstdlib>
#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#ifndef SV_ICU_MAJOR
#define SV_ICU_MAJOR 0 // no ICU found beside the build: every comparison is code-point order
#endif

namespace sv {

namespace {

// The part of ICU's C interface used here, declared by hand so that the build needs no ICU
// headers. Every exported name carries the major version as a suffix (ucol_open_72).
struct UCollator;
using IcuOpen = UCollator* (*)(const char* locale, int* status);
using IcuSetStrength = void (*)(UCollator* collator, int strength);
using IcuStrcoll = int (*)(const UCollator* collator, const char16_t* source, std::int32_t sourceLength,
                           const char16_t* target, std::int32_t targetLength);

constexpr int kIcuSecondaryStrength = 1; // base letters and accents, not case

struct IcuLibrary
{
    bool loaded = false;
    IcuOpen open = nullptr;
    IcuSetStrength setStrength = nullptr;
    IcuStrcoll strcoll = nullptr;
};

const IcuLibrary& icu()
{
    static const IcuLibrary library = [] {
        IcuLibrary lib;
        if (SV_ICU_MAJOR == 0) return lib;
        const std::string suffix = "_" + std::to_string(SV_ICU_MAJOR);
        const std::string soname = "libicui18n.so." + std::to_string(SV_ICU_MAJOR);
        // Kept open for the life of the process: the collators it makes are shared and never freed.
        void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return lib;
        lib.open = reinterpret_cast<IcuOpen>(::dlsym(handle, ("ucol_open" + suffix).c_str()));
        lib.setStrength =
            reinterpret_cast<IcuSetStrength>(::dlsym(handle, ("ucol_setStrength" + suffix).c_str()));
        lib.strcoll = reinterpret_cast<IcuStrcoll>(::dlsym(handle, ("ucol_strcoll" + suffix).c_str()));
        lib.loaded = lib.open && lib.setStrength && lib.strcoll;
        return lib;
    }();
    return library;
}

struct LocaleName
{
    std::uint32_t locale;
    const char* name;
};

constexpr LocaleName kLocaleNames[] = {
    {kLocaleInvariant, "C"},  {kLocaleEnglishUS, "en_US"}, {kLocaleGerman, "de_DE"},
    {kLocaleFrench, "fr_FR"}, {kLocaleSwedish, "sv_SE"},   {kLocaleTurkish, "tr_TR"},
};

bool isOrdinal(const std::string& name)
{
    return name == "C" || name == "POSIX";
}

} // namespace

class TCollation
{
public:
    explicit TCollation(UCollator* collator) : collator_(collator) {}
    int Compare(std::u16string_view a, std::u16string_view b) const
    {
        return icu().strcoll(collator_, a.data(), static_cast<std::int32_t>(a.size()), b.data(),
                             static_cast<std::int32_t>(b.size()));
    }

private:
    UCollator* collator_; // configured before it is shared; comparing does not change it
};

std::string UserDefaultLocaleName()
{
    const std::string setting = EnvironmentLocale("LC_COLLATE");
    if (setting.empty() || isOrdinal(setting)) return "C";
    return setting;
}

std::string LocaleNameOf(std::uint32_t locale)
{
    if (locale == kLocaleUserDefault || locale == kLocaleSystemDefault) return UserDefaultLocaleName();
    for (const auto& entry : kLocaleNames)
        if (entry.locale == locale) return entry.name;
    return "";
}

const TCollation* CollationOfName(const std::string& localeName)
{
    if (isOrdinal(localeName) || !icu().loaded) return nullptr;
    static std::mutex mutex;
    // Never destroyed: lists in static storage may still compare while the program ends.
    static auto& collations = *new std::map<std::string, std::unique_ptr<TCollation>>;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = collations.find(localeName);
    if (found != collations.end()) return found->second.get();
    int status = 0;
    UCollator* collator = icu().open(localeName.c_str(), &status);
    std::unique_ptr<TCollation> collation;
    // A name ICU has no data for still gets its language-neutral order (a warning, not a failure).
    if (collator && status <= 0) {
        icu().setStrength(collator, kIcuSecondaryStrength);
        collation = std::make_unique<TCollation>(collator);
    }
    return (collations[localeName] = std::move(collation)).get();
}

const TCollation* CollationOf(std::uint32_t locale)
{
    if (locale != kLocaleUserDefault && locale != kLocaleSystemDefault) return CollationOfName(LocaleNameOf(locale));
    // Every new string list asks for the user's order: the answer is kept while the variables
    // it comes from (those EnvironmentLocale reads) hold the same values.
    struct Answer
    {
        bool known = false;
        bool set[3] = {};
        std::string values[3];
        const TCollation* collation = nullptr;
    };
    thread_local Answer last;
    static constexpr const char* kVariables[3] = {"LC_ALL", "LC_COLLATE", "LANG"};
    const char* now[3];
    bool same = last.known;
    for (int i = 0; i < 3; ++i) {
        now[i] = std::getenv(kVariables[i]);
        same = same && (now[i] != nullptr) == last.set[i] && (!now[i] || last.values[i] == now[i]);
    }
    if (same) return last.collation;
    last.collation = CollationOfName(UserDefaultLocaleName());
    for (int i = 0; i < 3; ++i) {
        last.set[i] = now[i] != nullptr;
        last.values[i] = now[i] ? now[i] : "";
    }
    last.known = true;
    return last.collation;
}

int WideCompareCollated(const TCollation* collation, std::u16string_view a, std::u16string_view b)
{
    if (!collation) return WideCompareFolded(a, b);
    return collation->Compare(a, b);
}

bool CollationLibraryLoaded()
{
    return icu().loaded;
}

} // namespace sv

#undef SV_ICU_MAJOR
