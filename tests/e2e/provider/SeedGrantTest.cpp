// seed-grant against the applications that read its items: each item is loaded by a process
// signed as the item's owner (wyrlo-peer's keychain mode in a bundle of that identifier), so the
// access group, the archive and the record are exactly what the owner's grant store restores.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/codesign/CodeSigning.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/servers/PrivateServers.h"
#include "tests/wyrlo/routing/PeerFixture.h"

using namespace tarnwick;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// Runs seed-grant with good and bad arguments, then looks at the keyring items it wrote in two
// ways: as a bundle signed as the item's owner, which prints the grants it can load, and through
// secret-tool, which gives the stored JSON. Each test lists the services it touches and clears
// them before seeding, and TearDown clears them again. The record counts and the lookups of the
// last entry depend on that empty start and on new records being added at the end.
platform::ProcessResult runProgram(const std::string& program, std::vector<std::string> args)
{
    platform::ProcessRequest request;
    request.program = program;
    request.args = std::move(args);
    request.timeLimit = std::chrono::seconds(60);
    return platform::ProcessRunner().run(request);
}

class SeedGrant : public PeerFixture {
protected:
    // A session bus and keyring of this test's own: the grants it seeds are no other test's, and
    // tests run side by side.
    tarnwick::testing::PrivateDesktopSession session{""};
    std::string team = std::string(platform::codesign::buildTeamIdentifier());
    // Filled by each test before its first seed; TearDown clears just the services named here.
    std::vector<std::string> services;

    void TearDown() override
    {
        // The session is a member, so it outlives TearDown and its keyring can still be reached
        // when the items are cleared.
        PeerFixture::TearDown();
        for (const auto& service : services)
            clear(service);
    }
    // The exit status is dropped, so clearing a service that has no item is no failure. The name
    // is placed between single quotes in a shell command and must not contain one itself.
    static void clear(const std::string& service)
    {
        (void)std::system(("secret-tool clear service '" + service + "' account paired-integration >/dev/null 2>&1").c_str());
    }

    // Returns the result unjudged, since some tests expect a failure. On success the callers take
    // the first line of the output as the new grant's id.
    platform::ProcessResult seed(std::vector<std::string> args)
    {
        return runProgram(libexecProgram("seed-grant").string(), std::move(args));
    }

    // The grant lines of `service` as a process signed as `owner` loads them ("error=..." else).
    std::vector<std::string> loadAs(const std::string& owner, const std::string& service, Signer signer = Signer::development)
    {
        // The keychain arguments go into the bundle when it is made, which is why its executable
        // is then run with none.
        auto bundle = peerBundle(applications / (owner + ".app"), owner, signer, {"keychain", "--service", service, "load"});
        auto result = runProgram(executableOf(bundle).string(), {});
        std::vector<std::string> lines;
        std::istringstream in(result.out);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        // The exit status is not passed on; a load that fails shows only in the lines it printed.
        return lines;
    }

    // The archive's records as stored (to read what the grant lines leave out).
    static nlohmann::json stored(const std::string& service)
    {
        auto result = runProgram("secret-tool", {"lookup", "service", service, "account", "paired-integration"});
        // Parsing without exceptions turns the empty output of a missing item into a discarded
        // value, returned as null; null has size 0 and counts as empty.
        auto parsed = nlohmann::json::parse(result.out, nullptr, false);
        return parsed.is_discarded() ? nlohmann::json() : parsed["records"];
    }
};

// Three grants, two of them for the same consumer: Tarnwick's provider item must hold all three,
// Mivorel's consumer item only its own two.
TEST_F(SeedGrant, MivorelGrantsReachTarnwickAndTheConsumerLabelledAsTarnwickNamesThem)
{
    services = {"com.ovrin.Tarnwick.wyrlo.provider", "com.ovrin.Mivorel.wyrlo.consumer",
                "com.example.Notekeeper.wyrlo.consumer"};
    for (const auto& s : services)
        clear(s);
    // The scopes are given as read, apply and expected back as apply, read: the order of the
    // argument is not kept.
    auto first = seed({"mivorel", "com.ovrin.Mivorel", "tarnwick.presets.read,tarnwick.presets.apply"});
    ASSERT_TRUE(first.succeeded()) << first.err;
    auto second = seed({"mivorel", "com.ovrin.Mivorel", "tarnwick.presets.read"});
    auto other = seed({"mivorel", "com.example.Notekeeper", "tarnwick.presets.read"});
    ASSERT_TRUE(second.succeeded() && other.succeeded()) << second.err << other.err;
    // Without a newline, find gives npos and substr returns the whole output.
    const auto id = [](const platform::ProcessResult& r) { return r.out.substr(0, r.out.find('\n')); };

    EXPECT_EQ(loadAs("com.ovrin.Tarnwick", "com.ovrin.Tarnwick.wyrlo.provider"),
              (std::vector<std::string>{"records=3", "grant=" + id(first) + " scopes=tarnwick.presets.apply,tarnwick.presets.read",
                                        "grant=" + id(second) + " scopes=tarnwick.presets.read",
                                        "grant=" + id(other) + " scopes=tarnwick.presets.read"}));
    EXPECT_EQ(loadAs("com.ovrin.Mivorel", "com.ovrin.Mivorel.wyrlo.consumer"),
              (std::vector<std::string>{"records=2", "grant=" + id(first) + " scopes=tarnwick.presets.apply,tarnwick.presets.read",
                                        "grant=" + id(second) + " scopes=tarnwick.presets.read"}));
    auto records = stored("com.ovrin.Tarnwick.wyrlo.provider");
    // Fatal, because the checks below index records 0 to 2.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["label"], "Mivorel");
    // A second grant for the same bundle identifier gets a number after the name, so that the two
    // can be told apart.
    EXPECT_EQ(records[1]["label"], "Mivorel 2");
    EXPECT_EQ(records[2]["label"], "com.example.Notekeeper");
    EXPECT_EQ(records[0]["providerBundleID"], "com.ovrin.Tarnwick");
    EXPECT_EQ(records[0]["consumerIdentity"], (nlohmann::json{{"bundleID", "com.ovrin.Mivorel"}, {"teamID", team}}));
    // Another team's copy cannot read the item of the maker's Mivorel.
    EXPECT_EQ(loadAs("com.ovrin.Mivorel", "com.ovrin.Mivorel.wyrlo.consumer", Signer::foreign),
              std::vector<std::string>{"records=0"});
}

