// Profile discovery against the browsers' own files: the real "Local State" and "profiles.ini"
// files of the corpus, and the edge cases of both readers, in a private HOME.
#include "core/actions/BrowserProfileManager.h"
#include "platform/log/Console.h"
#include "tests/services/support/Await.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::core;
using tarnwick::testing::corpusDir;
using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// Runs browser profile discovery in a temporary HOME and checks both the profiles it returns and
// the console lines it prints. A test plants "Local State", "profiles.ini" or profile folders
// under that HOME, calls profiles() with an application path, then compares the result and
// lines(). The fixture swaps the console sink for one that collects lines under a mutex, as
// discovery may print from another thread. profiles() empties the collection first, so line
// indexes count from the start of the latest run.
class Discovery : public ::testing::Test {
protected:
    // Members are built in the order of their declaration below, not of this list: home_ comes
    // before env_, which needs its path, and previousSink_ comes last, so mutex_ and lines_ exist
    // before the lambda that uses them is installed.
    Discovery()
        : home_("tarnwick-browsers"), env_("HOME", home_.path().string()),
          previousSink_(platform::setConsoleSink([this](platform::ConsoleStream, std::string_view line) {
              std::lock_guard lock(mutex_);
              // The line arrives as a view, so it is copied into a string that outlives the call.
              lines_.emplace_back(line);
          }))
    {
    }
    // The body runs before the members are destroyed, so the old sink is back in place before
    // lines_ and mutex_ go away.
    ~Discovery() override { platform::setConsoleSink(previousSink_); }

    fs::path chrome() const { return home_.path() / "Library/Application Support/Google/Chrome"; }
    fs::path firefoxIni() const { return home_.path() / "Library/Application Support/Firefox/profiles.ini"; }

    // Passing false for withPreferences leaves a bare folder, which discovery must not take for a
    // profile.
    void addProfileFolder(const fs::path& base, const std::string& name, bool withPreferences = true)
    {
        fs::create_directories(base / name);
        if (withPreferences)
            writeFile(base / name / "Preferences", "{}");
    }

    std::vector<BrowserProfile> profiles(const std::string& app = "/Applications/Google Chrome.app")
    {
        {
            // The lock sits in its own block so that it is released before discovery starts; held
            // any longer, it would block the sink when discovery prints.
            std::lock_guard lock(mutex_);
            lines_.clear();
        }
        return tarnwick::testing::await(BrowserProfileManager::shared().getProfiles(app));
    }
    // Returns a copy taken under the lock, so callers can index it while the sink goes on
    // collecting.
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // For Chromium browsers directory() is the folder name; for Firefox it is the Name value of
    // the section, as the expectations below show.
    static std::vector<std::string> directories(const std::vector<BrowserProfile>& ps)
    {
        std::vector<std::string> out;
        for (const auto& p : ps)
            out.push_back(p.directory());
        return out;
    }
    static std::vector<std::string> names(const std::vector<BrowserProfile>& ps)
    {
        std::vector<std::string> out;
        for (const auto& p : ps)
            out.push_back(p.displayName());
        return out;
    }

    // The order of these members matters: the constructor's initialisers depend on it, and
    // destruction runs in reverse, so env_ is undone before the folder it points to goes.
    tarnwick::testing::TempDir home_;
    tarnwick::testing::ScopedEnv env_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    platform::ConsoleSink previousSink_;
};

int yearOf(platform::Date date)
{
    // floor rounds towards the past, so a time before 1970 also lands on its own day. For example,
    // 1.7e9 seconds is 19675 whole days, which falls in 2023.
    auto days = std::chrono::floor<std::chrono::days>(date);
    return static_cast<int>(std::chrono::year_month_day(days).year());
}

