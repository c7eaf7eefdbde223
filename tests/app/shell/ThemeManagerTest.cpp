// The theme manager over real folders: placing the stock files, refreshing the default file,
// loading, sorting, restoring and switching, and the colours handed to views.
#include "app/appsettings/ThemeManager.h"

#include "platform/log/Console.h"
#include "platform/log/LogStore.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// Only the identity, version and author vary; colours and layout stay those of the default theme,
// so the file always has a complete shape.
std::string themeText(const std::string& id, const std::string& name, const std::string& version,
                      const std::string& author = "Tarnwick Team")
{
    ThemeDefinition t = defaultTheme();
    t.id = id;
    t.name = name;
    t.version = version;
    t.author = author;
    return t.toJson().dump(2);
}

// Keeps the stock id, name and author, so two results differ only in version, which is what the
// refresh decision needs.
std::string stockText(const std::string& version) { return themeText("tarnwick-default", "Tarnwick Default", version); }

// Each test gets its own HOME with the installed themes and the app bundle both under it. Neither
// folder exists until a test adds a file or a manager is built, so the bare fixture stands for a
// first start without bundled themes.
class ThemeManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink holds a pointer to this fixture, so TearDown must put the previous one back
        // before the members die. It locks because one test builds its manager on another thread.
        previousSink_ = platform::setConsoleSink([this](platform::ConsoleStream, std::string_view line) {
            std::lock_guard lock(mutex_);
            console_.emplace_back(line);
        });
    }
    void TearDown() override { platform::setConsoleSink(previousSink_); }

    fs::path themes() const { return home_.path() / "Library/Application Support/Tarnwick/Themes"; }
    fs::path resources() const { return bundle_ / "Contents/Resources/DefaultThemes"; }
    void addResource(const std::string& file, const std::string& text) { writeFile(resources() / file, text); }
    void addInstalled(const std::string& file, const std::string& text) { writeFile(themes() / file, text); }

    // Built anew for each manager, so two managers in one test meet only through the folders and
    // the stored defaults.
    ThemeManager::Environment environment() const
    {
        return {themes(), bundle_, platform::UserDefaults("com.ovrin.Tarnwick"),
                platform::UserDefaults(".GlobalPreferences")};
    }
    // Adds the console prefix itself and compares the whole line, so callers pass the full message
    // without the prefix.
    bool printed(const std::string& line)
    {
        std::lock_guard lock(mutex_);
        return std::find(console_.begin(), console_.end(), "[ThemeManager] " + line) != console_.end();
    }
    // Gives "level: message" for the entries of this category; the console lines are a separate
    // record, read through printed().
    std::vector<std::string> logged()
    {
        std::vector<std::string> lines;
        for (const auto& e : platform::LogStore(platform::LogScope::currentProcess).entries({}))
            if (e.category == "ThemeManager")
                lines.push_back(platform::logLevelName(e.level) + ": " + e.message);
        return lines;
    }
    bool wasLogged(const std::string& line)
    {
        auto all = logged();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // Keeps the manager's order, so comparing the result also checks the sorting.
    static std::vector<std::string> ids(const ThemeManager& m)
    {
        std::vector<std::string> out;
        for (const auto& t : m.availableThemes())
            out.push_back(t.id);
        return out;
    }

    // Declared first because homeEnv_ and bundle_ are initialised from its path.
    testing::TempDir home_{"tarnwick-themes"};
    testing::ScopedEnv homeEnv_{"HOME", home_.path().string()};
    fs::path bundle_ = home_.path() / "Tarnwick.app";
    std::mutex mutex_;
    std::vector<std::string> console_;
    platform::ConsoleSink previousSink_;
};

TEST_F(ThemeManagerTest, NothingAnywhereLeavesOnlyTheBuiltInTheme)
{
    ThemeManager manager(environment());
    // Building the manager does all the work: it creates the folder, copies, loads and chooses a
    // theme, so the tests make no further call before checking.
    EXPECT_TRUE(fs::is_directory(themes()));
    // An assertion that stops the test, since the next line reads the first element.
    ASSERT_EQ(manager.availableThemes().size(), 1u);
    EXPECT_EQ(manager.availableThemes()[0], defaultTheme());
    EXPECT_EQ(manager.currentTheme(), defaultTheme());
    EXPECT_FALSE(manager.isLoading());
    EXPECT_TRUE(printed("⚠️ No bundled themes found in app bundle"));
    EXPECT_TRUE(printed("Bundle resource path: nil"));
    EXPECT_TRUE(wasLogged("error: No themes loaded, using default theme"));
    EXPECT_TRUE(wasLogged("info: Created themes directory: " + themes().string()));
}

