// A preset switch in the real application shows and hides the stand-in Pelloray 5's docks over
// Wyrlo, in one emulated Mac: "Work" keeps Left visible and hides Right and Top.
#include "tests/e2e/pelloraydocks/PellorayDocksTestSupport.h"

namespace tarnwick::pelloraydocks {
namespace {

TEST_F(PellorayDocksEndToEnd, SwitchingToWorkShowsLeftAndHidesTheOthersInOneCall)
{
    // The wait looks only for the line that ends the switch. The counts are checked afterwards, so
    // a wrong count fails at once with the log printed instead of running out the wait.
    ready(kAll);
    switchToWork();
    ASSERT_TRUE(eventually([&] { return loggedLine("Pelloray visibility source=", " attempts=1"); })) << ::testing::PrintToString(logged());
    EXPECT_TRUE(loggedLine("Pelloray visibility source=",
                           " applied=3 notFound=0 disabled=0 unavailable=0 rejected=0 attempts=1"))
        << ::testing::PrintToString(logged());
    // applied=3 counts docks, not calls: the three changes have to travel in a single request.
    const auto sent = calls("pelloray.docks.visibility");
    ASSERT_EQ(sent.size(), 1u);
    // Left is sent as "automatic" rather than as an explicit show, and the comparison also fixes
    // the order, both hides before it.
    EXPECT_EQ(changesOf(sent[0]), (std::vector<std::string>{"hide Right", "hide Top", "automatic Left"}));
    EXPECT_TRUE(eventually([&] {
        return visibility() == std::map<std::string, bool>{{"Left", true}, {"Right", false}, {"Top", false}};
    }));
}

TEST_F(PellorayDocksEndToEnd, TopUnavailableTwiceIsResentAlone)
{
    // The spliced JSON makes dockID(2), which is Top, answer unavailable twice and then accept, so
    // the third attempt is the first that can succeed.
    ready(kAll, R"({"outcomes": {")" + dockID(2) + R"(": "unavailable:2"}})");
    switchToWork();
    ASSERT_TRUE(eventually([&] { return loggedLine("Pelloray visibility source=", " attempts=3"); }))
        << ::testing::PrintToString(logged());
    EXPECT_TRUE(loggedLine("Pelloray visibility source=",
                           " applied=3 notFound=0 disabled=0 unavailable=0 rejected=0 attempts=3"));
    const auto sent = calls("pelloray.docks.visibility");
    ASSERT_EQ(sent.size(), 3u);
    // Right and Left were settled by the first call, so each resend carries Top alone; the final
    // line still totals all three docks, applied=3.
    EXPECT_EQ(changesOf(sent[1]), std::vector<std::string>{"hide Top"});
    EXPECT_EQ(changesOf(sent[2]), std::vector<std::string>{"hide Top"});
}

TEST_F(PellorayDocksEndToEnd, TopNeverAnsweredIsReportedUnavailable)
{
    // With "omit" the reply leaves Top out altogether. After the third attempt it is counted as
    // unavailable: 2 applied + 1 unavailable = 3 changes.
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
    // An empty call list proves nothing until the switch has happened, so the applied preset's
    // name is awaited first. The application writes it from another process, hence the synchronize
    // on every poll.
    ASSERT_TRUE(eventually([&] {
        standard.synchronize();
        return standard.stringForKey("Tarnwick.lastAppliedPresetName") == "Work";
    })) << "the switch was applied";
    // The request is dropped where it would be sent, and the card says why.
    ASSERT_TRUE(eventually([&] {
        return !logged("Pelloray Wyrlo state=connected status=Tarnwick has read-only access to Pelloray.").empty();
    })) << ::testing::PrintToString(logged(""));
    EXPECT_TRUE(calls("pelloray.docks.visibility").empty());
    EXPECT_TRUE(logged().empty()) << ::testing::PrintToString(logged());
}

TEST_F(PellorayDocksEndToEnd, ARestartedPellorayGetsWorksChoiceBack)
{
    ready(kAll);
    switchToWork();
    ASSERT_TRUE(eventually([&] { return loggedLine("Pelloray visibility source=", " attempts=1"); }));
    // The first run must have reached Work's state before it is ended, so that the later checks
    // concern only the restart.
    ASSERT_TRUE(eventually([&] {
        return visibility() == std::map<std::string, bool>{{"Left", true}, {"Right", false}, {"Top", false}};
    }));

    // A new run of Pelloray starts a new session with every dock visible again; the session change
    // makes Tarnwick apply the active preset once more.
    pelloray_->terminate();
    // The old process has to be gone before its handle is dropped and a new one starts.
    ASSERT_TRUE(pelloray_->waitUntilTerminated(5s));
    pelloray_.reset();
    startPelloray();
    // The calls of both runs are counted together: one from the switch, one from the reapplied
    // preset.
    EXPECT_TRUE(eventually([&] { return calls("pelloray.docks.visibility").size() == 2; }, 60s))
        << ::testing::PrintToString(logged());
    EXPECT_TRUE(eventually([&] {
        return visibility() == std::map<std::string, bool>{{"Left", true}, {"Right", false}, {"Top", false}};
    }, 60s)) << ::testing::PrintToString(logged());
}

} // namespace
} // namespace tarnwick::pelloraydocks
