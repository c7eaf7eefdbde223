// The last-applied record shared by the application and the command-line tool, and the skip rule.
#include "core/model/PresetApplyState.h"
#include "core/model/DockWrite.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <iostream>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tarnwick;
using platform::PlistValue;
using platform::UserDefaults;
using platform::Uuid;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildRole = "TARNWICK_APPLY_STATE_TEST_CHILD";

// The other process: it opens the shared store as the command-line tool does, from its own bundle
// identifier ($TARNWICK_BUNDLE_ID), and either records an apply or prints the record.
int runChild(const std::string& role)
{
    PresetApplyState state(PresetApplyState::sharedDefaults(UserDefaults::standardDomain()));
    if (role == "record") {
        const char* id = std::getenv("TARNWICK_APPLY_STATE_ID");
        state.recordSuccessfulApply(id ? Uuid::parse(id) : std::nullopt, std::getenv("TARNWICK_APPLY_STATE_NAME"));
        return 0;
    }
    if (role == "print") {
        const auto id = state.lastAppliedID();
        std::cout << (id ? id->string() : "<none>") << "|" << state.lastAppliedName().value_or("<none>");
        return 0;
    }
    return 2;
}

const int childExit = [] {
    if (const char* role = std::getenv(kChildRole))
        std::exit(runChild(role));
    return 0;
}();

struct ChildResult {
    int status = -1;
    std::string out;
    bool succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs this test program again as the command-line tool would run: its own bundle identifier, the
// same HOME, and `role` to do.
ChildResult runAsCommandLineTool(const fs::path& home, const std::string& role,
                                 std::map<std::string, std::string> extra = {})
{
    extra["HOME"] = home.string();
    extra["TARNWICK_BUNDLE_ID"] = "com.ovrin.TarnwickCLI";
    extra[kChildRole] = role;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!extra.contains(entry.substr(0, entry.find('='))))
            env.push_back(entry);
    }
    for (const auto& [k, v] : extra)
        env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string exe = platform::paths::currentExecutable().string();
    std::vector<char*> argv{const_cast<char*>(exe.c_str()), nullptr};
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ChildResult result;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        result.out.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    if (rc == 0)
        ::waitpid(pid, &result.status, 0);
    return result;
}

class PresetApplyStateTest : public ::testing::Test {
protected:
    TempDir home{"apply-state-home"};
    ScopedEnv homeEnv{"HOME", home.path().string()};

    void SetUp() override { UserDefaults::setStandardDomain("com.ovrin.Tarnwick"); }
    void TearDown() override { UserDefaults::setStandardDomain(std::nullopt); }

    fs::path prefs(const std::string& domain) { return home / "Library" / "Preferences" / (domain + ".plist"); }
};

const Uuid kWork = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const Uuid kHome = *Uuid::parse("0B5F5D7E-2A51-4C8F-9E43-6D1B8C2F7A10");

} // namespace

TEST_F(PresetApplyStateTest, SharedDefaultsIsTheApplicationsDomainFromAnyProcess)
{
    // Standard defaults of a process whose own domain is not the application's.
    UserDefaults::setStandardDomain("com.ovrin.TarnwickCLI");
    struct Case {
        std::optional<std::string> bundleIdentifier;
        const char* domain;
    };
    const Case cases[] = {
        {"com.ovrin.Tarnwick", "com.ovrin.TarnwickCLI"}, // the application itself: its standard defaults
        {"com.ovrin.TarnwickCLI", "com.ovrin.Tarnwick"},
        {std::nullopt, "com.ovrin.Tarnwick"},
        {"", "com.ovrin.Tarnwick"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundleIdentifier.value_or("<none>"));
        EXPECT_EQ(PresetApplyState::sharedDefaults(c.bundleIdentifier).domain(), c.domain);
    }
}

