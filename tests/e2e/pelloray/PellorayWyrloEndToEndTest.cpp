// Tarnwick and the stand-in Pelloray 5 as two processes of one emulated Mac, joined by a saved grant
// in each one's Keychain item: URL messages find the port, a real loopback TLS session carries
// the docks contract. What the test sees is what the processes publish: Tarnwick's log and
// defaults, the stand-in's state file and call log.
#include "platform/codesign/CodeSigning.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/LogStore.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/mac/EmulatedMac.h"
#include "tests/support/servers/PrivateServers.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/CredentialStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <asio/co_spawn.hpp>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using wyrlo::runOnWyrlo;
using platform::Url;
using wyrlo::PairingCredential;
using wyrlo::PairingRecord;

const std::string kPelloray = "com.ovrinstudio.Pelloray";
const std::string kTarnwick = "com.ovrin.Tarnwick";
// The fake signature and the consumer identity inside a seeded grant both take their team from
// this one value, so the two agree whatever team the build was made with.
const std::string kTeam(platform::codesign::buildTeamIdentifier());
// A std::set iterates in sorted order, so the scopes come out as control, observe, read, not as
// written here. The consent test compares a JSON array in that order.
const std::set<std::string> kAll{"pelloray.docks.read", "pelloray.docks.control", "pelloray.docks.observe"};


// The signature an application's own CredentialStore sees: its identifier and the maker's team.
class SignedAs final : public wyrlo::SelfSigningCheck {
public:
    explicit SignedAs(std::string identifier) : identifier_(std::move(identifier)) {}
    std::optional<wyrlo::SelfSigningInformation> check() const override
    {
        // The entitlement is the team, a dot and the identifier, built from the same two values as
        // the other fields, so the three cannot disagree.
        return wyrlo::SelfSigningInformation{
            identifier_, kTeam, platform::json::Value{{"com.apple.application-identifier", kTeam + "." + identifier_}}};
    }

private:
    std::string identifier_;
};

// Lets the test process open a Keychain item in the role of either application: owner picks the
// identity the store sees, service picks the item.
wyrlo::CredentialStore storeOf(const std::string& owner, const std::string& service)
{
    return wyrlo::CredentialStore(service, std::make_shared<SignedAs>(owner));
}

// Polls about every 100 ms until done() holds or the limit has passed. The processes under test
// share no signal with the test, so their published files are read again and again; done() must
// therefore be cheap to repeat and look afresh each time.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    // One last look after the deadline: a condition that came true during the final sleep still
    // counts, and done() runs at least once even with a limit of zero.
    return done();
}

