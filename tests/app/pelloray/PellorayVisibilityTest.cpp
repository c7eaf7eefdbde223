// Dock visibility commands of the Pelloray consumer against a real provider of the docks contract
// in this process (loopback TLS), on a virtual clock: the checks, the one call per command, the
// resends after 0.4 and 0.9 s, superseding, failures, feedback and log lines.
#include "tests/app/pelloray/PellorayServiceFixture.h"

#include "platform/log/LogStore.h"

namespace tarnwick::pelloraytest {
namespace {

using wyrlo::DockVisibilityChange;
using wyrlo::DockVisibilityOutcome;
using wyrlo::DockVisibilityStatus;
using namespace std::chrono_literals;

const std::string kReadOnlyText = "Tarnwick has read-only access to Pelloray. Change the permissions in Pelloray → "
                                  "Settings → Integrations → Wyrlo Integration.";

// Runs the main queue until the condition holds and returns false after 20 seconds. Waiting here
// does not move the virtual clock, so anything that is due at a virtual time needs advance()
// first.
bool waitFor(const std::function<bool()>& condition)
{
    return queue().runUntil(condition, std::chrono::seconds(20));
}

// Replaces ids by dock names so that expectations read like "hide Right". An id that is not in the
// provider's list becomes "?", and the order of the changes is kept.
std::vector<std::string> describe(const std::vector<DockVisibilityChange>& changes, const Pelloray& p)
{
    std::vector<std::string> out;
    for (const auto& change : changes) {
        std::string name = "?";
        for (const auto& d : p.docks)
            if (d.id == change.dockID)
                name = d.name;
        out.push_back(std::string(change.action.rawValue()) + " " + name);
    }
    return out;
}

// The service's log lines of this process.
std::vector<std::string> serviceLog()
{
    std::vector<std::string> lines;
    // Keeps lines by category and message prefix, so that other log output does not shift the
    // positions that tests check from the end of the list.
    for (const auto& entry : platform::LogStore(platform::LogScope::currentProcess).entries({}))
        if (entry.category == "WyrloPelloray" && entry.message.starts_with("Pelloray visibility"))
            lines.push_back(entry.message);
    return lines;
}

// Fixes the provider to Pelloray 5 and adds the two kinds of waiting these tests combine: for a
// condition on the main queue, and for a step of virtual time.
class PellorayVisibilityTest : public PellorayServiceFixture {
public:
    // The cases of one test reach these through a reference to this fixture.
    using PellorayServiceFixture::service;
    using PellorayServiceFixture::settings;
    using PellorayServiceFixture::workspace;

    // The constructor is the last chance to set this, since the base SetUp already creates the
    // provider with it. 7200 virtual seconds also exceed the 3600 that a hanging call sleeps.
    PellorayVisibilityTest()
    {
        // Hanging calls outlast the service's own limit on a command.
        pelloray.handlerTimeout = 7200;
    }

    void TearDown() override
    {
        // Calls that arrive while the service and the provider shut down must be answered, even if
        // the test ended early with the flag still set.
        pelloray.hang = false;
        PellorayServiceFixture::TearDown();
    }

    // This overload hides the ones of the base class, hence the qualified call; the same goes for
    // grant() below.
    void install() { PellorayServiceFixture::install(kV5); }

    // Pelloray 5's only grant, of `scopes`, on both sides.
    void grant(std::set<std::string> scopes = kAll)
    {
        // The base method appends to both stores, so they are emptied first. A test that connects
        // several times would otherwise collect grants with different scopes.
        saved->setStored({});
        pelloray.grants->setStored({});
        PellorayServiceFixture::grant(kV5, std::move(scopes));
    }

    // Pelloray 5 running with a grant of `scopes`, the service started and connected.
    void connected(std::set<std::string> scopes = kAll)
    {
        // The copy and the grant have to exist before start(), because the service looks for both
        // when it connects.
        install();
        grant(std::move(scopes));
        start();
        ASSERT_EQ(service->state().kind(), StateKind::connected);
    }

