#pragma once
// The world of the Pelloray docks end-to-end tests: an emulated Mac with the stand-in Pelloray 5
// (docks Left, Right and Top from a file), the preset "Work" storing visible [Left] and hidden
// [Right, Top] in Pelloray-only mode, Wyrlo switched on, grants seeded with seed-grant, and
// readers of what the processes publish: the stand-in's state file and call log, Tarnwick's log.
#include "platform/codesign/CodeSigning.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/LogStore.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/mac/EmulatedMac.h"
#include "tests/support/servers/PrivateServers.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/CredentialStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <asio/co_spawn.hpp>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace tarnwick::pelloraydocks {


using namespace std::chrono_literals;
using wyrlo::runOnWyrlo;
using platform::Url;

inline const std::string kPelloray = "com.ovrinstudio.Pelloray";
inline const std::string kTarnwick = "com.ovrin.Tarnwick";
inline const std::string kTeam(platform::codesign::buildTeamIdentifier());
// Order matters: kNames[i] is the name of the dock with id dockID(i), so 0 is Left, 1 is Right and
// 2 is Top.
inline const std::vector<std::string> kNames{"Left", "Right", "Top"};

// Appends i + 1 to a fixed part of 35 characters, so dockID(0) ends in 1 and dockID(2) in 3. An i
// from 0 to 8 gives the 36 characters of a UUID; 9 would append two digits.
inline std::string dockID(int i)
{
    return "0A0A0A0A-0000-4000-8000-00000000000" + std::to_string(i + 1);
}


// Answers the signing check with a chosen identifier under kTeam. clearKeychain() needs this to
// open the credential stores of two applications from one process.
class SignedAs final : public wyrlo::SelfSigningCheck {
public:
    explicit SignedAs(std::string identifier) : identifier_(std::move(identifier)) {}
    std::optional<wyrlo::SelfSigningInformation> check() const override
    {
        return wyrlo::SelfSigningInformation{
            identifier_, kTeam, platform::json::Value{{"com.apple.application-identifier", kTeam + "." + identifier_}}};
    }

private:
    std::string identifier_;
};

// Polls done every 100 ms and returns at its first true. The limit bounds when a new round may
// start, not done itself, so a slow condition can run past it.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    // One more look after the limit catches a condition that came true during the last sleep.
    return done();
}

class PellorayDocksEndToEnd : public ::testing::Test {
protected:
    // Extra environment of Tarnwick (a display instead of offscreen).
    std::map<std::string, std::string> tarnwickEnvironment{{"QT_QPA_PLATFORM", "offscreen"}};