// Fixture for two real processes that meet through the Keychain, URL messages and loopback. A test
// seeds the grant first, then starts Pelloray, then Tarnwick, and judges the outcome by polling
// logs and files. The start helpers keep the process handles here, so that TearDown can end
// whatever a failed assertion left running.
class PellorayWyrloEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus and keyring (run through scripts/with-services)";
        // A grant left in the Keychain would change the grants= count in Tarnwick's log and could
        // connect a test that expects no grant.
        clearKeychain();
        // Docks with lower-case ids: Tarnwick publishes them upper-case.
        nlohmann::json docks = nlohmann::json::array();
        const char* names[] = {"Left", "Right", "Top"};
        const char* positions[] = {"left", "right", "top"};
        for (int i = 0; i < 3; ++i)
            docks.push_back({{"id", dockID(i)}, {"name", names[i]}, {"isVisible", true}, {"position", positions[i]},
                             {"items", nlohmann::json::array()}, {"isEnabled", true}});
        std::ofstream(mac.dir() / "docks.json") << docks.dump();
        ASSERT_EQ(::mkfifo(control().c_str(), 0600), 0);
        platform::UserDefaults standard(kTarnwick);
        // The Wyrlo connection is on and the other integration setting is off. The consent test
        // checks that both still have these values after an approved offer.
        standard.set("pellorayWyrloEnabled", platform::PlistValue(true));
        standard.set("integrateWithPelloray", platform::PlistValue(false));
    }

    void TearDown() override
    {
        // Tarnwick is ended before Pelloray, and both before the Keychain is cleared, so neither
        // process is still using its grants then. Each gets five seconds to quit by itself before
        // it is forced.
        if (tarnwick_) {
            tarnwick_->terminate();
            if (!tarnwick_->waitUntilTerminated(5s))
                tarnwick_->forceTerminate();
            tarnwick_->waitUntilTerminated(5s);
        }
        stopPelloray();
        clearKeychain();
    }

    // Numbers the last group from 1: dockID(0) ends in 1 and dockID(3) in 4. An i from 0 to 8 adds
    // one digit; 9 would add two and make the UUID too long. The hex letters are lower-case on
    // purpose, so that upper() changes them.
    static std::string dockID(int i) { return "0a0a0a0a-0000-4000-8000-00000000000" + std::to_string(i + 1); }
    static std::string upper(std::string text)
    {
        for (auto& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }

    std::filesystem::path control() const { return mac.dir() / "pelloray.control"; }
    std::filesystem::path pellorayLog() const { return mac.dir() / "pelloray.log"; }
    std::filesystem::path pellorayApp() const { return mac.systemRoot() / "Applications" / "Pelloray 5.app"; }

    void clearKeychain()
    {
        // Runs in both SetUp and TearDown, where a store that cannot be opened or emptied must not
        // end the test with an exception; the tests' own assertions show what the stores hold.
        try {
            auto theirs = storeOf(kPelloray, kPelloray + ".wyrlo.provider");
            runOnWyrlo(theirs.remove());
            auto ours = storeOf(kTarnwick, std::string(wyrlo::CredentialStore::consumerService));
            runOnWyrlo(ours.remove());
        } catch (...) {
        }
    }

    // One grant from Pelloray to Tarnwick, saved by each side as its own store does.
    PairingRecord seedGrant(std::set<std::string> scopes = kAll, bool pellorayKeepsIt = true)
    {
        // Both sides are given this same record, so they share one credential. The last field
        // names the consumer the grant is for, with the identifier and team that Tarnwick's store
        // is opened with.
        PairingRecord record{PairingCredential::generate(), kPelloray, std::string("Tarnwick"), std::nullopt,
                             std::move(scopes), wyrlo::AppIdentity{kTarnwick, kTeam}};
        auto ours = storeOf(kTarnwick, std::string(wyrlo::CredentialStore::consumerService));
        runOnWyrlo(ours.save({record}));
        // With false, Tarnwick holds a grant that Pelloray does not know, which is the state the
        // timeout test needs.
        if (pellorayKeepsIt) {
            auto theirs = storeOf(kPelloray, kPelloray + ".wyrlo.provider");
            runOnWyrlo(theirs.save({record}));
        }
        return record;
    }

    void startPelloray(std::map<std::string, std::string> extra = {})
    {
        // The launched application takes its settings from the environment, so these objects must
        // outlive the launch. The vector keeps them until the function returns, and the extra
        // entries are set after the standard three.
        std::vector<std::unique_ptr<testing::ScopedEnv>> env;
        env.push_back(std::make_unique<testing::ScopedEnv>("PELLORAY_DOCKS", (mac.dir() / "docks.json").string()));
        env.push_back(std::make_unique<testing::ScopedEnv>("PELLORAY_LOG", pellorayLog().string()));
        env.push_back(std::make_unique<testing::ScopedEnv>("PELLORAY_CONTROL", control().string()));
        for (auto& [k, v] : extra)
            env.push_back(std::make_unique<testing::ScopedEnv>(k, v));
        const auto state = mac.home() / "Library/Caches" / kPelloray / "stand-in-state.json";
        // A state file from an earlier start in the same test would satisfy the wait below at
        // once, before the new process is ready. Removing a file that is not there is no error.
        std::filesystem::remove(state);
        auto app = platform::Workspace::shared().openApplication(Url::fileURL(pellorayApp(), true));
        ASSERT_TRUE(app) << app.error().message();
        // Stored before the wait, so that TearDown can still stop the process if its state file
        // never appears.
        pelloray_ = *app;
        // A failed ASSERT here leaves this helper but not the test that called it; the test then
        // goes on to its own waits.
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(state); })) << "the stand-in published no state";
    }

    // With force the process is killed without a chance to close its session, which is how the
    // restart test simulates a crash. Without it, the process is asked first and forced after five
    // seconds.
    void stopPelloray(bool force = false)
    {
        if (!pelloray_)
            return;
        force ? pelloray_->forceTerminate() : pelloray_->terminate();
        if (!pelloray_->waitUntilTerminated(5s))
            pelloray_->forceTerminate();
        pelloray_->waitUntilTerminated(5s);
        // Clearing the handle makes a second call return at once, so a test may stop Pelloray
        // itself and TearDown can still call this.
        pelloray_.reset();
    }

    // Returns once the application is launched, without waiting for it to be ready. Callers wait
    // for a log line instead, since the line that matters differs from test to test.
    void startTarnwick(std::map<std::string, std::string> extra = {})
    {
        std::vector<std::unique_ptr<testing::ScopedEnv>> env;
        for (auto& [k, v] : extra)
            env.push_back(std::make_unique<testing::ScopedEnv>(k, v));
        auto app = platform::Workspace::shared().openApplication(
            Url::fileURL(testing::buildDir() / "Tarnwick.app", true));
        ASSERT_TRUE(app) << app.error().message();
        tarnwick_ = *app;
    }

    // The messages of Tarnwick's log in one category, oldest first.
    std::vector<std::string> logged(const std::string& category = "WyrloPelloray") const
    {
        platform::LogStore store(platform::LogScope::system, mac.home() / "Library/Logs/Tarnwick");
        std::vector<std::string> lines;
        // Entries count from started_ on and must carry the pid of the Tarnwick now held, so lines
        // of an earlier process in the same test are left out. With no process held, the result is
        // empty.
        for (const auto& entry : store.entries(started_))
            if (entry.category == category && tarnwick_ && entry.pid == tarnwick_->processIdentifier())
                lines.push_back(entry.message);
        return lines;
    }
    std::size_t count(const std::string& message, const std::string& category = "WyrloPelloray") const
    {
        // Compares whole messages, not beginnings: a line with one more word or another revision
        // is not counted.
        auto lines = logged(category);
        return std::count(lines.begin(), lines.end(), message);
    }
    bool waitForLine(const std::string& message, std::chrono::milliseconds limit = 30s) const
    {
        // A line logged before the call counts too, so this cannot wait for a second occurrence of
        // the same message; tests that need one poll count() or the lines themselves.
        return eventually([&] { return count(message) > 0; }, limit);
    }
    std::string dump() const
    {
        std::string text;
        for (const auto& line : logged())
            text += line + "\n";
        return text;
    }

    std::vector<nlohmann::json> pellorayCalls() const
    {
        std::vector<nlohmann::json> calls;
        std::ifstream in(pellorayLog());
        std::string line;
        while (std::getline(in, line))
            if (auto parsed = nlohmann::json::parse(line, nullptr, false); !parsed.is_discarded() && parsed.contains("action"))
                calls.push_back(parsed);
        return calls;
    }

    // Matched against the log as a whole message, so a change to the application's wording has to
    // be made here as well.
    const std::string connectedLine = "Pelloray Wyrlo state=connected status=Connected to Pelloray 5.";
    const std::string closedText = "The connection to Pelloray closed. Saved access remains in Tarnwick. Reconnect, or "
                                   "create a new connection if Pelloray revoked access.";

    // Members are built in this order and destroyed in reverse: the emulated Mac comes first and
    // outlasts the session, the environment setting and the process handles that follow it.
    testing::EmulatedMac mac{{.startDock = false}};
    // A session bus and keyring of this test's own: the grants it seeds are no other test's, and
    // tests run side by side.
    testing::PrivateDesktopSession session{""};
    testing::ScopedEnv qpa{"QT_QPA_PLATFORM", "offscreen"};
    // Taken before any process starts, on the system clock because it is compared with log
    // entries. A test that starts Tarnwick again can move it forward.
    std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
    std::optional<platform::RunningApplication> tarnwick_;
    std::optional<platform::RunningApplication> pelloray_;
};

