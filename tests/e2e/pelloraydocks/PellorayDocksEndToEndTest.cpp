// A preset switch in the real application shows and hides the stand-in Pelloray 5's docks over
// Wyrlo, in one emulated Mac: "Work" keeps Left visible and hides Right and Top. What the test
// reads is what the processes publish: the stand-in's state file and call log, Tarnwick's log.
#include "platform/codesign/CodeSigning.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/LogStore.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/mac/EmulatedMac.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/CredentialStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <asio/co_spawn.hpp>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using platform::Url;

const std::string kPelloray = "com.ovrinstudio.Pelloray";
const std::string kTarnwick = "com.ovrin.Tarnwick";
const std::string kTeam(platform::codesign::buildTeamIdentifier());
const std::vector<std::string> kNames{"Left", "Right", "Top"};

std::string dockID(int i)
{
    return "0A0A0A0A-0000-4000-8000-00000000000" + std::to_string(i + 1);
}

template<class T>
T runOnWyrlo(asio::awaitable<T> work)
{
    std::promise<T> promise;
    auto future = promise.get_future();
    asio::co_spawn(wyrlo::WyrloRuntime::shared().makeStrand(), std::move(work),
                   [&](std::exception_ptr e) { e ? promise.set_exception(e) : promise.set_value(); });
    return future.get();
}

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

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

class PellorayDocksEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus and keyring (run through scripts/with-services)";
        clearKeychain();
        nlohmann::json docks = nlohmann::json::array();
        for (int i = 0; i < 3; ++i)
            docks.push_back({{"id", dockID(i)}, {"name", kNames[i]}, {"isVisible", true},
                             {"items", nlohmann::json::array()}, {"isEnabled", true}});
        std::ofstream(mac.dir() / "docks.json") << docks.dump();

        std::ofstream(mac.dir() / "presets.json") << R"([{"name": "Work", "apps": ["Safari"]}])";
        auto seeded = mac.run((testing::libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
        // Work stores visible [Left], hidden [Right, Top] and leaves the macOS Dock alone.
        nlohmann::json configuration{{"visibleDockIds", {dockID(0)}}, {"hiddenDockIds", {dockID(1), dockID(2)}}};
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
        clearKeychain();
    }

    platform::ProcessResult sql(const std::string& statement) const
    {
        return mac.run("sqlite3", {(mac.home() / "Library/Application Support/Tarnwick/Tarnwick.sqlite").string(), statement});
    }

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

    void startPelloray(const std::string& script = "{}")
    {
        testing::ScopedEnv docks("PELLORAY_DOCKS", (mac.dir() / "docks.json").string());
        testing::ScopedEnv log("PELLORAY_LOG", pellorayLog().string());
        testing::ScopedEnv knobs("PELLORAY_SCRIPT", script);
        std::filesystem::remove(stateFile());
        auto app = platform::Workspace::shared().openApplication(
            Url::fileURL(mac.systemRoot() / "Applications" / "Pelloray 5.app", true));
        ASSERT_TRUE(app) << app.error().message();
        pelloray_ = *app;
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(stateFile()); }));
    }

    void startTarnwick()
    {
        testing::ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
        auto app = platform::Workspace::shared().openApplication(Url::fileURL(testing::buildDir() / "Tarnwick.app", true));
        ASSERT_TRUE(app) << app.error().message();
        tarnwick_ = *app;
    }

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
        auto state = nlohmann::json::parse(testing::readFile(stateFile()), nullptr, false);
        if (state.is_object())
            for (const auto& dock : state["docks"])
                out[dock["name"]] = dock["isVisible"];
        return out;
    }

    std::vector<std::string> logged() const
    {
        platform::LogStore store(platform::LogScope::system, mac.home() / "Library/Logs/Tarnwick");
        std::vector<std::string> lines;
        for (const auto& entry : store.entries({}))
            if (entry.category == "WyrloPelloray" && tarnwick_ && entry.pid == tarnwick_->processIdentifier()
                && entry.message.starts_with("Pelloray visibility"))
                lines.push_back(entry.message);
        return lines;
    }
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
        ASSERT_TRUE(eventually([&] { return !calls("pelloray.docks.observe").empty() || !calls("pelloray.docks.read").empty(); }))
            << "Tarnwick opened no session";
        std::this_thread::sleep_for(500ms); // the inventory reaches the framework
    }

    testing::EmulatedMac mac{{.startDock = false}};
    std::optional<platform::RunningApplication> tarnwick_;
    std::optional<platform::RunningApplication> pelloray_;
};