    // A skip or a failed assertion in here keeps the test body from running, but TearDown() still
    // runs, so it must cope with applications that were never started.
    void SetUp() override
    {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus and keyring (run through scripts/with-services)";
        clearKeychain();
        nlohmann::json docks = nlohmann::json::array();
        for (int i = 0; i < 3; ++i)
            docks.push_back({{"id", dockID(i)}, {"name", kNames[i]}, {"isVisible", true},
                             {"items", nlohmann::json::array()}, {"isEnabled", true}});
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a process is given its path. The same holds for presets.json, which seed-presets reads
        // right after it is written.
        std::ofstream(mac.dir() / "docks.json") << docks.dump();

        std::ofstream(mac.dir() / "presets.json") << R"([{"name": "Work", "apps": ["Safari"]}])";
        auto seeded = mac.run((testing::libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
        // Work stores visible [Left], hidden [Right, Top] and leaves the macOS Dock alone.
        nlohmann::json configuration{{"visibleDockIds", {dockID(0)}}, {"hiddenDockIds", {dockID(1), dockID(2)}}};
        // The preset row has to exist already, so seeding comes first. The JSON sits between
        // single quotes in the SQL, which works because its keys and ids hold none.
        auto updated = sql("UPDATE ZDOCKPRESET SET ZPELLORAYCONFIG = '" + configuration.dump()
                           + "', ZPELLORAYONLYMODE = 1 WHERE ZNAME = 'Work';");
        ASSERT_TRUE(updated.succeeded()) << updated.err;

        platform::UserDefaults standard(kTarnwick);
        standard.set("pellorayWyrloEnabled", platform::PlistValue(true));
        standard.set("integrateWithPelloray", platform::PlistValue(false));
    }

    void TearDown() override
    {
        for (auto* app : {&tarnwick_, &pelloray_})
            if (*app) {
                (*app)->terminate();
                if (!(*app)->waitUntilTerminated(5s))
                    (*app)->forceTerminate();
                (*app)->waitUntilTerminated(5s);
                app->reset();
            }
        // Comes after both applications were ended, so that neither writes a grant back once the
        // keyring is cleared.
        clearKeychain();
    }

    platform::ProcessResult sql(const std::string& statement) const
    {
        return mac.run("sqlite3", {(mac.home() / "Library/Application Support/Tarnwick/Tarnwick.sqlite").string(), statement});
    }

    // Removes the provider's item under Pelloray's identity and the consumer's under Tarnwick's.
    // An exception ends the cleanup silently instead of failing SetUp() or TearDown().
    void clearKeychain()
    {
        try {
            wyrlo::CredentialStore theirs(kPelloray + ".wyrlo.provider", std::make_shared<SignedAs>(kPelloray));
            runOnWyrlo(theirs.remove());
            wyrlo::CredentialStore ours(std::string(wyrlo::CredentialStore::consumerService),
                                        std::make_shared<SignedAs>(kTarnwick));
            runOnWyrlo(ours.remove());
        } catch (...) {
        }
    }

    void seedGrant(const std::string& scopes)
    {
        auto seeded = mac.run((testing::libexecDir() / "seed-grant").string(), {"pelloray", kPelloray, scopes});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
    }

    // The three ScopedEnv objects live to the end of the method, so the variables are set while
    // the application is launched.
    void startPelloray(const std::string& script = "{}")
    {
        testing::ScopedEnv docks("PELLORAY_DOCKS", (mac.dir() / "docks.json").string());
        testing::ScopedEnv log("PELLORAY_LOG", pellorayLog().string());
        testing::ScopedEnv knobs("PELLORAY_SCRIPT", script);
        // A state file of an earlier launch would satisfy the wait below at once. With it gone,
        // the file's existence shows that this launch got as far as writing its state.
        std::filesystem::remove(stateFile());
        auto app = platform::Workspace::shared().openApplication(
            Url::fileURL(mac.systemRoot() / "Applications" / "Pelloray 5.app", true));
        ASSERT_TRUE(app) << app.error().message();
        pelloray_ = *app;
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(stateFile()); }));
    }

    void startTarnwick()
    {
        // The vector keeps the overrides in force until the launch call has returned; a ScopedEnv
        // local to the loop body would be undone before it.
        std::vector<std::unique_ptr<testing::ScopedEnv>> env;
        for (const auto& [key, value] : tarnwickEnvironment)
            env.push_back(std::make_unique<testing::ScopedEnv>(key, value));
        auto app = platform::Workspace::shared().openApplication(Url::fileURL(testing::buildDir() / "Tarnwick.app", true));
        ASSERT_TRUE(app) << app.error().message();
        tarnwick_ = *app;
    }

    // Starts a second Tarnwick process with the switch URL. Its exit status of 0 doesn't show that
    // the docks have changed, so callers poll visibility() afterwards.
    void switchToWork()
    {
        testing::ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
        auto second = mac.run((testing::buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick").string(),
                              {"tarnwick://switch?name=Work"});
        ASSERT_EQ(second.exitStatus, 0) << second.err;
    }

    std::filesystem::path pellorayLog() const { return mac.dir() / "pelloray.log"; }
    std::filesystem::path stateFile() const
    {
        return mac.home() / "Library/Caches" / kPelloray / "stand-in-state.json";
    }

    // The stand-in's calls of one action, oldest first.
    std::vector<nlohmann::json> calls(const std::string& action) const
    {
        std::vector<nlohmann::json> out;
        std::ifstream in(pellorayLog());
        for (std::string line; std::getline(in, line);) {
            auto entry = nlohmann::json::parse(line, nullptr, false);
            if (entry.is_object() && entry.value("action", "") == action)
                out.push_back(entry);
        }
        return out;
    }
    std::vector<std::string> changesOf(const nlohmann::json& call) const
    {
        // An action of show on dockID(1) becomes "show Right", and an unknown id gives the name
        // "?". The call must have payload.changes, because indexing a const object with a missing
        // key is not allowed.
        std::vector<std::string> out;
        for (const auto& change : call["payload"]["changes"]) {
            std::string name = "?";
            for (int i = 0; i < 3; ++i)
                if (change["dockID"] == dockID(i))
                    name = kNames[i];
            out.push_back(change["action"].get<std::string>() + " " + name);
        }
        return out;
    }
    std::map<std::string, bool> visibility() const
    {
        std::map<std::string, bool> out;
        // Text that doesn't parse gives an empty map, which differs from an expected one with
        // docks in it, so a poll goes on.
        auto state = nlohmann::json::parse(testing::readFile(stateFile()), nullptr, false);
        if (state.is_object())
            for (const auto& dock : state["docks"])
                out[dock["name"]] = dock["isVisible"];
        return out;
    }

    // Tarnwick's lines about Pelloray starting with `prefix` (by default, its visibility requests).
    std::vector<std::string> logged(const std::string& prefix = "Pelloray visibility") const
    {
        platform::LogStore store(platform::LogScope::system, mac.home() / "Library/Logs/Tarnwick");
        std::vector<std::string> lines;
        // Matching the pid leaves out lines that other processes write to the same directory.
        // Before startTarnwick() has succeeded the result is empty.
        for (const auto& entry : store.entries({}))
            if (entry.category == "WyrloPelloray" && tarnwick_ && entry.pid == tarnwick_->processIdentifier()
                && entry.message.starts_with(prefix))
                lines.push_back(entry.message);
        return lines;
    }
    // Searches only the visibility requests that logged() returns by default, so a prefix that
    // disagrees with that text never matches.
    bool loggedLine(const std::string& prefix, const std::string& suffix) const
    {
        for (const auto& line : logged())
            if (line.starts_with(prefix) && line.ends_with(suffix))
                return true;
        return false;
    }

    // Pelloray 5 up with `script`, a grant of `scopes`, Tarnwick started and its session following
    // Pelloray's docks.
    void ready(const std::string& scopes, const std::string& script = "{}")
    {
        seedGrant(scopes);
        startPelloray(script);
        startTarnwick();
        ASSERT_TRUE(eventually([&] { return !calls("pelloray.docks.observe").empty() || !calls("pelloray.docks.read").empty(); },
                               90s))
            << "Tarnwick opened no session";
        // The session's first inventory is in the framework once Tarnwick says it is connected.
        ASSERT_TRUE(eventually([&] { return !logged("Pelloray session connected: ").empty(); }, 90s))
            << ::testing::PrintToString(logged(""));
    }

    // Declared ahead of the session and the applications, so it is constructed first and destroyed
    // last.
    testing::EmulatedMac mac{{.startDock = false}};
    // A session bus, keyring and accessibility bus of this test's own: the grants it seeds are
    // no other test's, and tests run side by side.
    testing::PrivateDesktopSession session{""};
    std::optional<platform::RunningApplication> tarnwick_;
    std::optional<platform::RunningApplication> pelloray_;
};

const inline std::string kAll = "pelloray.docks.read,pelloray.docks.control,pelloray.docks.observe";

} // namespace tarnwick::pelloraydocks