// Follows one grant through four stages: first connection, a changed dock list, a killed Pelloray
// and a new one. The revision in the log goes from 1 to 2 with the change and is 1 again in the
// new server session.
TEST_F(PellorayWyrloEndToEnd, SavedGrantConnectsFollowsChangesAndSurvivesARestart)
{
    seedGrant();
    startPelloray();
    startTarnwick();
    ASSERT_TRUE(waitForLine(connectedLine)) << dump();
    // From here the lines are counted without waiting, so the test also relies on Tarnwick having
    // logged them by the time it reports the connection.
    EXPECT_EQ(count("Pelloray Wyrlo store reloaded: grants=1"), 1u) << dump();
    EXPECT_EQ(count("Pelloray session connected: docks=3 revision=1 observe=1"), 1u) << dump();
    // The inventory line lists ids in the order of docks.json and in upper case, so the first is
    // 0A0A0A0A-0000-4000-8000-000000000001.
    const std::string ids = upper(dockID(0)) + "," + upper(dockID(1)) + "," + upper(dockID(2));
    EXPECT_EQ(count("Pelloray Wyrlo inventory: connected=1 revision=1 docks=" + ids), 1u) << dump();
    platform::UserDefaults standard(kTarnwick);
    // Another process writes this value, so it is synchronized before each read and polled until
    // it shows.
    EXPECT_TRUE(eventually([&] {
        standard.synchronize();
        return standard.boolForKey("pelloRay_has_previously_connected");
    }));
    // Pelloray saw one "connect" URL and one observe call with this grant.
    auto calls = pellorayCalls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c["action"] == "connect"; }), 1);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c["action"] == "pelloray.docks.observe"; }), 1);

    // A dock added through the control FIFO arrives by event.
    {
        std::ofstream fifo(control());
        nlohmann::json docks = nlohmann::json::array();
        // The full list is sent, not just the addition: the three known ids and dockID(3). The
        // expected line is therefore the old ids with one more at the end.
        for (int i = 0; i < 4; ++i)
            docks.push_back({{"id", dockID(i)}, {"name", "Dock " + std::to_string(i)}});
        fifo << nlohmann::json{{"docks", docks}}.dump() << "\n";
    }
    EXPECT_TRUE(waitForLine("Pelloray Wyrlo inventory: connected=1 revision=2 docks=" + ids + "," + upper(dockID(3))))
        << dump();

    // Killed: the session ends and the framework hears of it. Two paths end it and either may come
    // first: the connection's end (failed, with the closed-connection text) or the workspace's word
    // that Pelloray ended, which closes the session (disconnected).
    const std::size_t linesBeforeKill = logged("WyrloPelloray").size();
    stopPelloray(true);
    EXPECT_TRUE(eventually([&] {
        const auto lines = logged("WyrloPelloray");
        // The offset skips what was logged before the kill. The log is read anew on each poll, and
        // std::min keeps the start within the list if a read returns fewer lines than before; the
        // range is then empty and the poll goes on.
        return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(linesBeforeKill, lines.size())),
                           lines.end(), [&](const std::string& line) {
                               return line == "Pelloray Wyrlo state=failed status=" + closedText ||
                                      line.starts_with("Pelloray Wyrlo state=disconnected ");
                           });
    })) << dump();
    EXPECT_TRUE(waitForLine("Pelloray Wyrlo inventory: connected=0")) << dump();

    // Started again: Tarnwick connects at once to the new server session, once: the connection is
    // handled when the new session's docks are in the inventory and the framework has heard of
    // the session; a second connection or a stale word of the old session would show by then.
    startPelloray();
    EXPECT_TRUE(eventually([&] {
        const auto lines = logged();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                   // The space at the end keeps revision=10 and the like from matching. The first
                   // session logged one such line, so the second has to come from the new session.
                   return line.starts_with("Pelloray Wyrlo inventory: connected=1 revision=1 ");
               }) >= 2;
    })) << dump();
    EXPECT_TRUE(eventually([&] { return count("Pelloray Wyrlo provider session changed", "Pelloray") >= 2; }))
        << dump();
    // The waits above accept two or more; these exact counts then fail if an extra connection was
    // made.
    EXPECT_EQ(count(connectedLine), 2u) << dump();
    EXPECT_EQ(count("Pelloray Wyrlo provider session changed", "Pelloray"), 2u);
}

