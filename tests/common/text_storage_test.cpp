// Message text storage: look-ups by source text, translations, unused lines.
#include "common/text_storage.h"

#include <gtest/gtest.h>

using namespace sv;

// A lookup ignores case, also for accented letters, and among duplicate keys the first wins:
// "FILES" gives "Fichiers", not "Second".
TEST(TextStorage, LookUps)
{
    TTextStorage storage;
    storage.SetItems({"Files", "Done !", "Old", "Files", "\xC3\x89t\xC3\xA9"});
    storage.Loaded();
    storage.SetItem(0, "Fichiers");
    // An entry whose text is "unused" answers with the asked text itself, as "Old" shows, just
    // like a key that is not there at all.
    storage.SetItem(2, "unused");
    storage.SetItem(3, "Second");
    storage.SetItem(4, "Summer");
    struct Case
    {
        const char* ask;
        const char* answer;
    } cases[] = {
        {"Not there", "Not there"}, {"FILES", "Fichiers"},           {"Old", "Old"},
        {"done !", "Done !"},       {"\xC3\xA9T\xC3\x89", "Summer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storage.GetText(c.ask), c.answer) << c.ask;
    EXPECT_EQ(storage.Keys()[0], "Files") << "keys keep the source text";
}

TEST(TextStorage, SetItemsTouchesKeysOnlyWhileDesigning)
{
    TTextStorage storage;
    storage.SetItems({"a", "b"});
    storage.Loaded();
    // After Loaded, SetItems replaces only the translations and the keys stay; designing mode lets
    // it replace the keys too.
    storage.SetItems({"x", "y"});
    EXPECT_EQ(storage.Keys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(storage.GetText("b"), "y");
    storage.SetDesigning(true);
    storage.SetItems({"p", "q"});
    EXPECT_EQ(storage.Keys(), (std::vector<std::string>{"p", "q"}));
}

TEST(TextStorage, MarkUnused)
{
    TTextStorage storage;
    storage.SetItems({"a", "b", "c"});
    storage.Loaded();
    // Only item 1 is tied to an object, so MarkUnused rewrites the other two items and their keys
    // to "unused" and counts them.
    storage.SetObject(1, &storage);
    EXPECT_EQ(storage.MarkUnused(), 2);
    EXPECT_EQ(storage.Items(), (std::vector<std::string>{"unused", "b", "unused"}));
    EXPECT_EQ(storage.Keys(), (std::vector<std::string>{"unused", "b", "unused"}));
    EXPECT_EQ(storage.GetText("b"), "b");
}