// Here Tarnwick is the consumer: its item gains a record in each case, while the provider's item
// gains one unless --consumer-only is given.
TEST_F(SeedGrant, PellorayGrantsReachTarnwickAndTheCopyUnlessConsumerOnly)
{
    services = {"com.ovrin.Tarnwick.wyrlo.consumer", "com.ovrinstudio.Pelloray.wyrlo.provider", "tamblor.pelloRay.wyrlo.provider"};
    for (const auto& s : services)
        clear(s);
    // `providerSide` tells whether the provider's item gains a record, `identity` whether
    // Tarnwick's record carries a consumerIdentity.
    struct Case {
        std::vector<std::string> args;
        bool providerSide;
        bool identity;
    };
    // The items are not cleared between cases, so each case builds on the records of those before
    // it and the order matters.
    const std::vector<Case> cases{
        {{"pelloray", "com.ovrinstudio.Pelloray", "pelloray.docks.read,pelloray.docks.write"}, true, true},
        {{"pelloray", "tamblor.pelloRay", "pelloray.docks.read", "--legacy"}, true, false},
        {{"pelloray", "com.ovrinstudio.Pelloray", "pelloray.docks.read", "--consumer-only"}, false, true},
    };
    std::size_t consumerRecords = 0;
    // Counted per bundle identifier, as each has an item of its own. After the three cases both
    // identifiers stand at 1, while consumerRecords is 3.
    std::map<std::string, std::size_t> providerRecords;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + (c.args.size() > 3 ? " " + c.args[3] : ""));
        auto result = seed(c.args);
        ASSERT_TRUE(result.succeeded()) << result.err;
        const auto id = result.out.substr(0, result.out.find('\n'));
        ++consumerRecords;
        auto tarnwick = loadAs("com.ovrin.Tarnwick", "com.ovrin.Tarnwick.wyrlo.consumer");
        // One line more than the records, for the leading "records=" line: 3 lines after the
        // second case. Being fatal, it also ensures that the last line is a grant.
        ASSERT_EQ(tarnwick.size(), consumerRecords + 1) << ::testing::PrintToString(tarnwick);
        // Compared with the argument as written, so a case must list its scopes in the order in
        // which they are printed.
        EXPECT_EQ(tarnwick.back(), "grant=" + id + " scopes=" + c.args[2]);
        const std::string service = c.args[1] + ".wyrlo.provider";
        if (c.providerSide)
            ++providerRecords[c.args[1]];
        auto copy = loadAs(c.args[1], service);
        // In the consumer-only case this is still "records=1", from the first case. The last line
        // then belongs to that older grant, so it is compared only when the provider side was
        // written.
        ASSERT_EQ(copy.front(), "records=" + std::to_string(providerRecords[c.args[1]]));
        if (c.providerSide)
            EXPECT_EQ(copy.back(), "grant=" + id + " scopes=" + c.args[2]);
        auto record = stored("com.ovrin.Tarnwick.wyrlo.consumer").back();
        EXPECT_EQ(record["providerBundleID"], c.args[1]);
        if (c.identity)
            EXPECT_EQ(record["consumerIdentity"], (nlohmann::json{{"bundleID", "com.ovrin.Tarnwick"}, {"teamID", team}}));
        else
            EXPECT_FALSE(record.contains("consumerIdentity"));
    }
}

TEST_F(SeedGrant, BadArgumentsWriteNothing)
{
    services = {"com.ovrin.Tarnwick.wyrlo.provider", "com.ovrin.Mivorel.wyrlo.consumer"};
    for (const auto& s : services)
        clear(s);
    // A lone comma is an argument that is not empty yet names no scope. The next two calls fail on
    // a malformed team and on an unknown first argument.
    EXPECT_FALSE(seed({"mivorel", "com.ovrin.Mivorel", ","}).succeeded());
    EXPECT_FALSE(seed({"mivorel", "com.ovrin.Mivorel", "tarnwick.presets.read", "--team", "NOT-A-TEAM"}).succeeded());
    EXPECT_FALSE(seed({"elsewhere", "com.ovrin.Mivorel", "tarnwick.presets.read"}).succeeded());
    EXPECT_TRUE(stored("com.ovrin.Tarnwick.wyrlo.provider").empty());
}

} // namespace