TEST_F(Discovery, RealLocalStateFilesGiveTheirProfile)
{
    struct Case {
        const char* file;
        const char* app;
        const char* folder;
        const char* name;
    };
    // The three browsers keep their data in different folders, so the cases share one HOME without
    // seeing each other's files.
    const Case cases[] = {
        {"Borodin-Atamanov__chromium-default-settings__Local_State.json", "/Applications/Google Chrome.app",
         "Google/Chrome", "Dzintara"},
        {"MicrowavableMuffin__vivaldi__Local_State.json", "/Applications/Vivaldi.app", "Vivaldi", "Person 1"},
        {"SlimTux__configfiles__Local_State.json", "/Applications/Brave Browser.app", "BraveSoftware/Brave-Browser",
         "Person 1"},
    };
    for (const auto& c : cases) {
        fs::path base = home_.path() / "Library/Application Support" / c.folder;
        writeFile(base / "Local State", readFile(corpusDir() / "browser-profiles" / c.file));
        // The registry entry alone is not enough: the folder has to be there with its Preferences
        // for the profile to be listed.
        addProfileFolder(base, "Default");
        auto ps = profiles(c.app);
        // Stops the test on a wrong count, since the checks that follow index ps[0].
        ASSERT_EQ(ps.size(), 1u) << c.file;
        EXPECT_EQ(ps[0].directory(), "Default");
        EXPECT_EQ(ps[0].displayName(), c.name) << c.file;
        EXPECT_TRUE(ps[0].isDefault());
        EXPECT_TRUE(ps[0].isActive());
        EXPECT_EQ(ps[0].path(), base.string() + "/Default");
        // Has to be an ASSERT, because the year checks dereference the optional.
        ASSERT_TRUE(ps[0].lastActiveTime()) << c.file;
        // Chromium writes seconds: a date of 2022 or 2023, not of January 1970.
        EXPECT_GE(yearOf(*ps[0].lastActiveTime()), 2022) << c.file;
        EXPECT_LE(yearOf(*ps[0].lastActiveTime()), 2023) << c.file;
        EXPECT_TRUE(ps[0].avatarIcon() && ps[0].avatarIcon()->starts_with("chrome://theme/")) << c.file;
        // Index 4 is the outcome of the read: the four lines before it give the browser, the base
        // path, the Local State path and whether that file exists.
        EXPECT_EQ(lines()[4], "Successfully loaded 1 profiles from Local State") << c.file;
    }
}

TEST_F(Discovery, RealProfilesIniFilesGiveProfilesInFileOrder)
{
    const std::string folder = home_.path().string() + "/Library/Application Support/Firefox/";
    struct Case {
        const char* file;
        std::vector<std::pair<std::string, std::string>> profiles; // name, path
    };
    // Expected paths are the folder and the Path value simply joined: the entry with "../../../"
    // keeps those steps unresolved. In the files with two profiles, the order is that of their
    // sections.
    const Case cases[] = {
        {"LiamKearn__config__profiles.ini", {{"default", folder + "profile"}}},
        {"fennellstyle__swiftfoxProfiles__profiles.ini",
         {{"swiftfox", folder + "swiftfox"}, {"Swiftfox-2", folder + "swiftfox-2"}}},
        {"ingjieye__dotfile__profiles.ini",
         {{"default-release", folder + "Profiles/o4qgitth.default-release"}}},
        {"redodson01__home__profiles.ini",
         {{"default", folder + "Profiles/nrdbct4l.default"},
          {"default-release", folder + "Profiles/dyw26ld7.default-release"}}},
        {"scy__dotscy__profiles.ini", {{"Scytale", folder + "../../../.mozilla/firefox/Scytale.profile"}}},
        {"tlavecchia1__Halloweenx__profiles.ini", {{"default", folder + "Profiles/ximnpykx.default"}}},
    };
    for (const auto& c : cases) {
        // The same profiles.ini is overwritten for each case, so a result remembered from the
        // previous case would fail here.
        writeFile(firefoxIni(), readFile(corpusDir() / "browser-profiles" / c.file));
        auto ps = profiles("/Applications/Firefox.app");
        ASSERT_EQ(ps.size(), c.profiles.size()) << c.file;
        for (std::size_t i = 0; i < ps.size(); ++i) {
            EXPECT_EQ(ps[i].directory(), c.profiles[i].first) << c.file;
            EXPECT_EQ(ps[i].displayName(), c.profiles[i].first) << c.file;
            EXPECT_EQ(ps[i].path(), c.profiles[i].second) << c.file;
            // Firefox profiles carry no default mark, no active mark and no icon; the optional
            // icon stays unset rather than empty.
            EXPECT_FALSE(ps[i].isDefault());
            EXPECT_FALSE(ps[i].isActive());
            EXPECT_FALSE(ps[i].avatarIcon());
        }
    }
}