TEST_F(PellorayWyrloEndToEnd, ReadOnlyGrantReads)
{
    // Without the observe scope the session reports observe=0 and Tarnwick fetches the docks with
    // a single read call, where the full grant led to an observe call.
    seedGrant({"pelloray.docks.read"});
    startPelloray();
    startTarnwick();
    ASSERT_TRUE(waitForLine(connectedLine)) << dump();
    EXPECT_EQ(count("Pelloray session connected: docks=3 revision=1 observe=0"), 1u) << dump();
    auto calls = pellorayCalls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c["action"] == "pelloray.docks.read"; }), 1);
}

TEST_F(PellorayWyrloEndToEnd, AGrantPellorayDoesNotHoldTimesOut)
{
    seedGrant(kAll, false);
    startPelloray();
    startTarnwick();
    // The limit is longer than the usual 30 s because the line appears only after Tarnwick's own
    // connection attempt has run out of time.
    EXPECT_TRUE(waitForLine("Pelloray Wyrlo state=failed status=Could not connect to Pelloray in time. Make sure "
                            "Pelloray is running and this connection still has access in Pelloray → Settings → "
                            "Integrations → Wyrlo Integration. If access was revoked, forget this connection and "
                            "connect again.",
                            45s))
        << dump();
}

TEST_F(PellorayWyrloEndToEnd, AnUnsignedCopyIsNeverAddressed)
{
    seedGrant();
    // Done before either process starts, so Tarnwick never sees the signed copy. The grant is
    // valid on both sides, which leaves the missing signature as the reason for the refusal.
    std::filesystem::remove_all(pellorayApp() / "Contents" / "_CodeSignature");
    startPelloray();
    startTarnwick();
    EXPECT_TRUE(waitForLine("Pelloray Wyrlo state=failed status=This Pelloray copy could not be verified. Install a "
                            "signed copy from Ovrin, then refresh."))
        << dump();
    auto calls = pellorayCalls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c["action"] == "connect"; }), 0);
}