TEST_F(ThemeManagerTest, StockFilesAreCopiedLoadedAndSorted)
{
    // Uses the theme files from the source tree, so a shipped file that no longer decodes also
    // fails here.
    const fs::path shipped = testing::sourceDir() / "bundle/Resources/DefaultThemes";
    for (const char* f : {"Tarnwick-Default.json", "Tarnwick-Ocean.json", "Tarnwick-Neon.json"})
        addResource(f, readFile(shipped / f));
    // Sits in the bundle beside the stock files but is not one of them, so it is neither counted
    // as bundled nor copied.
    addResource("Extra.json", themeText("extra", "Extra", "1"));
    // The upper-case extension keeps this file out: "mine" is missing from the ids expected below.
    addInstalled("Mine.JSON", themeText("mine", "Mine", "1"));
    addInstalled("zen.json", themeText("zen", "Zen", "1"));
    addInstalled("alpha.json", themeText("alpha", "alpha", "1"));
    // The object is never closed, so this file is found but fails to decode, and the others must
    // still load.
    addInstalled("broken.json", "{\"id\": \"x\"");
    ThemeManager manager(environment());

    EXPECT_FALSE(fs::exists(themes() / "Extra.json"));
    EXPECT_EQ(readFile(themes() / "Tarnwick-Ocean.json"), readFile(shipped / "Tarnwick-Ocean.json"));
    // Upper-case letters sort before lower-case ones.
    EXPECT_EQ(ids(manager), (std::vector<std::string>{"tarnwick-default", "tarnwick-neon", "tarnwick-ocean",
                                                      "zen", "alpha"}));
    EXPECT_TRUE(printed("Found 3 bundled theme files: Tarnwick-Default.json, Tarnwick-Neon.json, Tarnwick-Ocean.json"));
    EXPECT_TRUE(printed("✅ Successfully loaded theme: Tarnwick Ocean (ID: tarnwick-ocean)"));
    // The six are the three copied stock files plus zen, alpha and broken; broken then fails,
    // which leaves five loaded.
    EXPECT_TRUE(wasLogged("info: Found 6 theme files in directory"));
    EXPECT_TRUE(wasLogged("info: Total themes loaded: 5"));
    auto errors = logged();
    // Only the start is compared, because the rest is the detail of the decoding failure.
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& l) {
        return l.rfind("error: Failed to load theme from broken.json: ", 0) == 0;
    }));
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                            [](const std::string& l) { return l.rfind("error: Decoding error details: ", 0) == 0; }));
    // No stored choice: the first by name.
    EXPECT_EQ(manager.currentTheme().id, "tarnwick-default");
    EXPECT_TRUE(wasLogged("info: No saved theme preference, using default"));
    // The stock file carries the stock identity and a version.
    ThemeDefinition stock = *decodeThemeDefinition(readFile(shipped / "Tarnwick-Default.json"));
    // The refresh recognises an untouched default file by its identity and compares versions, so
    // the shipped file has to carry both.
    EXPECT_TRUE(stock.hasStockIdentity());
    EXPECT_EQ(stock.version, "1.1");
}

struct RefreshCase {
    const char* installed;
    const char* resource;
    bool customised; // the installed file's name was changed by the user
    bool refreshed;
    const char* line;
};

// The installed default is replaced only when it still has the stock identity and the bundled
// version is higher. Parts compare as numbers, so 1.10 is newer than 1.9, and 1.1 equals 1.1.0. A
// changed name wins over the version: 1.0 stays although 2.0 is bundled.
TEST_F(ThemeManagerTest, DefaultFileRefreshTable)
{
    const RefreshCase cases[] = {
        {"1.1", "1.1.1", false, true, "✅ Refreshed bundled theme Tarnwick-Default.json to version 1.1.1"},
        {"1.10", "1.9", false, false, "⏭️ Theme Tarnwick-Default.json already exists and is current, skipping refresh"},
        {"1.1", "1.1.0", false, false, "⏭️ Theme Tarnwick-Default.json already exists and is current, skipping refresh"},
        {"1.0", "2.0", true, false, "⏭️ Theme Tarnwick-Default.json already exists and is customized, skipping refresh"},
    };
    for (const auto& c : cases) {
        // Each round starts from empty folders and an empty console. The second and third cases
        // expect the same line, so without the clearing the third could pass on what the second
        // printed.
        fs::remove_all(themes());
        fs::remove_all(resources());
        console_.clear();
        const std::string resource = stockText(c.resource);
        const std::string installed =
            c.customised ? themeText("tarnwick-default", "My Default", c.installed) : stockText(c.installed);
        addResource("Tarnwick-Default.json", resource);
        addInstalled("Tarnwick-Default.json", installed);
        ThemeManager manager(environment());
        // Compares the full text, so a partly written or reformatted file would fail as well.
        EXPECT_EQ(readFile(themes() / "Tarnwick-Default.json"), c.refreshed ? resource : installed) << c.installed;
        EXPECT_TRUE(printed(c.line)) << c.installed << " vs " << c.resource;
    }
}