TEST_F(Discovery, ProfilesIniEdgeCases)
{
    const std::string folder = home_.path().string() + "/Library/Application Support/Firefox/";
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::pair<std::string, std::string>> profiles;
    };
    // Profile1 stands before Profile0 on purpose: sorting by section number would swap the two
    // results. The Install and General sections have no Name or Path and must add nothing, and
    // Default=1 must not move its profile to the front.
    const std::string spec = "[Install4F96D1932A9F858E]\nDefault=Profiles/abc.default-release\nLocked=1\n\n"
                             "[Profile1]\nName=work\nIsRelative=1\nPath=Profiles/xyz.work\n\n"
                             "[Profile0]\nName=default-release\nIsRelative=1\nPath=Profiles/abc.default-release\n"
                             "Default=1\n\n[General]\nStartWithLastProfile=1\nVersion=2\n";
    // Same text with "\r\n" endings. A reader that split on "\n" alone would leave a "\r" at the
    // end of the names and paths, and the comparison with the same expected list would fail.
    std::string crlf;
    for (char ch : spec) {
        if (ch == '\n')
            crlf += '\r';
        crlf += ch;
    }
    const std::vector<std::pair<std::string, std::string>> both{
        {"work", folder + "Profiles/xyz.work"}, {"default-release", folder + "Profiles/abc.default-release"}};
    // A section needs both Name and Path to count, and keys match exactly: "name" and "Name " are
    // other keys, so that section yields nothing. An incomplete section leaves nothing behind:
    // "lost" does not pass to Profile1. Indentation before a key is dropped. Text that is not
    // UTF-8 is still read, with the byte e9 coming out as the two-byte UTF-8 form of the same
    // letter.
    const Case cases[] = {
        {"sections in file order", spec, both},
        {"windows line endings", crlf, both},
        {"indented", "[Profile0]\n  Name=a\n\tPath=pa\n", {{"a", folder + "pa"}}},
        {"name without path, then a complete one",
         "[Profile0]\nName=lost\n[Profile1]\nName=kept\nPath=pk\n",
         {{"kept", folder + "pk"}}},
        {"lower-case and spaced keys ignored", "[Profile0]\nname=x\nName =y\nPath=p\n", {}},
        {"a later name replaces an earlier one", "[Profile0]\nName=a\nName=b\nPath=p\n", {{"b", folder + "p"}}},
        {"absolute path kept as written", "[Profile0]\nName=abs\nIsRelative=0\nPath=/data/ff/abs\n",
         {{"abs", "/data/ff/abs"}}},
        // IsRelative belongs to its own section: a later [General] says nothing about the profile.
        {"IsRelative=0 under [General] after a relative profile",
         "[Profile0]\nName=rel\nPath=Profiles/rel\n[General]\nIsRelative=0\nStartWithLastProfile=1\n",
         {{"rel", folder + "Profiles/rel"}}},
        {"IsRelative=1 under [General] after an absolute profile",
         "[Profile0]\nName=abs\nIsRelative=0\nPath=/data/ff/abs\n[General]\nIsRelative=1\n",
         {{"abs", "/data/ff/abs"}}},
        {"IsRelative=0 under [Install] before a profile",
         "[Install1]\nIsRelative=0\n[Profile0]\nName=rel\nPath=Profiles/rel\n", {{"rel", folder + "Profiles/rel"}}},
        {"empty", "", {}},
        {"no UTF-8", "[Profile0]\nName=caf\xe9\nPath=p\n", {{"caf\xc3\xa9", folder + "p"}}},
    };
    for (const auto& c : cases) {
        writeFile(firefoxIni(), c.text);
        auto ps = profiles("/Applications/Firefox.app");
        std::vector<std::pair<std::string, std::string>> got;
        // A profile without a path shows up as "?" and fails the comparison, instead of
        // dereferencing an empty optional.
        for (const auto& p : ps)
            got.emplace_back(p.directory(), p.path().value_or("?"));
        EXPECT_EQ(got, c.profiles) << c.label;
    }
    // With the file gone the result is empty and exactly one line is printed; there is no folder
    // scan to fall back on as for Chromium.
    fs::remove(firefoxIni());
    EXPECT_TRUE(profiles("/Applications/Firefox.app").empty());
    EXPECT_EQ(lines(), std::vector<std::string>{"Firefox profiles.ini not found"});
}