    // The dock lists Pelloray handed out: reads and observes alike.
    int docksRequests() const { return pelloray.reads + pelloray.observes; }

    // The preset "Work": Left visible, Right and Top hidden.
    void applyWork(const std::string& source = "preset:Work")
    {
        service->apply({pelloray.id(0).string()}, {pelloray.id(1).string(), pelloray.id(2).string()}, source);
    }

    // True for any feedback, including that of an earlier command. A test that sends several
    // commands has to compare the source as well.
    bool waitForFeedback() { return waitFor([&] { return service->lastCommandFeedback().has_value(); }); }
    // A call is counted before it is answered, so this can return while the command is still under
    // way, which the tests with hanging calls depend on.
    bool waitForCalls(std::size_t n) { return waitFor([&] { return pelloray.callCount() >= n; }); }
    bool waitForLog(const std::string& prefix)
    {
        return waitFor([&] {
            for (const auto& line : serviceLog())
                if (line.starts_with(prefix))
                    return true;
            return false;
        });
    }
    // Moves virtual time on by `seconds`, then lets whatever came due run.
    void advance(double seconds)
    {
        // The cast cuts the seconds to the clock's own unit. Timers that come due continue on the
        // main queue, so without settle() a check right after this would still see the state from
        // before.
        clock->advance(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
        settle();
    }
};

TEST_F(PellorayVisibilityTest, APresetIsOneCallHiddenFirstAndVisibleAsAutomatic)
{
    connected();
    // Taken after connecting, so the lists fetched for the connection itself do not count.
    const int readsBefore = docksRequests();
    // Ids that are not UUIDs are skipped.
    service->apply({pelloray.id(0).string(), "not-a-uuid"}, {pelloray.id(1).string(), "", pelloray.id(2).string()},
                   "preset:Work");
    ASSERT_TRUE(waitForFeedback());
    ASSERT_EQ(pelloray.callCount(), 1u);
    // Two of the five ids are not UUIDs, which leaves three changes. The hidden docks come first
    // in the order given, and the visible dock is sent as "automatic", not as "show".
    EXPECT_EQ(describe(pelloray.recorded()[0], pelloray),
              (std::vector<std::string>{"hide Right", "hide Top", "automatic Left"}));
    EXPECT_EQ(service->lastCommandFeedback()->source, "preset:Work");
    EXPECT_EQ(service->lastCommandFeedback()->message, "Applied 3 of 3 dock changes.");
    EXPECT_EQ(serviceLog(), std::vector<std::string>{"Pelloray visibility source=preset:Work applied=3 notFound=0 "
                                                     "disabled=0 unavailable=0 rejected=0 attempts=1"});
    // With the observe scope the change event updates the list: no read after the command.
    settle();
    EXPECT_EQ(docksRequests(), readsBefore);
}

TEST_F(PellorayVisibilityTest, SingleDockCommandsCarryTheirActionAndSource)
{
    connected();
    struct Case {
        std::function<void(const std::string&)> send;
        const char* action;
        const char* source;
    };
    const Case cases[] = {
        {[&](const std::string& id) { service->showDock(id); }, "show", "single:show"},
        {[&](const std::string& id) { service->hideDock(id); }, "hide", "single:hide"},
        {[&](const std::string& id) { service->toggleDock(id); }, "toggle", "single:toggle"},
    };
    std::size_t calls = 0;
    for (const auto& c : cases) {
        // A malformed id must not reach Pelloray; settle() gives a mistaken call time to arrive
        // before the count is compared.
        c.send("not a uuid");
        settle();
        EXPECT_EQ(pelloray.callCount(), calls) << c.source;
        c.send(pelloray.id(1).string());
        // The feedback of the previous round is still there, so the wait is for this round's
        // source: when "hide" is sent, the last feedback still reads "single:show".
        ASSERT_TRUE(waitFor([&] {
            return service->lastCommandFeedback() && service->lastCommandFeedback()->source == c.source;
        }));
        ++calls;
        ASSERT_EQ(pelloray.callCount(), calls);
        EXPECT_EQ(describe(pelloray.recorded().back(), pelloray), std::vector<std::string>{std::string(c.action) + " Right"});
        EXPECT_EQ(service->lastCommandFeedback()->message, "Applied 1 of 1 dock change.");
    }
}

TEST_F(PellorayVisibilityTest, UnavailableDocksAreResentAfterTheTwoWaits)
{
    connected();
    const auto top = pelloray.id(2);
    // Top is unavailable in calls 1 and 2 and applied in call 3, while Left and Right succeed at
    // once.
    pelloray.answer = [top](const std::vector<DockVisibilityChange>& changes, int call) {
        auto out = Pelloray::allApplied(changes);
        for (auto& o : out)
            if (o.dockID == top && call <= 2)
                o = DockVisibilityOutcome(top, DockVisibilityStatus::unavailable, std::nullopt, std::string("busy"));
        return out;
    };
    applyWork();
    // The log line shows that the service has reached its wait. Moving the clock before that would
    // start the 0.4 seconds from a later time, and the exact steps below would miss it.
    ASSERT_TRUE(waitForLog("Pelloray visibility retry source=preset:Work attempt=1 docks=1 delaySeconds=0.400000"));
    // 0.399 stops just short of the first wait and the next 0.001 completes it. The second wait
    // starts anew after call 2 and is probed in the same way with 0.899 and 0.001.
    advance(0.399);
    EXPECT_EQ(pelloray.callCount(), 1u);
    advance(0.001);
    ASSERT_TRUE(waitForCalls(2));
    ASSERT_TRUE(waitForLog("Pelloray visibility retry source=preset:Work attempt=2 docks=1 delaySeconds=0.900000"));
    advance(0.899);
    EXPECT_EQ(pelloray.callCount(), 2u);
    advance(0.001);
    ASSERT_TRUE(waitForFeedback());
    const auto calls = pelloray.recorded();
    ASSERT_EQ(calls.size(), 3u);
    // A resend carries just the docks that are still unavailable. The feedback then joins the
    // results: Left and Right from call 1 and Top from call 3 make 3 of 3.
    EXPECT_EQ(describe(calls[1], pelloray), std::vector<std::string>{"hide Top"});
    EXPECT_EQ(describe(calls[2], pelloray), std::vector<std::string>{"hide Top"});
    EXPECT_EQ(service->lastCommandFeedback()->message, "Applied 3 of 3 dock changes.");
    EXPECT_EQ(serviceLog().back(), "Pelloray visibility source=preset:Work applied=3 notFound=0 disabled=0 "
                                   "unavailable=0 rejected=0 attempts=3");
}

TEST_F(PellorayVisibilityTest, OutcomesInAnyOrderRepeatedOrMissing)
{
    connected();
    const auto left = pelloray.id(0), right = pelloray.id(1), top = pelloray.id(2);
    // Reversed, Left repeated (the second one unused), Top never answered.
    pelloray.answer = [=](const std::vector<DockVisibilityChange>&, int) {
        // The same list answers each resend too, although those ask for Top alone; the outcomes
        // for Left and Right must then change nothing.
        return std::vector<DockVisibilityOutcome>{
            DockVisibilityOutcome(left, DockVisibilityStatus::applied, true, std::nullopt),
            DockVisibilityOutcome(left, DockVisibilityStatus::rejected, std::nullopt, std::string("again")),
            DockVisibilityOutcome(right, DockVisibilityStatus::applied, false, std::nullopt),
        };
    };
    applyWork();
    ASSERT_TRUE(waitForCalls(1));
    ASSERT_TRUE(waitForLog("Pelloray visibility retry source=preset:Work attempt=1"));
    advance(0.4);
    ASSERT_TRUE(waitForLog("Pelloray visibility retry source=preset:Work attempt=2"));
    advance(0.9);
    ASSERT_TRUE(waitForFeedback());
    const auto calls = pelloray.recorded();
    ASSERT_EQ(calls.size(), 3u);
    // A dock missing from the answer is treated as unavailable, so Top is sent three times in all
    // and ends as the one dock not applied. Left counts as applied by its first outcome, which
    // gives 2 of 3.
    EXPECT_EQ(describe(calls[2], pelloray), std::vector<std::string>{"hide Top"});
    EXPECT_EQ(service->lastCommandFeedback()->message,
              "Applied 2 of 3 dock changes. Not applied: 1 temporarily unavailable.");
    const auto log = serviceLog();
    ASSERT_GE(log.size(), 2u);
    // The summary is logged before the line for each dock that was not applied. With one such dock
    // it is second from the end.
    EXPECT_EQ(log[log.size() - 2], "Pelloray visibility source=preset:Work applied=2 notFound=0 disabled=0 "
                                   "unavailable=1 rejected=0 attempts=3");
    EXPECT_EQ(log.back(), "Pelloray visibility not applied source=preset:Work dock=" + top.string()
                              + " status=unavailable message=Pelloray did not answer for this dock.");
}

TEST_F(PellorayVisibilityTest, FinalOutcomesAreNotResent)
{
    connected();
    const auto right = pelloray.id(1);
    pelloray.answer = [=](const std::vector<DockVisibilityChange>& changes, int) {
        auto out = Pelloray::allApplied(changes);
        for (auto& o : out)
            if (o.dockID == right)
                o = DockVisibilityOutcome(right, DockVisibilityStatus::notFound, std::nullopt, std::nullopt);
        return out;
    };
    service->apply({pelloray.id(0).string()}, {right.string()}, "preset:Two");
    ASSERT_TRUE(waitForFeedback());
    // Two virtual seconds lie well beyond the first wait of 0.4, so a resend would have shown up
    // in the count. A missing dock is a final answer, unlike an unavailable one.
    advance(2);
    EXPECT_EQ(pelloray.callCount(), 1u);
    EXPECT_EQ(service->lastCommandFeedback()->message, "Applied 1 of 2 dock changes. Not applied: 1 no longer exists.");
    // Pelloray gave no message for this dock, so the field stays empty and no text is put in its
    // place.
    EXPECT_EQ(serviceLog().back(), "Pelloray visibility not applied source=preset:Two dock=" + right.string()
                                       + " status=notFound message=");
}

TEST_F(PellorayVisibilityTest, RefusedCommandsSendNothing)
{
    // 65 is one more than a single request may carry; the test after this one sends 64 and
    // succeeds.
    std::vector<std::string> many;
    for (int i = 0; i < 65; ++i)
        many.push_back(Uuid::generate().string());

    // `arrange` connects and then takes away one condition, and `send` issues the command that
    // must go nowhere.
    struct Case {
        const char* name;
        std::function<void(PellorayVisibilityTest&)> arrange;
        std::function<void(PellorayVisibilityTest&)> send;
        std::string status; // empty: unchanged
    };
    const Case cases[] = {
        {"65 docks", [](auto& t) { t.connected(); },
         [&](auto& t) { t.service->apply(many, {}, "preset:Many"); },
         "That preset changes more docks than Pelloray accepts in one request."},
        {"no UUIDs", [](auto& t) { t.connected(); },
         [](auto& t) { t.service->apply({"a", "b"}, {"c"}, "preset:Bad"); }, ""},
        {"read-only grant", [](auto& t) { t.connected({"pelloray.docks.read"}); },
         [](auto& t) { t.applyWork(); }, kReadOnlyText},
        {"Wyrlo off", [](auto& t) { t.connected(); t.settings->wyrlo = false; },
         [](auto& t) { t.applyWork(); }, ""},
        {"after Disconnect", [](auto& t) { t.connected(); run(t.service->disconnect()); },
         [](auto& t) { t.applyWork(); }, ""},
        {"not running", [](auto& t) { t.connected(); t.workspace->running.clear(); },
         [](auto& t) { t.applyWork(); }, "Pelloray is not running, so the dock visibility was not changed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PellorayVisibilityTest& t = *this;
        c.arrange(t);
        // Read after `arrange`, so whatever text connecting or disconnecting left is the baseline
        // for the cases that expect no change.
        const auto before = service->statusMessage();
        c.send(t);
        settle();
        // The recorded calls are not reset between cases, so zero here also covers the cases
        // before this one.
        EXPECT_EQ(pelloray.callCount(), 0u);
        EXPECT_EQ(service->statusMessage(), c.status.empty() ? before : c.status);
        EXPECT_FALSE(service->lastCommandFeedback());
        // Finding Pelloray gone also clears what the integration reports: it becomes disconnected
        // and offers no docks.
        if (c.status.starts_with("Pelloray is not running")) {
            EXPECT_EQ(integration->connectionStatus(), TarnwickIntegration::ConnectionStatus::disconnected);
            EXPECT_TRUE(integration->availableDocks().empty());
        }
        // The cases share one fixture, so each ends by undoing its setup. Without the clearing,
        // install() would add another installed copy in the next round. The grants need no reset
        // because grant() empties both stores.
        run(service->stop());
        service.reset();
        workspace->running.clear();
        workspace->installed.clear();
        settings->wyrlo = true;
    }
}

TEST_F(PellorayVisibilityTest, SixtyFourDocksGoInOneCall)
{
    connected();
    std::vector<std::string> hidden;
    for (int i = 0; i < 64; ++i)
        hidden.push_back(Uuid::generate().string());
    // These random ids match no dock in the provider's list, which does not matter because the
    // default answer marks each change as applied.
    service->apply({}, hidden, "preset:Many");
    ASSERT_TRUE(waitForFeedback());
    ASSERT_EQ(pelloray.callCount(), 1u);
    EXPECT_EQ(pelloray.recorded()[0].size(), 64u);
}

TEST_F(PellorayVisibilityTest, ANewerCommandSupersedesAWaitingOne)
{
    connected();
    const auto top = pelloray.id(2);
    pelloray.answer = [top](const std::vector<DockVisibilityChange>& changes, int call) {
        auto out = Pelloray::allApplied(changes);
        // Top fails in the first call alone, which puts the preset into its 0.4-second wait.
        for (auto& o : out)
            if (o.dockID == top && call == 1)
                o = DockVisibilityOutcome(top, DockVisibilityStatus::unavailable, std::nullopt, std::nullopt);
        return out;
    };
    applyWork();
    ASSERT_TRUE(waitForLog("Pelloray visibility retry source=preset:Work attempt=1"));
    // Sent while the preset is waiting. It completes without any virtual time passing, so it does
    // not queue behind the preset's wait.
    service->showDock(pelloray.id(1).string());
    ASSERT_TRUE(waitForFeedback());
    EXPECT_EQ(service->lastCommandFeedback()->source, "single:show");
    // The older command notices that it was replaced when its wait runs out, so the log line is
    // expected after this step.
    advance(0.4);
    ASSERT_TRUE(waitForLog("Pelloray visibility superseded source=preset:Work"));
    settle();
    // One call for the preset and one for the single dock; a resend would have been the third. The
    // older command must not overwrite the newer feedback either.
    EXPECT_EQ(pelloray.callCount(), 2u);
    EXPECT_EQ(service->lastCommandFeedback()->source, "single:show");
    EXPECT_EQ(service->lastCommandFeedback()->message, "Applied 1 of 1 dock change.");
}

TEST_F(PellorayVisibilityTest, DisconnectDuringTheWaitDropsTheResend)
{
    connected();
    const auto top = pelloray.id(2);
    // Top is unavailable in each call, so only the disconnect can keep the resend from going out.
    pelloray.answer = [top](const std::vector<DockVisibilityChange>& changes, int) {
        auto out = Pelloray::allApplied(changes);
        for (auto& o : out)
            if (o.dockID == top)
                o = DockVisibilityOutcome(top, DockVisibilityStatus::unavailable, std::nullopt, std::nullopt);
        return out;
    };
    applyWork();
    ASSERT_TRUE(waitForLog("Pelloray visibility retry source=preset:Work attempt=1"));
    ASSERT_EQ(run(service->disconnect()), nullptr);
    advance(0.4);
    ASSERT_TRUE(waitForLog("Pelloray visibility superseded source=preset:Work"));
    // Goes past the second wait of 0.9 as well, so the count of 1 rules out a late resend.
    advance(1);
    EXPECT_EQ(pelloray.callCount(), 1u);
    EXPECT_FALSE(service->lastCommandFeedback());
}

TEST_F(PellorayVisibilityTest, AnUnansweredCallFailsAfterTwentySecondsAndRefreshes)
{
    connected();
    pelloray.hang = true;
    applyWork();
    // The call has to be under way before the clock moves, so that its time limit is counted from
    // here.
    ASSERT_TRUE(waitForCalls(1));
    const int readsBefore = docksRequests();
    advance(19.9);
    EXPECT_FALSE(service->lastCommandFeedback());
    // Cleared before the limit is reached, so that later calls are answered. The pending call
    // keeps sleeping for its virtual hour, so it is the limit of 19.9 + 0.1 = 20 seconds that ends
    // it.
    pelloray.hang = false;
    advance(0.1);
    ASSERT_TRUE(waitForFeedback());
    EXPECT_EQ(service->lastCommandFeedback()->message,
              "Pelloray did not confirm the change: " + Service::message(WyrloError(WyrloError::Case::timedOut))
                  + " The dock list will refresh.");
    EXPECT_TRUE(waitForLog("Pelloray visibility failed source=preset:Work error="));
    // The refresh runs at once: a read on the live session, or a new session.
    EXPECT_TRUE(waitFor([&] { return docksRequests() > readsBefore; }));
}

TEST_F(PellorayVisibilityTest, ASessionReplacedDuringTheCallLeavesNoFeedback)
{
    connected();
    pelloray.hang = true;
    applyWork();
    ASSERT_TRUE(waitForCalls(1));
    // The generation tells sessions apart: closing the connection changes it, and the result of a
    // call made under the old one must then be dropped.
    const auto generation = service->generation();
    ASSERT_EQ(run(service->closeConnection()), nullptr);
    EXPECT_NE(service->generation(), generation);
    // One second past the 20-second limit, so a timeout of the old call would have been reported
    // by now, either as feedback or as a "failed" line.
    advance(21);
    settle();
    EXPECT_FALSE(service->lastCommandFeedback());
    for (const auto& line : serviceLog())
        EXPECT_FALSE(line.starts_with("Pelloray visibility failed")) << line;
}

TEST_F(PellorayVisibilityTest, WithoutASessionTheCommandOpensOneFirst)
{
    install();
    grant();
    // The endpoint lookup times out, so start() ends without an error but also without a session.
    pellorayAnswers = false;
    start();
    ASSERT_NE(service->state().kind(), StateKind::connected);
    // The resolver reads this at each lookup, so the attempt that the command sets off succeeds.
    pellorayAnswers = true;
    applyWork();
    ASSERT_TRUE(waitForFeedback());
    EXPECT_EQ(service->state().kind(), StateKind::connected);
    // The command waits for the new session and then goes out exactly once.
    EXPECT_EQ(pelloray.callCount(), 1u);
    EXPECT_EQ(service->lastCommandFeedback()->message, "Applied 3 of 3 dock changes.");
}

TEST_F(PellorayVisibilityTest, WithoutTheObserveScopeTheDocksAreReadAfterTheCommand)
{
    connected({"pelloray.docks.read", "pelloray.docks.control"});
    const int readsBefore = docksRequests();
    applyWork();
    ASSERT_TRUE(waitForFeedback());
    // Without observe access no change event arrives, so the service has to fetch the list itself,
    // which adds one request. With full access, the preset test above expects none.
    EXPECT_TRUE(waitFor([&] { return docksRequests() == readsBefore + 1; }));
}

} // namespace
} // namespace tarnwick::pelloraytest