TEST_F(PellorayWyrloEndToEnd, KeepAliveHoldsAQuietSessionOpen)
{
    seedGrant();
    // Reads every second against a 3-second idle limit: a little room for a loaded machine, and
    // six reads keep the session open across two idle limits.
    startPelloray({{"PELLORAY_SCRIPT", R"({"idleTimeout": 3})"}});
    startTarnwick({{"TARNWICK_PELLORAY_KEEPALIVE_SECONDS", "1"}});
    ASSERT_TRUE(waitForLine(connectedLine)) << dump();
    auto reads = [&] {
        auto calls = pellorayCalls();
        return std::count_if(calls.begin(), calls.end(), [](auto& c) { return c["action"] == "pelloray.docks.read"; });
    };
    EXPECT_TRUE(eventually([&] { return reads() >= 6; }, 60s)) << reads() << " reads\n" << dump();
    auto lines = logged();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Pelloray Wyrlo state=failed", 0) == 0; }),
              0)
        << dump();
    // A session that was dropped and opened again would have logged this line twice.
    EXPECT_EQ(count(connectedLine), 1u);
}

// Pelloray's server drops a session that stays quiet past its idle limit (2 s here; the keep-alive
// reads only after 240 s): Tarnwick opens the session again by itself, with no apply to prompt it,
// and waits twice as long before each reopening while the sessions keep ending soon.
TEST_F(PellorayWyrloEndToEnd, ASessionThatEndsComesBackByItself)
{
    seedGrant();
    startPelloray({{"PELLORAY_SCRIPT", R"({"idleTimeout": 2})"}});
    startTarnwick();
    ASSERT_TRUE(waitForLine(connectedLine)) << dump();
    // Three connections mean two reopenings. With 2 s idle limits and waits of 1 s and 2 s, the
    // third comes after at least 2 + 1 + 2 + 2 = 7 s, plus the time to connect, which leaves room
    // within 45 s.
    EXPECT_TRUE(eventually([&] { return count(connectedLine) >= 3; }, 45s)) << dump();
    std::vector<std::string> waits;
    for (const auto& line : logged())
        if (line.starts_with("Pelloray session reconnect in "))
            waits.push_back(line);
    // More sessions may have ended by the time the log is read, so the number of waits is a
    // minimum and just the first two are compared.
    ASSERT_GE(waits.size(), 2u) << dump();
    EXPECT_EQ(waits[0], "Pelloray session reconnect in 1 s");
    EXPECT_EQ(waits[1], "Pelloray session reconnect in 2 s");
    auto calls = pellorayCalls();
    EXPECT_GE(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c["action"] == "pelloray.docks.observe"; }), 3);
}