TEST_F(Discovery, OnlyQualifyingFoldersBecomeProfiles)
{
    // Only the first three qualify. "Profile" lacks the space and suffix, and "Guest Profile",
    // "System Profile" and "Crashpad" do not fit the naming even though they hold a Preferences
    // file.
    for (const char* name : {"Default", "Profile 1", "Profile 2", "Guest Profile", "System Profile", "Profile",
                             "Crashpad"})
        addProfileFolder(chrome(), name);
    addProfileFolder(chrome(), "Profile 3", false);
    writeFile(chrome() / "Profile 4", "a file, not a folder");
    // An info_cache entry cannot make up for what is missing on disk: Profile 3 has no Preferences
    // and Profile 9 has no folder at all, so neither is listed.
    writeFile(chrome() / "Local State",
              R"({"profile":{"info_cache":{"Profile 3":{"name":"Three"},"Profile 9":{"name":"Nine"}}}})");
    auto ps = profiles();
    std::vector<std::string> dirs = directories(ps);
    EXPECT_EQ(dirs, (std::vector<std::string>{"Default", "Profile 1", "Profile 2"}));
}

TEST_F(Discovery, LocalStateReadingTable)
{
    addProfileFolder(chrome(), "Default");
    addProfileFolder(chrome(), "Profile 1");
    struct Case {
        const char* label;
        std::optional<std::string> text; // none: no file
        // True when the names must come from the folder scan instead of the file.
        bool fallback;
        std::string firstLine; // the line after "Local State exists: ..."
    };
    // Names only Profile 1, so a successful read reports one profile although two folders are
    // listed; Default then shows its own folder name.
    const std::string good = R"({"profile":{"info_cache":{"Profile 1":{"name":"Work"}}}})";
    // Text before a bar is dropped when it is empty or all numerals; "v2" is neither, so the whole
    // text goes to the JSON parser and fails. A bare 42 counts as a parse error, while an array
    // parses and fails only for lack of the profile key. The split literal in the third case is
    // needed: written together, the 7 would be taken as another digit of the hex escape.
    const Case cases[] = {
        {"numeric prefix", "12345|" + good, false, "Successfully loaded 1 profiles from Local State"},
        {"empty prefix", "|" + good, false, "Successfully loaded 1 profiles from Local State"},
        {"numerals other than digits", "\xc2\xbd" "7|" + good, false,
         "Successfully loaded 1 profiles from Local State"},
        {"letters before the bar", "v2|" + good, true, "Error parsing Local State JSON: "},
        {"not JSON", "{nope", true, "Error parsing Local State JSON: "},
        {"a bare value", "42", true, "Error parsing Local State JSON: "},
        {"an array", "[1,2]", true, "Failed to load profiles from Local State for Google Chrome, trying fallback"},
        {"no profile key", R"({"browser":{}})", true,
         "Failed to load profiles from Local State for Google Chrome, trying fallback"},
        {"info_cache of another type", R"({"profile":{"info_cache":[]}})", true,
         "Failed to load profiles from Local State for Google Chrome, trying fallback"},
        {"not UTF-8", std::string("{\"profile\":\xff}"), true, "Could not convert Local State to string"},
        {"missing", std::nullopt, true, "Could not read Local State file"},
    };
    for (const auto& c : cases) {
        if (c.text)
            writeFile(chrome() / "Local State", *c.text);
        else
            fs::remove(chrome() / "Local State");
        auto ps = profiles();
        auto ls = lines();
        // The checks below read indexes 0 to 4, so fewer lines must stop the test.
        ASSERT_GE(ls.size(), 5u) << c.label;
        EXPECT_EQ(ls[0], "Trying to get Chromium profiles for Google Chrome");
        EXPECT_EQ(ls[1], "Base path: " + chrome().string());
        EXPECT_EQ(ls[2], "Local State path: " + chrome().string() + "/Local State");
        EXPECT_EQ(ls[3], std::string("Local State exists: ") + (c.text ? "true" : "false")) << c.label;
        // Only the start is compared, because the parse error line goes on with the parser's own
        // message.
        EXPECT_TRUE(ls[4].starts_with(c.firstLine)) << c.label << ": " << ls[4];
        ASSERT_EQ(ps.size(), 2u) << c.label;
        if (c.fallback) {
            EXPECT_EQ(ls.back(), "Trying to get fallback Chromium profiles for " + chrome().string()) << c.label;
            EXPECT_EQ(names(ps), (std::vector<std::string>{"Default", "Profile 1"})) << c.label;
            // The icon tells the two sources apart: unset after the fallback, but an empty string
            // when Local State was read and gave none.
            EXPECT_FALSE(ps[1].avatarIcon()) << c.label;
        } else {
            EXPECT_EQ(names(ps), (std::vector<std::string>{"Default", "Work"})) << c.label;
            EXPECT_EQ(ps[1].avatarIcon(), std::string()) << c.label;
        }
    }
}