TEST_F(PresetApplyStateTest, RecordsIdAndNameAndForgetsAStaleId)
{
    PresetApplyState state(UserDefaults::standard());
    EXPECT_EQ(state.lastAppliedID(), std::nullopt);
    EXPECT_EQ(state.lastAppliedName(), std::nullopt);

    state.recordSuccessfulApply(kWork, "Work");
    EXPECT_EQ(state.lastAppliedID(), kWork);
    EXPECT_EQ(state.lastAppliedName(), "Work");
    auto onDisk = platform::Plist::readFile(prefs("com.ovrin.Tarnwick"));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(*onDisk->find("Tarnwick.lastAppliedPresetId")->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

    state.recordSuccessfulApply(std::nullopt, "Untitled");
    EXPECT_EQ(state.lastAppliedID(), std::nullopt);
    EXPECT_EQ(state.lastAppliedName(), "Untitled");
    EXPECT_EQ(state.defaults.objectForKey("Tarnwick.lastAppliedPresetId"), std::nullopt);

    struct Case {
        PlistValue stored;
        std::optional<Uuid> read;
    };
    const Case cases[] = {
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", kWork},
        {"not-a-uuid", std::nullopt},
        {"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", std::nullopt},
        {"", std::nullopt},
        {42, std::nullopt},
    };
    for (const auto& c : cases) {
        state.defaults.set("Tarnwick.lastAppliedPresetId", c.stored);
        EXPECT_EQ(state.lastAppliedID(), c.read) << platform::Plist::toOpenStep(c.stored);
    }
}

// An apply is marked from before the Dock is written until it is recorded (in the same write) or
// ends without a change; a later apply's mark is never cleared by an earlier one. A mark counts
// only while its writer holds the Dock-write lock: one left by a writer that is gone holds nothing
// back.
TEST_F(PresetApplyStateTest, AnApplyInProgressIsMarkedUntilItIsRecordedOrEnds)
{
    fs::create_directories(DockWrite::lockFile().parent_path());
    const int writerLock = ::open(DockWrite::lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(writerLock, LOCK_EX), 0);
    PresetApplyState state(UserDefaults::standard());
    state.recordSuccessfulApply(kWork, "Work");
    EXPECT_FALSE(state.applyInProgress());

    auto home = state.beginApply(kHome, "Home");
    ASSERT_TRUE(home);
    auto marked = state.applyInProgress();
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->name, "Home");
    EXPECT_EQ(marked->id, kHome);
    EXPECT_EQ(marked->token, *home);
    EXPECT_EQ(state.lastAppliedName(), "Work") << "nothing recorded yet";

    // A second apply (the command-line tool) marks over it; the first one's end leaves that mark.
    auto untitled = state.beginApply(std::nullopt, "Untitled");
    ASSERT_TRUE(untitled);
    EXPECT_NE(*untitled, *home);
    EXPECT_TRUE(state.recordSuccessfulApply(kHome, "Home", *home));
    EXPECT_EQ(state.lastAppliedName(), "Home");
    ASSERT_TRUE(state.applyInProgress());
    EXPECT_EQ(state.applyInProgress()->name, "Untitled");
    EXPECT_EQ(state.applyInProgress()->id, std::nullopt);
    state.endApply(*home);
    EXPECT_TRUE(state.applyInProgress());

    // Its own end clears it; so does its record, together with the record.
    state.endApply(*untitled);
    EXPECT_FALSE(state.applyInProgress());
    auto work = state.beginApply(kWork, "Work");
    ASSERT_TRUE(work);
    EXPECT_TRUE(state.recordSuccessfulApply(kWork, "Work", *work));
    EXPECT_FALSE(state.applyInProgress());
    EXPECT_EQ(state.lastAppliedID(), kWork);

    // It is in the domain's file, for the other process to read.
    ASSERT_TRUE(state.beginApply(kHome, "Home"));
    auto onDisk = platform::Plist::readFile(prefs("com.ovrin.Tarnwick"));
    ASSERT_TRUE(onDisk && onDisk->find("Tarnwick.applyInProgress"));
    PresetApplyState other(UserDefaults("com.ovrin.Tarnwick"));
    ASSERT_TRUE(other.applyInProgress());
    EXPECT_EQ(other.applyInProgress()->name, "Home");

    // Its writer gone, the mark stays in the file but is no apply under way.
    ::close(writerLock);
    EXPECT_FALSE(other.applyInProgress());
    EXPECT_TRUE(other.defaults.dictionaryForKey(PresetApplyState::applyInProgressKey));
}

