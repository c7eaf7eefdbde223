// The picked-profiles list in the real defaults file of a private HOME.
#include "core/actions/BrowserProfileStorage.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::core;
using platform::UserDefaults;

namespace {

// Gives each test its own temporary directory as HOME, so the defaults file starts out absent.
// Tests act through storage_, then check the result through it or through storedText, which
// doesn't rely on what storage_ reports.
class Storage : public ::testing::Test {
protected:
    Storage() : home_("tarnwick-picked"), env_("HOME", home_.path().string()) {}

    // An absent value comes back as nullopt, which keeps "nothing written" apart from a written
    // but empty list, "[]".
    static std::optional<std::string> storedText()
    {
        // Another handle reading the file afresh, as another process would.
        UserDefaults defaults(UserDefaults::standardDomain());
        defaults.synchronize();
        auto data = defaults.dataForKey(BrowserProfileStorage::storageKey);
        if (!data)
            return std::nullopt;
        return std::string(data->begin(), data->end());
    }
    // Writes under the storage's own key without going through storage_, so a test can plant
    // values that saveProfile would not produce.
    static void store(const platform::PlistValue& value)
    {
        UserDefaults::standard().set(BrowserProfileStorage::storageKey, value);
    }

    // home_ must be declared before env_, because the constructor reads home_.path() to set HOME.
    // Destruction runs the other way round, so env_ goes before the directory it points to.
    tarnwick::testing::TempDir home_;
    tarnwick::testing::ScopedEnv env_;
    BrowserProfileStorage& storage_ = BrowserProfileStorage::shared();
};

TEST_F(Storage, NothingStored)
{
    EXPECT_TRUE(storage_.getProfiles("/Applications/Google Chrome.app").empty());
    // Reading must not create the key; the delete below does, even though its id matches nothing.
    EXPECT_FALSE(UserDefaults::standard().objectForKey(BrowserProfileStorage::storageKey));
    storage_.deleteProfile(platform::Uuid::generate());
    EXPECT_EQ(storedText(), "[]");
}

TEST_F(Storage, SaveReplacesInPlaceAndFiltersByExactPath)
{
    StoredBrowserProfile work("/Applications/Google Chrome.app", "Profile 1", "Work");
    // Same browser and profile as work, but a separate record with its own id, so saving it adds
    // an entry instead of replacing work. With no display name given, the profile name stands in
    // for it.
    StoredBrowserProfile again("/Applications/Google Chrome.app", "Profile 1");
    StoredBrowserProfile fox("/Applications/Firefox.app", "default-release");
    storage_.saveProfile(work);
    storage_.saveProfile(fox);
    // The second save of work must keep its place: the list ends as work, fox, again. Had the
    // entry been removed and appended, fox would be at index 0 and the check of index 1 would
    // fail.
    storage_.saveProfile(work);
    storage_.saveProfile(again);
    auto chrome = storage_.getProfiles("/Applications/Google Chrome.app");
    ASSERT_EQ(chrome.size(), 2u);
    EXPECT_EQ(chrome[0], work);
    EXPECT_EQ(chrome[1], again);
    EXPECT_EQ(again.displayName(), "Profile 1");
    EXPECT_EQ(storage_.loadProfiles().size(), 3u);
    EXPECT_EQ(storage_.loadProfiles()[1], fox);
    // Paths are compared as plain text, so neither a trailing slash nor other letter case finds
    // the entries.
    EXPECT_TRUE(storage_.getProfiles("/Applications/Google Chrome.app/").empty());
    EXPECT_TRUE(storage_.getProfiles("/applications/google chrome.app").empty());

    // Stored as compact JSON with upper-case ids, read back by a fresh handle.
    auto text = storedText();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("\": "), std::string::npos);
    EXPECT_EQ(text->find(", \""), std::string::npos);
    EXPECT_NE(text->find(work.id().string()), std::string::npos);

    // Deletion goes by id, so again stays although it shares its path and profile name with work.
    storage_.deleteProfile(work.id());
    EXPECT_EQ(storage_.getProfiles("/Applications/Google Chrome.app"), std::vector<StoredBrowserProfile>{again});
}

TEST_F(Storage, AnotherWritersDateSurvives)
{
    store(platform::PlistData{});
    const std::string id = "2F1A4E6B-0C9D-4E2A-8B7C-6D5E4F3A2B1C";
    // The entry carries a key the record doesn't have, "extra", which must not make it unreadable,
    // and a date with half a second in it.
    std::string text = R"([{"id":")" + id +
                       R"(","browserPath":"/Applications/Arc.app","profileName":"Default","displayName":"Home","lastUsed":700000000.5,"extra":1}])";
    store(platform::PlistData(text.begin(), text.end()));
    // Saving rewrites the whole list, so the planted entry is decoded and encoded again before the
    // checks below read it. A date rounded to whole seconds on the way would fail them.
    storage_.saveProfile(StoredBrowserProfile("/Applications/Arc.app", "Profile 1"));
    auto list = storage_.loadProfiles();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id().string(), id);
    EXPECT_EQ(list[0].lastUsed(), platform::dateFromReferenceSeconds(700000000.5));
}

TEST_F(Storage, UnreadableValues)
{
    // A string is not data: read as empty, and left in place by the migration.
    store(platform::PlistValue("[]"));
    EXPECT_TRUE(storage_.loadProfiles().empty());
    storage_.migrateFromOldSystem();
    EXPECT_EQ(*UserDefaults::standard().objectForKey(BrowserProfileStorage::storageKey), platform::PlistValue("[]"));

    // A list with one bad entry is unreadable as a whole; the next save starts over.
    std::string bad = R"([{"id":"not-a-uuid","browserPath":"/a","profileName":"p","displayName":"p"}])";
    store(platform::PlistData(bad.begin(), bad.end()));
    EXPECT_TRUE(storage_.loadProfiles().empty());
    storage_.saveProfile(StoredBrowserProfile("/a", "q"));
    // One entry, not two: the unreadable list was dropped and only "q" was written.
    EXPECT_EQ(storage_.loadProfiles().size(), 1u);
}

TEST_F(Storage, MigrationWritesAnEmptyListOnce)
{
    storage_.migrateFromOldSystem();
    EXPECT_EQ(storedText(), "[]");
    storage_.saveProfile(StoredBrowserProfile("/a", "q"));
    // The second run finds a list and must leave it alone; writing "[]" again would lose "q" and
    // give size 0.
    storage_.migrateFromOldSystem();
    EXPECT_EQ(storage_.loadProfiles().size(), 1u);
}

} // namespace