// An empty info_cache is a successful read of zero entries. The folder is still listed under its
// own name, and its icon is an empty string rather than unset, which shows that the fallback did
// not run.
TEST_F(Discovery, EmptyInfoCacheIsNotTheFallback)
{
    addProfileFolder(chrome(), "Profile 2");
    writeFile(chrome() / "Local State", R"({"profile":{"info_cache":{}}})");
    auto ps = profiles();
    EXPECT_EQ(lines()[4], "Successfully loaded 0 profiles from Local State");
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].displayName(), "Profile 2");
    EXPECT_EQ(ps[0].avatarIcon(), std::string());
    EXPECT_FALSE(ps[0].isActive());
}

// A time past the clock's range (either unit) makes its entry malformed: skipped like any other,
// its folder named after itself; the other entries still count.
TEST_F(Discovery, TimesPastTheClocksRangeAreMalformed)
{
    for (const char* name : {"Default", "Profile 1", "Profile 2"})
        addProfileFolder(chrome(), name);
    // One bad time spoils the whole entry: Profile 1 has a valid active_time, but its
    // creation_time of 1e300 costs it the name "Far" too. Default is the control that must keep
    // its name and time.
    writeFile(chrome() / "Local State", R"({"profile":{"info_cache":{
        "Default":{"name":"Home","active_time":1.7e9},
        "Profile 1":{"name":"Far","active_time":1.7e9,"creation_time":1e300},
        "Profile 2":{"name":"Early","active_time":-1e19}}}})");
    auto ps = profiles();
    auto shown = names(ps);
    // Sorts a copy of the names, as the order of the two skipped entries is not the point here; ps
    // keeps its own order, with Default first for the last check.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"Home", "Profile 1", "Profile 2"}));
    EXPECT_EQ(ps[0].lastActiveTime(), platform::dateFromUnixSeconds(1.7e9));
}

TEST_F(Discovery, OrderAndTimes)
{
    for (const char* name : {"Profile 1", "Profile 2", "Profile 3", "Profile 4", "Profile 5", "Default"})
        addProfileFolder(chrome(), name);
    // Microseconds (the documented unit) and seconds (what Chromium writes) both give real dates;
    // an undecodable entry is skipped and its folder named after itself.
    writeFile(chrome() / "Local State", R"({"profile":{"info_cache":{
        "Default":{"name":"Home","active_time":1.0e15},
        "Profile 1":{"name":"Old","active_time":1.6e15},
        "Profile 2":{"name":"New","active_time":1.7e9,"creation_time":1.6e9},
        "Profile 3":{"name":"beta"},
        "Profile 4":{"name":"Alpha"},
        "Profile 5":{"name":"Broken","active_time":"yesterday"}}}})");
    auto ps = profiles();
    // Default leads although its time is the oldest. Then come the dated profiles, newest first:
    // New at 1.7e9 seconds, Old at 1.6e15 microseconds, which is 1.6e9 seconds. Comparing the raw
    // numbers would put Old first. The undated ones follow by name in byte order, so "beta" comes
    // after the capitals.
    EXPECT_EQ(names(ps), (std::vector<std::string>{"Home", "New", "Old", "Alpha", "Profile 5", "beta"}));
    EXPECT_EQ(ps[1].lastActiveTime(), platform::dateFromUnixSeconds(1.7e9));
    EXPECT_EQ(ps[1].creationTime(), platform::dateFromUnixSeconds(1.6e9));
    EXPECT_EQ(ps[2].lastActiveTime(), platform::dateFromUnixSeconds(1.6e9));
    // 1.0e15 is taken as microseconds and gives 1.0e9 seconds, whereas 1.7e9 above is taken as
    // seconds already.
    EXPECT_EQ(ps[0].lastActiveTime(), platform::dateFromUnixSeconds(1.0e9));
    EXPECT_TRUE(ps[0].isDefault());
    EXPECT_FALSE(ps[5].isActive());
}