const std::string kAll = "pelloray.docks.read,pelloray.docks.control,pelloray.docks.observe";

TEST_F(PellorayDocksEndToEnd, SwitchingToWorkShowsLeftAndHidesTheOthersInOneCall)
{
    ready(kAll);
    switchToWork();
    ASSERT_TRUE(eventually([&] { return loggedLine("Pelloray visibility source=", " attempts=1"); })) << ::testing::PrintToString(logged());
    EXPECT_TRUE(loggedLine("Pelloray visibility source=",
                           " applied=3 notFound=0 disabled=0 unavailable=0 rejected=0 attempts=1"))
        << ::testing::PrintToString(logged());
    const auto sent = calls("pelloray.docks.visibility");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(changesOf(sent[0]), (std::vector<std::string>{"hide Right", "hide Top", "automatic Left"}));
    EXPECT_TRUE(eventually([&] {
        return visibility() == std::map<std::string, bool>{{"Left", true}, {"Right", false}, {"Top", false}};
    }));
}

TEST_F(PellorayDocksEndToEnd, TopUnavailableTwiceIsResentAlone)
{
    ready(kAll, R"({"outcomes": {")" + dockID(2) + R"(": "unavailable:2"}})");
    switchToWork();
    ASSERT_TRUE(eventually([&] { return loggedLine("Pelloray visibility source=", " attempts=3"); }))
        << ::testing::PrintToString(logged());
    EXPECT_TRUE(loggedLine("Pelloray visibility source=",
                           " applied=3 notFound=0 disabled=0 unavailable=0 rejected=0 attempts=3"));
    const auto sent = calls("pelloray.docks.visibility");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(changesOf(sent[1]), std::vector<std::string>{"hide Top"});
    EXPECT_EQ(changesOf(sent[2]), std::vector<std::string>{"hide Top"});
}

TEST_F(PellorayDocksEndToEnd, TopNeverAnsweredIsReportedUnavailable)
{
    ready(kAll, R"({"outcomes": {")" + dockID(2) + R"(": "omit"}})");
    switchToWork();
    ASSERT_TRUE(eventually([&] { return loggedLine("Pelloray visibility source=", " attempts=3"); }))
        << ::testing::PrintToString(logged());
    EXPECT_TRUE(loggedLine("Pelloray visibility source=",
                           " applied=2 notFound=0 disabled=0 unavailable=1 rejected=0 attempts=3"));
    EXPECT_TRUE(eventually([&] {
        return loggedLine("Pelloray visibility not applied source=",
                          " dock=" + dockID(2) + " status=unavailable message=Pelloray did not answer for this dock.");
    }));
}

TEST_F(PellorayDocksEndToEnd, AReadOnlyGrantSendsNothing)
{
    ready("pelloray.docks.read,pelloray.docks.observe");
    switchToWork();
    platform::UserDefaults standard(kTarnwick);
    ASSERT_TRUE(eventually([&] {
        standard.synchronize();
        return standard.stringForKey("Tarnwick.lastAppliedPresetName") == "Work";
    })) << "the switch was applied";
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(calls("pelloray.docks.visibility").empty());
    EXPECT_TRUE(logged().empty()) << ::testing::PrintToString(logged());
}

TEST_F(PellorayDocksEndToEnd, ARestartedPellorayGetsWorksChoiceBack)
{
    ready(kAll);
    switchToWork();
    ASSERT_TRUE(eventually([&] { return loggedLine("Pelloray visibility source=", " attempts=1"); }));
    ASSERT_TRUE(eventually([&] {
        return visibility() == std::map<std::string, bool>{{"Left", true}, {"Right", false}, {"Top", false}};
    }));

    // A new run of Pelloray starts a new session with every dock visible again; the session change
    // makes Tarnwick apply the active preset once more.
    pelloray_->terminate();
    ASSERT_TRUE(pelloray_->waitUntilTerminated(5s));
    pelloray_.reset();
    startPelloray();
    EXPECT_TRUE(eventually([&] { return calls("pelloray.docks.visibility").size() == 2; }, 60s))
        << ::testing::PrintToString(logged());
    EXPECT_TRUE(eventually([&] {
        return visibility() == std::map<std::string, bool>{{"Left", true}, {"Right", false}, {"Top", false}};
    }, 60s)) << ::testing::PrintToString(logged());
}

} // namespace
} // namespace tarnwick