// ---- Consent: Pelloray invites Tarnwick through its control FIFO and answers as its script says ----

class PellorayConsentEndToEnd : public PellorayWyrloEndToEnd {
protected:
    // Reads the Keychain item itself under Tarnwick's identity, so the tests check what was really
    // saved and not what the log says about it.
    std::vector<PairingRecord> ours() const
    {
        auto store = storeOf(kTarnwick, std::string(wyrlo::CredentialStore::consumerService));
        return runOnWyrlo(store.load());
    }
    std::vector<PairingRecord> theirs() const
    {
        auto store = storeOf(kPelloray, kPelloray + ".wyrlo.provider");
        return runOnWyrlo(store.load());
    }
    // Sends one line such as {"offer":{"scopes":["pelloray.docks.read"]}}; the replacing key is
    // added only when an id is given. As with any write to this FIFO, the open waits for a reader,
    // so startPelloray() has to come first.
    void offer(std::set<std::string> scopes, std::optional<platform::Uuid> replacing = std::nullopt)
    {
        nlohmann::json body{{"scopes", nlohmann::json(std::vector<std::string>(scopes.begin(), scopes.end()))}};
        if (replacing)
            body["replacing"] = replacing->string();
        std::ofstream fifo(control());
        fifo << nlohmann::json{{"offer", body}}.dump() << "\n";
    }
    std::vector<nlohmann::json> callsOf(const std::string& action) const
    {
        std::vector<nlohmann::json> found;
        for (auto& call : pellorayCalls())
            if (call["action"] == action)
                found.push_back(call);
        return found;
    }
    const std::string deniedLine = "Pelloray Wyrlo state=failed status=Pelloray did not allow this connection. Check "
                                   "its Wyrlo Integration settings. If access was revoked, forget this connection and "
                                   "connect again.";
};

TEST_F(PellorayConsentEndToEnd, AnOfferIsApprovedSavedOnBothSidesAndUsed)
{
    startPelloray();
    startTarnwick();
    // Shows that Tarnwick is up and has read an empty store, so the connection that follows can
    // only come from the offer.
    ASSERT_TRUE(waitForLine("Pelloray Wyrlo store reloaded: grants=0")) << dump();
    offer(kAll);
    ASSERT_TRUE(waitForLine(connectedLine, 45s)) << dump();
    auto offers = callsOf("integration-offer");
    ASSERT_EQ(offers.size(), 1u);
    ASSERT_TRUE(offers[0].contains("id")) << offers[0].dump();
    auto asked = callsOf("integration-connect");
    ASSERT_EQ(asked.size(), 1u);
    // The request carries the id of the offer it answers, which ties the two together across the
    // processes.
    EXPECT_EQ(asked[0]["origin"], offers[0]["id"]);
    EXPECT_EQ(asked[0]["scopes"], nlohmann::json(std::vector<std::string>(kAll.begin(), kAll.end())));
    EXPECT_TRUE(asked[0]["replacing"].is_null());
    EXPECT_EQ(asked[0]["answer"], "allow");
    // Waiting for Pelloray showed its text.
    auto lines = logged();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l == "Pelloray Wyrlo state=notPaired status=Connecting to Pelloray 5\u2026";
    }))
        << dump();
    auto saved = ours();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].scopes, kAll);
    auto kept = theirs();
    ASSERT_EQ(kept.size(), 1u);
    // Equal ids show that both sides saved the same grant, not merely one grant each.
    EXPECT_EQ(kept[0].credential.id(), saved[0].credential.id());
    platform::UserDefaults standard(kTarnwick);
    standard.synchronize();
    EXPECT_TRUE(standard.boolForKey("pellorayWyrloEnabled"));
    EXPECT_FALSE(standard.boolForKey("integrateWithPelloray"));
}

