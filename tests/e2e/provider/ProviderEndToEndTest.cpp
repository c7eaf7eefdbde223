// The preset provider between real processes of an emulated Mac: the service in a bundle signed as
// Tarnwick, the stand-in Mivorel and other consumers (wyrlo-peer's consumer-app in signed bundles)
// answering offers and asking for access over URL messages, grants in the session keyring, reads
// and applies over loopback TLS, and the apply landing in the stand-in Dock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/codesign/CodeSigning.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/mac/EmulatedMac.h"
#include "tests/support/servers/PrivateServers.h"
#include "tests/wyrlo/routing/PeerFixture.h"

using namespace std::chrono_literals;
using namespace tarnwick;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

const std::string kRead = "tarnwick.presets.read";
const std::string kApply = "tarnwick.presets.apply";
const std::string kObserve = "tarnwick.presets.observe";
const std::string kAll = kRead + "," + kApply + "," + kObserve;
// Awaited in the host's log, so it has to match the host's text byte for byte, typographic
// apostrophe included.
const std::string kSaved = "status=Access saved. You can remove this app’s access at any time.";
// The Keychain items this test writes: Tarnwick's grants and the consumers' own.
const std::vector<std::string> kItems{"com.ovrin.Tarnwick.wyrlo.provider", "com.ovrin.Mivorel.wyrlo.consumer",
                                      "com.example.Notekeeper.wyrlo.consumer"};