TEST_F(PresetApplyStateTest, ApplicationAndCommandLineToolShareTheRecord)
{
    PresetApplyState app(PresetApplyState::sharedDefaults("com.ovrin.Tarnwick"));
    EXPECT_EQ(app.lastAppliedName(), std::nullopt); // read (and cached) before the tool writes

    auto recorded = runAsCommandLineTool(home.path(), "record",
                                         {{"TARNWICK_APPLY_STATE_ID", kWork.string()},
                                          {"TARNWICK_APPLY_STATE_NAME", "Work"}});
    ASSERT_TRUE(recorded.succeeded());
    EXPECT_EQ(app.lastAppliedID(), kWork);
    EXPECT_EQ(app.lastAppliedName(), "Work");

    app.recordSuccessfulApply(kHome, "Home \xE2\x80\x94 evening");
    auto printed = runAsCommandLineTool(home.path(), "print");
    ASSERT_TRUE(printed.succeeded());
    EXPECT_EQ(printed.out, kHome.string() + "|Home \xE2\x80\x94 evening");

    auto cleared = runAsCommandLineTool(home.path(), "record", {{"TARNWICK_APPLY_STATE_NAME", "No id"}});
    ASSERT_TRUE(cleared.succeeded());
    EXPECT_EQ(app.lastAppliedID(), std::nullopt);
    EXPECT_EQ(app.lastAppliedName(), "No id");

    // The tool worked on the application's domain, never on one of its own.
    EXPECT_FALSE(fs::exists(prefs("com.ovrin.TarnwickCLI")));
}