TEST_F(Discovery, FallbackOrderIsDefaultThenNames)
{
    // There is no Local State here, so the folder scan supplies the names. "Profile b" and
    // "Profile B" are two folders only on a case-sensitive file system.
    for (const char* name : {"Profile b", "Profile B", "Default", "Profile a"})
        addProfileFolder(chrome(), name);
    auto ps = profiles();
    // Byte order after Default: "B" sorts before "a", and "a" before "b".
    EXPECT_EQ(names(ps), (std::vector<std::string>{"Default", "Profile B", "Profile a", "Profile b"}));
}

// Each kind of odd item in place of "Local State" and of "profiles.ini": discovery returns (the
// limit below is a safety net for a reader that blocks, not a timing) and takes the path of an
// unreadable file, with its line and its fallback.
TEST_F(Discovery, OddFilesInPlaceOfTheProfileFilesAreUnreadable)
{
    addProfileFolder(chrome(), "Default");
    addProfileFolder(chrome(), "Profile 1");
    const fs::path localState = chrome() / "Local State";
    // The makers below create only the item itself, so its parent folder has to exist already.
    fs::create_directories(firefoxIni().parent_path());

    struct Odd {
        const char* label;
        std::function<void(const fs::path&)> make;
    };
    // Each maker puts one item at the given path. Opening a FIFO for reading normally waits for a
    // writer, and /dev/zero never ends, so a reader that opens or reads without checking would
    // hang or never finish.
    const Odd odds[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        // Real content up front, so a reader that takes it all would find a profile.
        {"a 50 MiB file",
         [](const fs::path& p) {
             // One maker serves both files, so the content follows the file name: INI text for
             // Firefox, JSON for Chromium.
             writeFile(p, p.filename() == "profiles.ini" ? "[Profile0]\nName=big\nPath=Profiles/big\n"
                                                         : R"({"profile":{"info_cache":{"Profile 1":{"name":"Big"}}}})");
             // Extends the file with zero bytes after the real content, to 52428800 bytes.
             fs::resize_file(p, 50u << 20);
         }},
    };

    // Runs discovery off the test's thread; a FIFO reader still waiting at the limit is let go.
    auto discover = [&](const std::string& app, const fs::path& item) -> std::optional<std::vector<BrowserProfile>> {
        {
            std::lock_guard lock(mutex_);
            lines_.clear();
        }
        // Shared with the detached thread, which may still be running after discover() has given
        // up; a promise on this stack would be gone by the time it sets the value.
        auto result = std::make_shared<std::promise<std::vector<BrowserProfile>>>();
        auto done = result->get_future();
        std::thread([app, result] { result->set_value(BrowserProfileManager::shared().discoverProfiles(app)); }).detach();
        if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
            return done.get();
        // Opening the write end releases a reader stuck in open, and closing it gives that reader
        // end of file. O_NONBLOCK keeps this call from waiting itself when the FIFO has no reader;
        // it then fails and there is nothing to close.
        if (const int fd = ::open(item.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
            ::close(fd);
        return std::nullopt;
    };

    for (const auto& odd : odds) {
        SCOPED_TRACE(odd.label);
        // remove_all copes with a folder, with a plain item and with nothing at all, and removes a
        // link without touching its target.
        fs::remove_all(localState);
        odd.make(localState);
        auto chromeProfiles = discover("/Applications/Google Chrome.app", localState);
        ASSERT_TRUE(chromeProfiles) << "discovery did not return";
        auto ls = lines();
        ASSERT_GE(ls.size(), 7u);
        // The item exists, unlike in the missing-file case, so only the next line shows that it
        // was refused.
        EXPECT_EQ(ls[3], "Local State exists: true");
        EXPECT_EQ(ls[4], "Could not read Local State file");
        EXPECT_EQ(ls[5], "Failed to load profiles from Local State for Google Chrome, trying fallback");
        EXPECT_EQ(ls[6], "Trying to get fallback Chromium profiles for " + chrome().string());
        // The second name must be "Profile 1" and not "Big", which would mean that the oversized
        // file had been read after all.
        EXPECT_EQ(names(*chromeProfiles), (std::vector<std::string>{"Default", "Profile 1"}));
        fs::remove_all(localState);

        fs::remove_all(firefoxIni());
        odd.make(firefoxIni());
        auto firefoxProfiles = discover("/Applications/Firefox.app", firefoxIni());
        ASSERT_TRUE(firefoxProfiles) << "discovery did not return";
        EXPECT_TRUE(firefoxProfiles->empty());
        // Firefox reports an unreadable file with the same line as an absent one.
        EXPECT_EQ(lines(), std::vector<std::string>{"Firefox profiles.ini not found"});
        fs::remove_all(firefoxIni());
    }

    // The limit is the size, not the kind: a real registry padded to just under it still reads.
    writeFile(firefoxIni(), "[Profile0]\nName=padded\nPath=Profiles/padded\n");
    // 8388607 bytes, one short of 8 MiB; the zero bytes after the last line must not disturb the
    // profile.
    fs::resize_file(firefoxIni(), (8u << 20) - 1);
    auto padded = discover("/Applications/Firefox.app", firefoxIni());
    ASSERT_TRUE(padded);
    EXPECT_EQ(directories(*padded), std::vector<std::string>{"padded"});
}

// A registry under the limit when it is opened that grows while it is read is held to the same
// limit. The growth is made certain, not raced: a fanotify permission listener extends the file
// by more than one read takes before it lets each read go on, up to twice the limit. A reader
// without the limit would take it all and find the profile written up front.
TEST_F(Discovery, ARegistryThatGrowsWhileReadPastTheLimitIsUnreadable)
{
    // Has to match the limit the reader applies: the growth below is measured against it.
    constexpr std::uintmax_t kLimit = 8u << 20;
    writeFile(firefoxIni(), "[Profile0]\nName=grown\nPath=Profiles/grown\n");
    // Starts at 64 KiB, far below the limit, so a size check made at opening lets the file through
    // and only a check during the read can stop it.
    fs::resize_file(firefoxIni(), 64u << 10);

    // Permission events need the content class, and setting up such a listener needs privileges,
    // hence the skip. FAN_NONBLOCK lets the grower's read return when no event is waiting.
    const int listener = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
    if (listener < 0)
        GTEST_SKIP() << "no fanotify permission events here: " << std::strerror(errno);
    // Wakes the grower's poll when discovery is done, as no further file event may come.
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    // Closes both descriptors on every way out, including the skip below.
    struct CloseOnExit {
        int a, b;
        ~CloseOnExit()
        {
            ::close(a); // lets any read still waiting go on
            ::close(b);
        }
    } closeOnExit{listener, stop};
    if (::fanotify_mark(listener, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, firefoxIni().c_str()) != 0)
        GTEST_SKIP() << "no fanotify permission events here: " << std::strerror(errno);

    std::atomic<bool> grewPastTheLimit{false};
    std::atomic<int> reads{0};
    std::thread grower([&, path = firefoxIni()] {
        // Event records are read in place through a cast, so the buffer needs their alignment.
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            // Waits without a time limit on both descriptors: file events or the stop signal.
            pollfd fds[] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
            const ssize_t n = ::read(listener, buffer, sizeof buffer);
            // An interrupted poll or an empty queue ends up here and simply waits again.
            if (n <= 0)
                continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            // One read can deliver several events, so the buffer is walked record by record.
            for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->mask & FAN_ACCESS_PERM) {
                    ++reads;
                    std::error_code ec;
                    const auto size = fs::file_size(path, ec);
                    // Each permitted read adds 128 KiB. From 64 KiB, 63 steps give 8128 KiB and
                    // the 64th gives 8256 KiB, which passes the limit of 8192 KiB and sets the
                    // flag. Growth ends once the size reaches twice the limit, so a reader without
                    // a limit still finishes.
                    if (!ec && size < 2 * kLimit) {
                        fs::resize_file(path, size + (128u << 10), ec);
                        if (!ec && size + (128u << 10) > kLimit)
                            grewPastTheLimit = true;
                    }
                    // The reader stays blocked until this answer is written, so it must come after
                    // the growth, and it must be sent even when the growth failed.
                    fanotify_response allow{event->fd, FAN_ALLOW};
                    [[maybe_unused]] auto written = ::write(listener, &allow, sizeof allow);
                }
                // An event brings its own open descriptor, which the listener has to close; a
                // negative value means that it has none.
                if (event->fd >= 0)
                    ::close(event->fd);
            }
        }
    });
    auto ps = profiles("/Applications/Firefox.app");
    const std::uint64_t one = 1;
    // An eventfd takes an eight-byte count, and any count above zero makes it readable.
    [[maybe_unused]] auto signalled = ::write(stop, &one, sizeof one);
    // Joined before the results are checked and before closeOnExit closes the descriptors the
    // thread polls.
    grower.join();

    // Guards the meaning of the test: if the file never passed the limit, the empty result below
    // would not show that the limit was applied during the read.
    EXPECT_TRUE(grewPastTheLimit) << reads << " reads";
    EXPECT_TRUE(ps.empty()) << ::testing::PrintToString(directories(ps));
    EXPECT_EQ(lines(), std::vector<std::string>{"Firefox profiles.ini not found"});
}