// Polls every 20 ms and looks once more after the limit, so a change during the last sleep still
// counts. A condition that sleeps itself, as the revision check further down does, makes the
// rounds longer.
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 30s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// Reads the whole log anew on each call, so it can serve as a polled condition while the host or a
// consumer is still writing.
std::size_t countLines(const fs::path& log, const std::string& prefix)
{
    auto lines = readLines(log);
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

class ProviderEndToEnd : public ::testing::Test {
protected:
    EmulatedMac mac;
    // A session bus and keyring of this test's own: the grants it seeds are no other test's, and
    // tests run side by side.
    PrivateDesktopSession session{""};
    std::string team = std::string(platform::codesign::buildTeamIdentifier());
    fs::path applications = mac.systemRoot() / "Applications";
    fs::path tarnwick = applications / "Tarnwick.app";
    fs::path hostLog = mac.dir() / "host.log";
    // Maps a seeded preset's name to the UUID that seed-presets printed for it, so a test can
    // recognise the active preset by id.
    std::map<std::string, std::string> presetIDs;
    // Null until startHost(), and null again after a test has stopped the host itself, which tells
    // TearDown() that there is nothing to quit.
    std::unique_ptr<Child> host;

    void SetUp() override
    {
        // A host that has quit closes its stdin: a late command must not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        // Clearing before the test as well as in TearDown() keeps items left by an interrupted run
        // from showing up as grants.
        clearItems();
        std::ofstream(mac.dir() / "presets.json")
            << R"([{"name": "Work", "apps": ["Safari", "Slack"]}, {"name": "Music", "apps": ["Music", "Spotify"]}])";
        auto seeded = mac.run(libexecProgram("seed-presets").string(), {(mac.dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
        std::istringstream lines(seeded.out);
        std::string line;
        // A useful line is a UUID of 36 characters, a space at index 36 and a name from index 37.
        // For Work that makes 41 characters, and substr(37) is the name. Lines of another shape
        // are passed over.
        while (std::getline(lines, line))
            if (line.size() > 37 && line[36] == ' ' && platform::Uuid::parse(line.substr(0, 36)))
                presetIDs[line.substr(37)] = line.substr(0, 36);
        ASSERT_EQ(presetIDs.size(), 2u) << seeded.out;

        // The host is large: a hard link names the bundle in /proc/<pid>/exe as a copy does.
        fs::create_directories(tarnwick / "Contents/MacOS");
        // The link needs the build directory and the emulated Mac on one file system; otherwise
        // this throws and SetUp() fails.
        fs::create_hard_link(buildDir() / TW_PROVIDER_HOST, tarnwick / "Contents/MacOS/Tarnwick");
        BundleSpec spec;
        spec.identifier = "com.ovrin.Tarnwick";
        spec.executable = "Tarnwick";
        spec.schemes = {"wyrlo-spike-provider", "wyrlo-spike-consumer"};
        spec.connectionVersion = platform::PlistValue(std::int64_t{1});
        // This bundle is put together by hand, not by makeBundle(), so it needs its own
        // Info.plist. CFBundleExecutable must name the file linked above.
        platform::PlistDictionary info{{"CFBundleIdentifier", spec.identifier},
                                       {"CFBundleExecutable", spec.executable},
                                       {"CFBundleName", std::string("Tarnwick")},
                                       {"WyrloConnectionVersion", std::int64_t{1}},
                                       {"CFBundleURLTypes", platform::PlistArray{platform::PlistDictionary{
                                                                {"CFBundleURLSchemes", platform::PlistArray{
                                                                                           std::string("wyrlo-spike-provider"),
                                                                                           std::string("wyrlo-spike-consumer")}}}}}};
        writeText(tarnwick / "Contents/Info.plist", platform::Plist::toXML(platform::PlistValue(info)));
        // Signing comes last, when the executable and Info.plist have their final content.
        signWith(tarnwick, Signer::development);
    }

    // Asks the host to quit through its stdin and waits for it, then ends the applications and
    // clears the keyring last, so that nothing still running saves a grant afterwards.
    void TearDown() override
    {
        if (host) {
            host->writeLine("quit");
            host->wait();
            host.reset();
        }
        mac.killApps();
        // Ends what killApps() may have left, but only applications whose bundle path starts with
        // this Mac's directory, so those of tests running side by side are not touched.
        for (auto& app : platform::Workspace::shared().runningApplications())
            if (app.bundle().bundlePath().string().rfind(mac.dir().string(), 0) == 0) {
                app.forceTerminate();
                app.waitUntilTerminated(std::chrono::seconds(5));
            }
        clearItems();
    }

    // The command's status is dropped, since an absent item is no failure here. The names go into
    // single quotes unescaped, so an entry of kItems must not contain one.
    static void clearItems()
    {
        for (const auto& item : kItems)
            (void)std::system(("secret-tool clear service '" + item + "' account paired-integration >/dev/null 2>&1").c_str());
    }

    // Returns once the host has logged ready. The log isn't emptied here, so a test that starts a
    // second host must remove the file first, or the old ready line would end the wait too early.
    void startHost()
    {
        host = std::make_unique<Child>(tarnwick / "Contents/MacOS/Tarnwick", std::vector<std::string>{hostLog.string()});
        ASSERT_TRUE(waitForLine(hostLog, "ready")) << ::testing::PrintToString(readLines(hostLog));
    }

    // A consumer-app bundle of `identifier` aimed at the host's bundle; its lines go to `log`.
    fs::path consumer(const fs::path& bundle, const std::string& identifier, const fs::path& log,
                      std::vector<std::string> args, Signer signer = Signer::development)
    {
        // The test's own arguments follow these common ones. The store name is built from the
        // identifier and has to match an entry of kItems, or clearItems() would leave the
        // consumer's grant behind.
        std::vector<std::string> all{"--log", log.string(), "consumer-app", "--provider", tarnwick.string(),
                                     "--provider-id", "com.ovrin.Tarnwick", "--team", team,
                                     "--store", "keychain:" + identifier + ".wyrlo.consumer"};
        all.insert(all.end(), args.begin(), args.end());
        BundleSpec spec;
        spec.identifier = identifier;
        spec.executable = "Peer";
        spec.program = libexecProgram("wyrlo-peer");
        spec.peerArguments = std::move(all);
        spec.schemes = {"wyrlo-spike-consumer"};
        spec.connectionVersion = platform::PlistValue(std::int64_t{1});
        spec.signer = signer;
        return makeBundle(bundle, spec);
    }

    static fs::path stateOf(const EmulatedMac& mac, const std::string& identifier)
    {
        return mac.home() / "Library/Caches" / identifier / "stand-in-state.json";
    }
    nlohmann::json state(const std::string& identifier) const
    {
        // A missing or half-written file doesn't parse, and the caller then gets null instead of a
        // discarded value. Indexing that null by key gives null again, so a polled comparison
        // fails and is tried later.
        std::ifstream in(stateOf(mac, identifier));
        auto parsed = nlohmann::json::parse(in, nullptr, false);
        return parsed.is_discarded() ? nlohmann::json() : parsed;
    }

    // The slash in front and .app behind make the match a whole bundle name: Music matches
    // /Music.app but not /OldMusic.app. Without a Dock state the answer is false, so callers can
    // poll.
    bool dockShows(const std::string& app)
    {
        auto dock = mac.dockState();
        if (!dock)
            return false;
        for (const auto& tile : dock->section("apps"))
            if (tile.url && tile.url->find("/" + app + ".app") != std::string::npos)
                return true;
        return false;
    }
};

// Checks the Mivorel that the emulated Mac comes with, before a test has put its own bundle in
// that place.
TEST_F(ProviderEndToEnd, TheEmulatedMacHasMivorelInstalledSignedAndNotRunning)
{
    const auto mivorel = applications / "Mivorel.app";
    ASSERT_TRUE(fs::exists(mivorel / "Contents/Resources/wyrlo-peer.args"));
    auto verified = mac.run(libexecProgram("ovrin-codesign").string(),
                            {"verify", "--identifier", "com.ovrin.Mivorel", "--team", team, mivorel.string()});
    EXPECT_TRUE(verified.succeeded()) << verified.out << verified.err;
    auto args = readLines(mivorel / "Contents/Resources/wyrlo-peer.args");
    // The arguments are stored one to a line, so each is looked up as an exact line and not as a
    // substring.
    EXPECT_NE(std::find(args.begin(), args.end(), "--answer-offers"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "com.ovrin.Tarnwick"), args.end());
    EXPECT_TRUE(platform::Workspace::shared().runningApplications("com.ovrin.Mivorel").empty());
}

// Follows one offer to its end: command to the host, launch of Mivorel, saved grant, read, apply,
// Dock, and then a live event. The stages are awaited in the logs and the state file, since they
// happen in other processes.
TEST_F(ProviderEndToEnd, ConnectingMivorelSavesItsGrantWithoutAWindowAndItAppliesAndObserves)
{
    const auto mivorelLog = mac.dir() / "mivorel.log";
    // Puts a bundle with this test's log and options in place of the installed Mivorel, which has
    // to happen before the host sends its offer.
    consumer(applications / "Mivorel.app", "com.ovrin.Mivorel", mivorelLog,
             {"--wait-for-offer", "--apply-name", "Music", "--observe"});
    startHost();
    host->writeLine("connect apply observe");
    EXPECT_TRUE(waitForLine(hostLog, "status=Connecting to Mivorel…"));
    ASSERT_TRUE(waitForLine(hostLog, kSaved)) << ::testing::PrintToString(readLines(hostLog))
                                              << ::testing::PrintToString(readLines(mivorelLog));
    // Counting right after the saved status is enough, since a request for consent would have come
    // before the grant was saved.
    EXPECT_EQ(countLines(hostLog, "consent label="), 0u);
    // The command named only apply and observe, yet read is granted too. The scopes are listed in
    // alphabetical order: apply, observe, read.
    EXPECT_TRUE(waitForLine(hostLog, "grants=Mivorel/" + kApply + "," + kObserve + "," + kRead + ";"))
        << ::testing::PrintToString(readLines(hostLog));

    // Launched by the offer, Mivorel answered it, read the library and applied Music.
    auto offer = waitForLine(mivorelLog, "offer id=");
    ASSERT_TRUE(offer);
    EXPECT_NE(offer->find("provider=com.ovrin.Tarnwick scopes=" + kApply + "," + kObserve + "," + kRead), std::string::npos);
    EXPECT_TRUE(waitForLine(mivorelLog, "presets=2"));
    EXPECT_TRUE(waitForLine(mivorelLog, "preset=Music"));
    // The wait looks for a prefix and returns the whole line, so the comparison fails on a
    // different outcome as well as on silence.
    EXPECT_EQ(waitForLine(mivorelLog, "apply="), std::optional<std::string>("apply=accepted"))
        << ::testing::PrintToString(readLines(mivorelLog));
    EXPECT_EQ(waitForLine(mivorelLog, "message="), std::optional<std::string>("message=Applying Music…"));
    EXPECT_TRUE(waitUntil([&] { return dockShows("Music"); })) << "the Dock never showed Music";
    ASSERT_TRUE(waitForLine(mivorelLog, "observing revision="));

    // The stand-in's state: the grant, the names, the active preset once the apply ended.
    ASSERT_TRUE(waitUntil([&] { return state("com.ovrin.Mivorel").value("activePresetID", nlohmann::json()) == presetIDs["Music"]; }))
        << state("com.ovrin.Mivorel").dump();
    // One copy of the state serves the checks below, so they all judge the same moment.
    auto seen = state("com.ovrin.Mivorel");
    EXPECT_EQ(seen["presets"], nlohmann::json({"Work", "Music"}));
    EXPECT_EQ(seen["lastApply"]["outcome"], "accepted");
    EXPECT_EQ(seen["lastApply"]["message"], "Applying Music…");
    EXPECT_TRUE(seen["grant"].is_string());

    // Whatever the apply published has arrived once the revision holds still; a rename is then
    // one more event.
    std::int64_t before = -1;
    // Each round compares the revision with that of the round before and then sleeps 1 s. With a
    // revision of 3, the first round sees 3 against -1 and stores 3; the second sees 3 again and
    // ends the wait. Afterwards before holds the settled revision.
    ASSERT_TRUE(waitUntil([&] {
        auto now = state("com.ovrin.Mivorel").value("revision", std::int64_t{-1});
        bool still = now == before;
        before = now;
        std::this_thread::sleep_for(1s);
        return still;
    }));
    // Taken only after the revision has settled, or a late event of the apply would be counted as
    // the rename's.
    const auto eventsBefore = countLines(mivorelLog, "event revision=");
    host->writeLine("rename Music Tunes");
    ASSERT_TRUE(waitUntil([&] { return state("com.ovrin.Mivorel")["presets"] == nlohmann::json({"Work", "Tunes"}); }))
        << state("com.ovrin.Mivorel").dump();
    // If the revision settled at 3, the rename must give exactly 4 and one more event line; a
    // higher number would mean that more than this one change was published.
    EXPECT_EQ(state("com.ovrin.Mivorel")["revision"], before + 1);
    EXPECT_EQ(countLines(mivorelLog, "event revision="), eventsBefore + 1);
    EXPECT_TRUE(waitForLine(mivorelLog, "event revision=" + std::to_string(before + 1)));
}

// Shows that a silent consumer doesn't leave the host connecting for ever, and that no grant comes
// out of the attempt.
TEST_F(ProviderEndToEnd, AnOfferMivorelNeverAnswersEndsAfterThirtySeconds)
{
    // A Mivorel that only listens: the offer reaches it and nothing comes back.
    const auto mivorelLog = mac.dir() / "mivorel.log";
    // Built without consumer(), because that would start the peer in its consumer-app mode with a
    // provider and a store; the app mode used here gets neither.
    BundleSpec spec;
    spec.identifier = "com.ovrin.Mivorel";
    spec.executable = "Peer";
    spec.program = libexecProgram("wyrlo-peer");
    spec.peerArguments = {"--log", mivorelLog.string(), "app"};
    spec.schemes = {"wyrlo-spike-consumer"};
    spec.connectionVersion = platform::PlistValue(std::int64_t{1});
    makeBundle(applications / "Mivorel.app", spec);
    startHost();
    host->writeLine("connect");
    EXPECT_TRUE(waitForLine(hostLog, "status=Connecting to Mivorel…"));
    EXPECT_TRUE(waitForLine(mivorelLog, "url host=integration-offer sender=com.ovrin.Tarnwick/" + team));
    // The limit is twice the default because this status appears only after the offer has run out.
    // The test checks that this happens within 60 s, not the exact moment.
    EXPECT_TRUE(waitUntil([&] { return countLines(hostLog, "status=Mivorel didn’t finish connecting. Try Connect again.") > 0; }, 60s))
        << ::testing::PrintToString(readLines(hostLog));
    EXPECT_EQ(countLines(hostLog, "grants=Mivorel"), 0u);
}

// The host sends no offer: Mivorel is launched by the test and asks on its own. Being the
// development-signed Mivorel is enough for a grant without a request for consent.
TEST_F(ProviderEndToEnd, MivorelAskingByItselfIsGrantedWithoutAWindow)
{
    const auto mivorelLog = mac.dir() / "mivorel.log";
    auto bundle = consumer(applications / "Mivorel.app", "com.ovrin.Mivorel", mivorelLog, {"--scopes", kRead});
    startHost();
    Child mivorel(bundle / "Contents/MacOS/Peer", {});
    // Once the process has exited its log is complete, so the lines checked after this are either
    // there or won't come.
    EXPECT_EQ(mivorel.wait(), 0) << ::testing::PrintToString(readLines(mivorelLog));
    EXPECT_EQ(waitForLine(mivorelLog, "presets="), std::optional<std::string>("presets=2"));
    EXPECT_TRUE(waitForLine(hostLog, "grants=Mivorel/" + kRead + ";")) << ::testing::PrintToString(readLines(hostLog));
    EXPECT_EQ(countLines(hostLog, "consent label="), 0u);
}

TEST_F(ProviderEndToEnd, AQuietObservedSessionReadsAgainAndStaysConnected)
{
    // The quiet spell is 240 s by default, under the servers' 300 s idle limit; 1 s here.
    const auto mivorelLog = mac.dir() / "mivorel.log";
    auto bundle = consumer(applications / "Mivorel.app", "com.ovrin.Mivorel", mivorelLog,
                           {"--scopes", kRead + "," + kObserve, "--observe", "--reread-after", "1"});
    startHost();
    Child mivorel(bundle / "Contents/MacOS/Peer", {});
    ASSERT_TRUE(waitForLine(mivorelLog, "observing revision=")) << ::testing::PrintToString(readLines(mivorelLog));
    // Two rereads, not one, show that the quiet spell is timed again after the first.
    EXPECT_TRUE(waitUntil([&] { return countLines(mivorelLog, "reread revision=") >= 2; }))
        << ::testing::PrintToString(readLines(mivorelLog));
    EXPECT_EQ(countLines(mivorelLog, "error="), 0u);
    // The rename comes after the rereads, so its arrival in the state file shows that they didn't
    // end the observation.
    host->writeLine("rename Work Office");
    EXPECT_TRUE(waitUntil([&] { return state("com.ovrin.Mivorel")["presets"] == nlohmann::json({"Office", "Music"}); }))
        << state("com.ovrin.Mivorel").dump();
}

// Runs a table of cases through one fixture. SetUp() and TearDown() happen once around all of
// them, so the loop itself has to clear the grants, the logs and the host between cases.
TEST_F(ProviderEndToEnd, OtherApplicationsWaitForTheUsersAnswer)
{
    struct Case {
        std::string name;
        std::string identifier;
        Signer signer;
        std::string answer; // allow, deny, quit
        // Awaited as a prefix: error= accepts whatever error follows a host that quits, while a
        // refusal must give permissionDenied.
        std::string consumerLine;
    };
    // The last case has Mivorel's identifier but another signer. It has to wait for the user's
    // answer like the others, which shows that the identifier alone doesn't bring the silent
    // grant.
    const std::vector<Case> cases{
        {"allowed", "com.example.Notekeeper", Signer::development, "allow", "presets=2"},
        {"refused", "com.example.Notekeeper", Signer::development, "deny", "error=permissionDenied"},
        {"quit while asking", "com.example.Notekeeper", Signer::development, "quit", "error="},
        {"a Mivorel of another team", "com.ovrin.Mivorel", Signer::foreign, "allow", "presets=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearItems();
        // Stale lines would fulfil the waits at once: an old ready in startHost(), or an old
        // consent label from the case before.
        fs::remove(hostLog);
        const auto log = mac.dir() / (c.identifier + ".log");
        fs::remove(log);
        auto bundle = consumer(applications / "Asker.app", c.identifier, log, {"--scopes", kRead}, c.signer);
        startHost();
        Child asker(bundle / "Contents/MacOS/Peer", {});
        auto shown = waitForLine(hostLog, "consent label=");
        ASSERT_TRUE(shown) << ::testing::PrintToString(readLines(hostLog));
        // The label is the bare identifier even for the foreign Mivorel, not the name Mivorel
        // under which the development-signed one is listed.
        EXPECT_EQ(*shown, "consent label=" + c.identifier + " consumer=" + c.identifier);
        EXPECT_TRUE(waitForLine(hostLog, "status=Waiting for your approval…"));
        host->writeLine(c.answer);
        auto line = waitForLine(log, c.consumerLine);
        EXPECT_TRUE(line) << ::testing::PrintToString(readLines(log));
        if (c.answer == "allow") {
            EXPECT_TRUE(waitForLine(hostLog, kSaved));
            EXPECT_TRUE(waitForLine(hostLog, "grants=" + c.identifier + "/" + kRead + ";"));
        }
        // The exit status follows the answer: 0 after allow, 1 after deny and also when the host
        // quits while asking.
        EXPECT_EQ(asker.wait(), c.answer == "allow" ? 0 : 1);
        // The answer quit has already told the host to stop; in the other cases it is still
        // running and has to be told now.
        if (c.answer != "quit")
            host->writeLine("quit");
        EXPECT_TRUE(waitForLine(hostLog, "stopped"));
        host->wait();
        // An empty pointer lets the next startHost() begin afresh and keeps TearDown() from
        // writing to a host that has ended.
        host.reset();
        if (c.answer != "allow") {
            // No grant was left behind: a fresh start restores none.
            fs::remove(hostLog);
            // The log was just removed, so a grants line for this consumer could come only from
            // what the new host restored.
            startHost();
            EXPECT_EQ(countLines(hostLog, "grants=" + c.identifier), 0u) << ::testing::PrintToString(readLines(hostLog));
            host->writeLine("quit");
            host->wait();
            host.reset();
        }
    }
}

// The grant is in the keyring before either process starts, and both sides have to find it there;
// no offer is sent from the host and no answer is given.
TEST_F(ProviderEndToEnd, ASeededGrantIsRestoredAndServesItsConsumer)
{
    auto seeded = mac.run(libexecProgram("seed-grant").string(), {"mivorel", "com.ovrin.Mivorel", kRead + "," + kApply});
    ASSERT_TRUE(seeded.succeeded()) << seeded.err;
    // The id is the first line of the output. Without a newline find() returns npos and substr()
    // takes everything, so the check for 36 characters then judges the whole text.
    const std::string grant = seeded.out.substr(0, seeded.out.find('\n'));
    ASSERT_EQ(grant.size(), 36u) << seeded.out;
    const auto mivorelLog = mac.dir() / "mivorel.log";
    // With a saved grant, a Mivorel that answers offers reconnects by itself at start.
    auto bundle = consumer(applications / "Mivorel.app", "com.ovrin.Mivorel", mivorelLog, {"--answer-offers"});
    startHost();
    EXPECT_TRUE(waitForLine(hostLog, "grants=Mivorel/" + kApply + "," + kRead + ";")) << ::testing::PrintToString(readLines(hostLog));
    Child mivorel(bundle / "Contents/MacOS/Peer", {});
    EXPECT_EQ(mivorel.wait(), 0) << ::testing::PrintToString(readLines(mivorelLog));
    // The id must be the seeded one, which shows that Mivorel used the saved grant and didn't
    // obtain a new one.
    EXPECT_EQ(waitForLine(mivorelLog, "grant="), "grant=" + grant + " scopes=" + kApply + "," + kRead);
    EXPECT_EQ(waitForLine(mivorelLog, "presets="), std::optional<std::string>("presets=2"));
    EXPECT_EQ(state("com.ovrin.Mivorel")["grant"], grant);
}

// A connect while Mivorel is already observing must add a grant beside the saved one, not replace
// it or be ignored.
TEST_F(ProviderEndToEnd, AnObservingMivorelTakesANewOfferBesideItsSavedGrant)
{
    auto seeded = mac.run(libexecProgram("seed-grant").string(), {"mivorel", "com.ovrin.Mivorel", kRead + "," + kObserve});
    ASSERT_TRUE(seeded.succeeded()) << seeded.err;
    const auto mivorelLog = mac.dir() / "mivorel.log";
    // As the installed Mivorel runs: answering offers and following changes.
    auto bundle = consumer(applications / "Mivorel.app", "com.ovrin.Mivorel", mivorelLog, {"--answer-offers", "--observe"});
    startHost();
    Child mivorel(bundle / "Contents/MacOS/Peer", {});
    // The saved grant's session has to be live before the offer goes out; otherwise the test
    // wouldn't cover the two side by side.
    ASSERT_TRUE(waitForLine(mivorelLog, "observing revision=")) << ::testing::PrintToString(readLines(mivorelLog));
    host->writeLine("connect apply observe");
    ASSERT_TRUE(waitForLine(hostLog, kSaved)) << ::testing::PrintToString(readLines(hostLog))
                                              << ::testing::PrintToString(readLines(mivorelLog));
    // Statuses are listed by credential id: either order.
    const std::string first = "Mivorel/" + kObserve + "," + kRead + ";";
    // The second grant of the same consumer is listed with a number. Unlike the seeded one it
    // includes apply, which tells the two entries apart.
    const std::string second = "Mivorel 2/" + kApply + "," + kObserve + "," + kRead + ";";
    // Both entries have to be on one line, in either order, so the two counts are added and a
    // single hit is enough.
    EXPECT_TRUE(waitUntil([&] {
        return countLines(hostLog, "grants=" + first + second) + countLines(hostLog, "grants=" + second + first) > 0;
    })) << ::testing::PrintToString(readLines(hostLog));
    EXPECT_EQ(countLines(mivorelLog, "offer-ignored"), 0u);
    // One grant= line belongs to the saved grant used at the start and the other to the new offer.
    EXPECT_TRUE(waitUntil([&] { return countLines(mivorelLog, "grant=") == 2; }));
}

} // namespace