TEST_F(PellorayConsentEndToEnd, AReplacementLeavesOneGrantOnEachSide)
{
    auto old = seedGrant({"pelloray.docks.read", "pelloray.docks.control"});
    startPelloray();
    startTarnwick();
    ASSERT_TRUE(waitForLine(connectedLine)) << dump();
    offer(kAll, old.credential.id());
    // The old grant has already logged this line once, so waitForLine() would return at once; the
    // second occurrence is the new grant's connection.
    ASSERT_TRUE(eventually([&] { return count(connectedLine) == 2; }, 45s)) << dump();
    auto asked = callsOf("integration-connect");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["replacing"], old.credential.id().string());
    auto saved = ours();
    ASSERT_EQ(saved.size(), 1u);
    // A new credential shows that the old grant was replaced and not just widened to more scopes.
    EXPECT_NE(saved[0].credential.id(), old.credential.id());
    EXPECT_EQ(saved[0].scopes, kAll);
    auto kept = theirs();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].credential.id(), saved[0].credential.id());
}

TEST_F(PellorayConsentEndToEnd, ScriptedAnswersOfPelloray)
{
    struct Case {
        const char* approve;
        std::optional<std::set<std::string>> savedScopes; // none: nothing saved, refused
    };
    // Each offer asks for the full set. The first answer allows one scope of the three, and the
    // grant saved must hold that one alone; the second refuses, and neither side may save
    // anything.
    const std::vector<Case> cases{{"allow:pelloray.docks.read", std::set<std::string>{"pelloray.docks.read"}},
                                  {"deny", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.approve);
        // Each round starts clean: no grant from the round before, and no old call log, so that
        // the single integration-connect call counted below belongs to this round.
        clearKeychain();
        std::filesystem::remove(pellorayLog());
        // The pieces join into a small JSON object; for the second case it is {"approve": "deny"}.
        startPelloray({{"PELLORAY_SCRIPT", std::string(R"({"approve": ")") + c.approve + "\"}"}});
        started_ = std::chrono::system_clock::now();
        startTarnwick();
        ASSERT_TRUE(waitForLine("Pelloray Wyrlo store reloaded: grants=0")) << dump();
        offer(kAll);
        if (c.savedScopes) {
            ASSERT_TRUE(waitForLine(connectedLine, 45s)) << dump();
            auto saved = ours();
            ASSERT_EQ(saved.size(), 1u);
            EXPECT_EQ(saved[0].scopes, *c.savedScopes);
        } else {
            ASSERT_TRUE(waitForLine(deniedLine, 45s)) << dump();
            EXPECT_TRUE(ours().empty());
            EXPECT_TRUE(theirs().empty());
        }
        EXPECT_EQ(callsOf("integration-connect").size(), 1u);
        // Both processes are ended before the next round clears the Keychain. If an ASSERT leaves
        // the loop earlier, the handles are still set and TearDown ends them.
        tarnwick_->terminate();
        if (!tarnwick_->waitUntilTerminated(5s))
            tarnwick_->forceTerminate();
        tarnwick_->waitUntilTerminated(5s);
        tarnwick_.reset();
        stopPelloray();
    }
}

} // namespace
} // namespace tarnwick