TEST_F(Discovery, NamelessProfilesShowTheirFolder)
{
    addProfileFolder(chrome(), "Default");
    addProfileFolder(chrome(), "Profile 1");
    // An empty name in Local State gives way to the folder name, while directory() stays the
    // folder either way.
    writeFile(chrome() / "Local State",
              R"({"profile":{"info_cache":{"Default":{"name":"Home"},"Profile 1":{"name":""}}}})");
    auto ps = profiles();
    EXPECT_EQ(directories(ps), (std::vector<std::string>{"Default", "Profile 1"}));
    EXPECT_EQ(names(ps), (std::vector<std::string>{"Home", "Profile 1"}));

    // An empty Name still counts as present, unlike a missing one, so these sections are listed.
    // The display name is then the last part of the path: "Profiles/x1.default/" gives
    // "x1.default" despite its trailing slash, and "/data/ff/solo" gives "solo".
    writeFile(firefoxIni(), "[Profile0]\nName=\nPath=Profiles/x1.default/\n[Profile1]\nName=\nIsRelative=0\n"
                            "Path=/data/ff/solo\n[Profile2]\nName=work\nPath=Profiles/w.work\n");
    ps = profiles("/Applications/Firefox.app");
    EXPECT_EQ(names(ps), (std::vector<std::string>{"x1.default", "solo", "work"}));
    EXPECT_EQ(directories(ps), (std::vector<std::string>{"", "", "work"})) << "Firefox still gets the name it knows";
}

TEST_F(Discovery, UnknownBrowserAndUnreadableFolder)
{
    // An application that is not recognised ends at once with one line, before any file is looked
    // for.
    EXPECT_TRUE(profiles("/Applications/Safari.app").empty());
    EXPECT_EQ(lines(), std::vector<std::string>{"Unknown browser type for path: /Applications/Safari.app"});

    auto ps = profiles("/Applications/Microsoft Edge.app");
    EXPECT_TRUE(ps.empty());
    // The browser is known here but its data folder was never created. The read of Local State
    // prints its own lines first, so the folder error is looked for at the end.
    EXPECT_EQ(lines().back(), "Could not read browser data directory: " + home_.path().string() +
                                  "/Library/Application Support/Microsoft Edge");
}

} // namespace