TEST_F(ThemeManagerTest, OtherStockFilesAndBrokenDefaultsAreNeverOverwritten)
{
    addResource("Tarnwick-Ocean.json", themeText("tarnwick-ocean", "Tarnwick Ocean", "9"));
    // The bundled Ocean has version 9 against 1 here, yet the file stays: only the default file is
    // refreshed by version.
    addInstalled("Tarnwick-Ocean.json", themeText("tarnwick-ocean", "Ocean (mine)", "1"));
    addResource("Tarnwick-Default.json", stockText("2"));
    // Text that cannot be decoded shows neither identity nor version, so the file is kept and an
    // error is logged.
    addInstalled("Tarnwick-Default.json", "not json");
    ThemeManager manager(environment());
    EXPECT_EQ(readFile(themes() / "Tarnwick-Ocean.json"), themeText("tarnwick-ocean", "Ocean (mine)", "1"));
    EXPECT_EQ(readFile(themes() / "Tarnwick-Default.json"), "not json");
    EXPECT_TRUE(printed("⏭️ Theme Tarnwick-Ocean.json already exists, skipping copy"));
    auto all = logged();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& l) {
        return l.rfind("error: Theme Tarnwick-Default.json already exists and could not be refreshed: ", 0) == 0;
    }));
}

// Another program may put anything in the themes folder: whatever is not a regular file of a
// theme's size is a theme that cannot be read, skipped and named, never waited on, aborted on or
// read without end; the stock default is not refreshed over it either.
TEST_F(ThemeManagerTest, ThemeFilesThatAreNoFilesAreSkippedAndNamed)
{
    // Version 9 is there to tempt a refresh, so leaving the FIFO in place is a decision and not a
    // lack of something newer.
    addResource("Tarnwick-Default.json", stockText("9"));
    addInstalled("good.json", themeText("good", "Good", "1"));
    fs::create_directories(themes() / "folder.json");
    // Opening a FIFO for reading normally waits for a writer, so a loader that simply opened it
    // would hang.
    ASSERT_EQ(::mkfifo((themes() / "fifo.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((themes() / "Tarnwick-Default.json").c_str(), 0600), 0);
    // The link has an ordinary name, but its target yields bytes without end, so reading to the
    // end would never finish.
    fs::create_symlink("/dev/zero", themes() / "zero.json");

    // Runs on its own thread so the test can give up after a time limit. The explicit async policy
    // matters: a deferred task would not start during wait_for and would never become ready.
    auto loading = std::async(std::launch::async, [&] { return ids(ThemeManager(environment())); });
    // The future's destructor waits for the thread, so leaving through FAIL would hang as well
    // unless the blocked reads are freed first. Opening a FIFO for writing and closing it ends a
    // waiting read; O_NONBLOCK makes the open fail at once when nobody is reading.
    if (loading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Writers free reads waiting on the FIFOs; a read of /dev/zero has no end to wait for.
        for (const char* fifo : {"fifo.json", "Tarnwick-Default.json"})
            ::close(::open((themes() / fifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        FAIL() << "loading the themes waited on a file";
    }
    // One readable theme is enough to keep the built-in one out of the list; it is added only when
    // nothing loads.
    EXPECT_EQ(loading.get(), (std::vector<std::string>{"good"}));
    for (const char* name : {"folder.json", "fifo.json", "zero.json", "Tarnwick-Default.json"})
        EXPECT_TRUE(printed(std::string("❌ Failed to load theme from ") + name + ": The file \"" + name
                            + "\" couldn't be opened: not a regular file"))
            << name;
    // Skipping must leave the entries themselves alone, neither deleting nor replacing them.
    EXPECT_TRUE(fs::is_directory(themes() / "folder.json"));
    EXPECT_TRUE(fs::is_fifo(themes() / "fifo.json"));
    EXPECT_TRUE(fs::is_fifo(themes() / "Tarnwick-Default.json")) << "not refreshed over";
    EXPECT_EQ(fs::read_symlink(themes() / "zero.json"), "/dev/zero");
}

TEST_F(ThemeManagerTest, RestoreAndSwitch)
{
    addInstalled("a.json", themeText("one", "One", "1"));
    addInstalled("b.json", themeText("two", "Two", "1"));
    platform::UserDefaults defaults("com.ovrin.Tarnwick");
    // A stored id that matches no theme, so the manager has to fall back to the first by name,
    // "One".
    defaults.set(ThemeManager::kSelectedThemeKey, platform::PlistValue(std::string("gone")));
    {
        ThemeManager manager(environment());
        EXPECT_EQ(manager.currentTheme().id, "one");
        defaults.synchronize();
        // The fallback is not written back: the stored choice stays "gone", so that theme would be
        // chosen again if its file returned.
        EXPECT_EQ(defaults.stringForKey(ThemeManager::kSelectedThemeKey), "gone");

        int announced = 0;
        auto token = manager.changes().addObserver(ThemeManager::kCurrentThemeChanged, [&](auto&) { ++announced; });
        // An unknown id is logged and changes nothing, and observers are not called.
        manager.switchTheme("nope");
        EXPECT_TRUE(wasLogged("error: Theme not found: nope"));
        EXPECT_EQ(manager.currentTheme().id, "one");
        EXPECT_EQ(announced, 0);
        manager.switchTheme("two");
        EXPECT_EQ(manager.currentTheme().id, "two");
        EXPECT_TRUE(wasLogged("info: Theme switched successfully to: Two"));
        // Switching to the theme already in use announces again, hence two announcements for two
        // valid switches.
        manager.switchTheme("two");
        EXPECT_EQ(announced, 2);
    }
    // The first manager is gone by now, so "two" can only come from the choice that switchTheme
    // stored.
    ThemeManager again(environment());
    EXPECT_EQ(again.currentTheme().id, "two");
    EXPECT_TRUE(wasLogged("info: Restored theme: Two"));
}

TEST_F(ThemeManagerTest, ColoursForEachAppearance)
{
    // Keeps the stock id but not the stock name, which makes it a user's variant of the default
    // theme.
    ThemeDefinition user = defaultTheme();
    user.name = "Mine";
    user.lightMode.textColor = {0.1, 0.2, 0.3, 1};
    user.darkMode.textColor = {0.9, 0.8, 0.7, 1};
    addInstalled("mine.json", user.toJson().dump());
    // Same colours under another id, so any difference in the dark result comes from the id alone.
    ThemeDefinition other = user;
    other.id = "other";
    other.name = "Other";
    addInstalled("other.json", other.toJson().dump());
    ThemeManager manager(environment());

    // A user theme with the stock id takes the system palette in the dark appearance.
    manager.switchTheme("tarnwick-default");
    // The light appearance still uses the theme's own colours, even under the stock id.
    EXPECT_EQ(manager.colorsForScheme(ColorScheme::light), user.lightMode);
    const ThemeColors dark = manager.colorsForScheme(ColorScheme::dark);
    EXPECT_EQ(dark, ThemeManager::systemDarkColors());
    EXPECT_EQ(dark.textColor, (CodableColor{1, 1, 1, 1}));
    EXPECT_EQ(dark.backgroundColor, colorFromHex("323232"));
    EXPECT_EQ(dark.accentColor, colorFromHex("0A84FF"));
    manager.switchTheme("other");
    EXPECT_EQ(manager.colorsForScheme(ColorScheme::dark), other.darkMode);
}

TEST_F(ThemeManagerTest, AppearanceFollowsTheGlobalDomain)
{
    platform::UserDefaults global(".GlobalPreferences");
    ThemeManager manager(environment());
    // With no style stored in the global domain the scheme is light.
    EXPECT_EQ(manager.effectiveColorScheme(), ColorScheme::light);
    int announced = 0;
    auto token = manager.changes().addObserver(ThemeManager::kAppearanceChanged, [&](auto&) { ++announced; });
    global.set("AppleInterfaceStyle", platform::PlistValue(std::string("Dark")));
    manager.refreshAppearance();
    EXPECT_EQ(manager.effectiveColorScheme(), ColorScheme::dark);
    // Nothing changed since the last refresh, so this one announces nothing. The two counted below
    // are light to dark, and dark to light after the key is removed.
    manager.refreshAppearance();
    global.removeObject("AppleInterfaceStyle");
    manager.refreshAppearance();
    EXPECT_EQ(manager.effectiveColorScheme(), ColorScheme::light);
    EXPECT_EQ(announced, 2);
}

TEST(ThemeVersions, CompareTable)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Missing parts count as 0, so 1.1 equals 1.1.0 and an empty text equals 0.0. Empty parts are
    // skipped: 1..2 reads as 1.2, not 1.0.2. A part that is not wholly a number adds nothing, so
    // 1.1-beta equals 1.0. A minus sign is read, which puts -1 below 0.
    const Case cases[] = {{"1.1", "1.1.0", 0}, {"1.2", "1.10", -1}, {"2", "1.9.9", 1}, {"1..2", "1.2", 0},
                          {"1.1-beta", "1.0", 0}, {"1.1", "1.1.1", -1}, {"-1", "0", -1}, {"", "0.0", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ThemeManager::compareThemeVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

} // namespace
} // namespace tarnwick
