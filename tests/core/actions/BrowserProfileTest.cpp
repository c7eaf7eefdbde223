// The profile record, the browser-name rule both browser types share, and the error texts.
#include "core/actions/ActionErrors.h"
#include "core/actions/BrowserProfile.h"
#include "core/actions/BrowserProfileLauncherLite.h"
#include "core/actions/BrowserProfileManager.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace tarnwick;
using namespace tarnwick::core;
using Manager = BrowserProfileManager;
using Lite = BrowserProfileLauncherLite;

namespace {

// Every call yields a new id while the other fields stay the same, so two samples differ in
// nothing but the id.
BrowserProfile sample(std::optional<std::string> avatar = "chrome://theme/IDR_PROFILE_AVATAR_26")
{
    return BrowserProfile("Profile 1", "Work", std::string("/p/Profile 1"), avatar, true,
                          platform::dateFromUnixSeconds(1.6e9), platform::dateFromUnixSeconds(1.7e9), false);
}

TEST(BrowserProfileRecord, IdentityIsTheIdAndEveryFieldCounts)
{
    BrowserProfile a = sample(), b = sample();
    EXPECT_NE(a.id(), b.id());
    EXPECT_NE(a, b);
    BrowserProfile copy = a;
    EXPECT_EQ(copy, a);
    // Equal profiles must hash alike, or the unordered_set below could hold the same profile
    // twice.
    EXPECT_EQ(std::hash<BrowserProfile>{}(copy), std::hash<BrowserProfile>{}(a));
    // copy still came from a, so this inequality shows that comparison looks at more than the id.
    copy.setPath("/elsewhere");
    EXPECT_NE(copy, a);

    // An empty avatar is not an absent one.
    BrowserProfile empty = BrowserProfile::from("Default", "D", std::nullopt, std::string(), false, std::nullopt,
                                                std::nullopt, true);
    BrowserProfile absent = empty;
    auto json = empty.toJson();
    // Dropping the key from the JSON of empty gives a profile that keeps the same id and differs
    // only in having no avatar, so the inequality below can come from nothing else.
    json.erase("avatarIcon");
    absent = BrowserProfile::fromJson(json);
    EXPECT_EQ(absent.id(), empty.id());
    EXPECT_NE(absent, empty);
    // a is given twice and copy differs since its path was changed, so three insertions leave two
    // elements.
    std::unordered_set<BrowserProfile> set{a, copy, a};
    EXPECT_EQ(set.size(), 2u);
}

TEST(BrowserProfileRecord, JsonLeavesOutAbsentOptionalsAndRequiresTheRest)
{
    // The four optional values, two texts and two dates, are all absent, so only the five required
    // keys may appear in the JSON.
    BrowserProfile p("Default", "Person 1", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, true);
    auto json = p.toJson();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    // Sorted so that the comparison doesn't depend on the order in which the JSON object yields
    // its keys.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"directory", "displayName", "id", "isActive", "isDefault"}));
    EXPECT_EQ(BrowserProfile::fromJson(json), p);
    // Only the date is compared, because the two sample() calls have different ids and the whole
    // records could never be equal.
    EXPECT_EQ(BrowserProfile::fromJson(sample().toJson()).lastActiveTime(), sample().lastActiveTime());

    // Each round removes one required key from a fresh copy, so the error can only be about that
    // key. ADD_FAILURE doesn't stop the test, so the remaining keys are still tried.
    for (const char* key : {"id", "directory", "displayName", "isActive", "isDefault"}) {
        auto missing = json;
        missing.erase(key);
        try {
            BrowserProfile::fromJson(missing);
            ADD_FAILURE() << "decoded without " << key;
        } catch (const platform::JsonDecodingError& e) {
            EXPECT_EQ(e.error().kind, platform::JsonErrorKind::keyNotFound) << key;
        }
    }
}

TEST(BrowserName, BothTypesRecogniseTheNameOrTheNameAndASpace)
{
    struct Case {
        const char* path;
        // nullopt means that neither browser type may recognise the path.
        std::optional<Manager::BrowserType> type;
    };
    // The app's name, without ".app" and a trailing slash, must be a known name or start with one
    // followed by a space. "Google Chrome Canary" therefore counts as Chrome, while "Google
    // Chromebook" goes on without a space and "Not Firefox" doesn't start with the name, so both
    // give nothing.
    const Case cases[] = {
        {"/Applications/Google Chrome.app", Manager::BrowserType::chrome},
        {"/Applications/Google Chrome.app/", Manager::BrowserType::chrome},
        {"/Applications/Google Chrome Canary.app", Manager::BrowserType::chrome},
        {"/Applications/Microsoft Edge Beta.app/", Manager::BrowserType::edge},
        {"/Applications/Brave Browser.app", Manager::BrowserType::brave},
        {"/Applications/Vivaldi.app", Manager::BrowserType::vivaldi},
        {"/Applications/Arc.app", Manager::BrowserType::arc},
        {"/Applications/Firefox Developer Edition.app", Manager::BrowserType::firefox},
        {"/Applications/Firefox Nightly.app", Manager::BrowserType::firefox},
        {"/Applications/Firefox.app", Manager::BrowserType::firefox},
        // Not a browser: a name that merely contains one, another maker, other letter case.
        {"/System/Library/CoreServices/Applications/Archive Utility.app", std::nullopt},
        {"/Applications/Safari.app", std::nullopt},
        {"/Applications/Opera.app", std::nullopt},
        {"/Applications/google chrome.app", std::nullopt},
        {"/Applications/Google Chromebook.app", std::nullopt},
        {"/Applications/Not Firefox.app", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Manager::browserTypeFrom(c.path), c.type) << c.path;
        auto lite = Lite::browserTypeFrom(c.path);
        // Must stop the test on a mismatch, because the next check dereferences both optionals
        // after testing only lite.
        ASSERT_EQ(lite.has_value(), c.type.has_value()) << c.path;
        if (lite)
            EXPECT_EQ(Lite::rawValue(*lite), Manager::rawValue(*c.type)) << c.path;
    }
    // The two types convert through the raw value.
    ASSERT_EQ(Manager::allCases().size(), 6u);
    // The lists are compared by index, so both types must declare their cases in the same order. A
    // case added to one type has to be added at the same place in the other.
    for (std::size_t i = 0; i < Manager::allCases().size(); ++i) {
        auto raw = Manager::rawValue(Manager::allCases()[i]);
        EXPECT_EQ(Lite::browserType(raw), Lite::allCases()[i]);
        EXPECT_EQ(Manager::browserType(raw), Manager::allCases()[i]);
    }
    // Converting a raw value needs the exact text. Unlike the lookup by path, it accepts no
    // channel suffix, so "Google Chrome Canary" is a Chrome path but not a raw value.
    EXPECT_FALSE(Manager::browserType("google chrome"));
    EXPECT_FALSE(Lite::browserType("Google Chrome Canary"));
}

TEST(BrowserName, LauncherHintsFollowTheType)
{
    Lite lite(std::nullopt);
    EXPECT_TRUE(lite.isProfileSupportedWithoutPermissions("/Applications/Arc.app"));
    EXPECT_FALSE(lite.isProfileSupportedWithoutPermissions("/Applications/Safari.app"));
    EXPECT_EQ(lite.getProfileSupportMessage("/Applications/Safari.app"), "Unknown browser type");
    EXPECT_EQ(lite.getProfileSupportMessage("/Applications/Firefox.app"),
              "Enter the Firefox profile name (not the directory). You can find profile names in Firefox's "
              "about:profiles page.");
    EXPECT_EQ(lite.getProfileSupportMessage("/Applications/Vivaldi.app"),
              "Enter the profile directory name (e.g., 'Default', 'Profile 1'). You can find these in the browser's "
              "profile settings.");
    // Firefox has its own suggestions because it goes by profile name; every other type must share
    // the list Chrome gets. The size check after the loop uses Edge, and so fixes the length of
    // that shared list at ten.
    for (auto type : Lite::allCases()) {
        auto names = lite.getCommonProfileNames(type);
        if (type == Lite::BrowserType::firefox)
            EXPECT_EQ(names, (std::vector<std::string>{"default", "default-release", "dev-edition-default", "work",
                                                       "personal"}));
        else
            EXPECT_EQ(names, lite.getCommonProfileNames(Lite::BrowserType::chrome));
    }
    EXPECT_EQ(lite.getCommonProfileNames(Lite::BrowserType::edge).size(), 10u);
}

TEST(ActionErrors, TextIsTheCaseName)
{
    // what() puts the message in quotes and parentheses after the case name, while message()
    // returns it bare. The temporary error lives until the comparison is done, so the pointer from
    // what() is still valid there.
    EXPECT_STREQ(ActionExecutionError::executionFailed("Failed to open IDE with project at /p").what(),
                 "executionFailed(\"Failed to open IDE with project at /p\")");
    EXPECT_STREQ(ActionExecutionError::appNotFound().what(), "appNotFound");
    EXPECT_STREQ(ActionExecutionError::invalidConfiguration().what(), "invalidConfiguration");
    EXPECT_EQ(ActionExecutionError::executionFailed("a").message(), "a");
    EXPECT_STREQ(BrowserProfileError::unknownBrowserType().what(), "unknownBrowserType");
    EXPECT_STREQ(BrowserProfileError::firefoxNotFound().what(), "firefoxNotFound");
}

} // namespace