TEST_F(PresetApplyStateTest, ShouldSkipOnlyWhenAskedTheSamePresetAndTheDockShowsIt)
{
    const std::vector<std::string> expected{"file:///Applications/Safari.app/", "tarnwick-spacer-1"};
    const std::vector<std::string> sameOnDock{"file:///Applications/Safari.app", "tarnwick-spacer-4"};
    const std::vector<std::string> otherOnDock{"file:///Applications/Mail.app/", "tarnwick-spacer-1"};
    enum class Setting { absent, off, on };
    enum class Dock { unreadable, same, other };
    struct Case {
        const char* name;
        bool skipIfActive;
        Setting setting;
        std::optional<Uuid> requested;
        std::optional<PlistValue> recorded;
        Dock dock;
        bool skip;
        int reads;
    };
    const Case cases[] = {
        {"setting on, same preset, Dock matches", false, Setting::on, kWork, PlistValue(kWork.string()), Dock::same, true, 1},
        {"caller asks, setting off", true, Setting::off, kWork, PlistValue(kWork.string()), Dock::same, true, 1},
        {"caller asks, setting absent", true, Setting::absent, kWork, PlistValue(kWork.string()), Dock::same, true, 1},
        {"not asked, setting off", false, Setting::off, kWork, PlistValue(kWork.string()), Dock::same, false, 0},
        {"not asked, setting absent", false, Setting::absent, kWork, PlistValue(kWork.string()), Dock::same, false, 0},
        {"preset without id", true, Setting::on, std::nullopt, PlistValue(kWork.string()), Dock::same, false, 0},
        {"nothing recorded", true, Setting::on, kWork, std::nullopt, Dock::same, false, 0},
        {"another preset recorded", true, Setting::on, kWork, PlistValue(kHome.string()), Dock::same, false, 0},
        {"unparsable record", true, Setting::on, kWork, PlistValue("garbage"), Dock::same, false, 0},
        {"Dock unreadable", true, Setting::on, kWork, PlistValue(kWork.string()), Dock::unreadable, false, 1},
        {"Dock shows other apps", true, Setting::on, kWork, PlistValue(kWork.string()), Dock::other, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PresetApplyState state(UserDefaults::standard());
        state.defaults.removePersistentDomain();
        if (c.setting != Setting::absent)
            state.defaults.set("skipApplyIfSamePreset", PlistValue(c.setting == Setting::on));
        if (c.recorded)
            state.defaults.set("Tarnwick.lastAppliedPresetId", *c.recorded);
        int reads = 0;
        auto readDock = [&]() -> std::optional<std::vector<std::string>> {
            ++reads;
            switch (c.dock) {
            case Dock::unreadable: return std::nullopt;
            case Dock::same: return sameOnDock;
            case Dock::other: return otherOnDock;
            }
            return std::nullopt;
        };
        EXPECT_EQ(state.shouldSkip(c.requested, c.skipIfActive, expected, readDock), c.skip);
        EXPECT_EQ(reads, c.reads);
    }
}

TEST_F(PresetApplyStateTest, ShouldSkipSeesASettingChangedInTheFile)
{
    PresetApplyState state(UserDefaults::standard());
    state.recordSuccessfulApply(kWork, "Work");
    auto readDock = []() -> std::optional<std::vector<std::string>> { return std::vector<std::string>{"a"}; };
    EXPECT_FALSE(state.shouldSkip(kWork, false, {"a"}, readDock));

    // The setting is turned on in the file behind this store's back; the next decision must see it.
    auto onDisk = platform::Plist::readFile(prefs("com.ovrin.Tarnwick"));
    ASSERT_TRUE(onDisk);
    onDisk->dictionary()->insert_or_assign("skipApplyIfSamePreset", PlistValue(true));
    ASSERT_TRUE(platform::Plist::writeFile(prefs("com.ovrin.Tarnwick"), *onDisk));
    EXPECT_TRUE(state.shouldSkip(kWork, false, {"a"}, readDock));
}

TEST(PresetApplyStateAppsMatch, ComparesNormalisedEntriesInOrder)
{
    using List = std::vector<std::string>;
    struct Case {
        const char* name;
        List a, b;
        bool match;
    };
    const Case cases[] = {
        {"identical", {"file:///Applications/Safari.app/"}, {"file:///Applications/Safari.app/"}, true},
        {"both empty", {}, {}, true},
        {"spacer numbers ignored", {"tarnwick-spacer-1"}, {"tarnwick-spacer-7"}, true},
        {"small spacer numbers ignored", {"tarnwick-small-spacer-2"}, {"x-tarnwick-small-spacer-9"}, true},
        {"spacer kinds differ", {"tarnwick-spacer-1"}, {"tarnwick-small-spacer-1"}, false},
        {"spacer is not an app", {"tarnwick-spacer-1"}, {"spacer-tile"}, true},
        {"percent escapes decoded", {"file:///Applications/Visual%20Studio%20Code.app/"},
         {"file:///Applications/Visual Studio Code.app"}, true},
        {"bad escape stays as it is", {"file:///A%zz.app"}, {"file:///A%zz.app/"}, true},
        {"bad escape is not decoded", {"file:///A%zz.app"}, {"file:///A zz.app"}, false},
        {"all trailing slashes removed", {"file:///Applications/Mail.app//"}, {"file:///Applications/Mail.app"}, true},
        {"a lone slash becomes empty", {"/"}, {""}, true},
        {"canonically equivalent", {"file:///Applications/Caf\xC3\xA9.app"}, {"file:///Applications/Cafe\xCC\x81.app"}, true},
        {"escaped decomposed form", {"file:///Applications/Cafe%CC%81.app/"}, {"file:///Applications/Caf\xC3\xA9.app"}, true},
        {"case matters", {"file:///Applications/mail.app"}, {"file:///Applications/Mail.app"}, false},
        {"order matters", {"a", "b"}, {"b", "a"}, false},
        {"lengths differ", {"a", "b"}, {"a"}, false},
        {"empty against one", {}, {"a"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PresetApplyState::appsMatch(c.a, c.b), c.match);
        EXPECT_EQ(PresetApplyState::appsMatch(c.b, c.a), c.match);
    }
}
