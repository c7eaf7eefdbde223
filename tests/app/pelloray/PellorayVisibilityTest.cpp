// Dock visibility commands of the Pelloray consumer against a real provider of the docks contract
// in this process (loopback TLS), on a virtual clock: the checks, the one call per command, the
// resends after 0.4 and 0.9 s, superseding, failures, feedback and log lines.
#include "app/pelloray/PellorayWyrloService.h"
#include "platform/codesign/CodeSigning.h"
#include "platform/dispatch/Executors.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/log/LogStore.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "tests/support/TempDir.h"
#include "wyrlo/provider/WyrloProvider.h"
#include "wyrlo/transport/DeadlineTimer.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include <atomic>
#include <filesystem>
#include <mutex>

namespace tarnwick {
namespace {

using Service = PellorayWyrloService;
using StateKind = Service::StateKind;
using platform::Url;
using platform::Uuid;
using wyrlo::DockVisibilityAction;
using wyrlo::DockVisibilityChange;
using wyrlo::DockVisibilityOutcome;
using wyrlo::DockVisibilityStatus;
using wyrlo::PairingCredential;
using wyrlo::PairingRecord;
using wyrlo::WyrloError;
using namespace std::chrono_literals;

const std::string kV5 = "com.ovrinstudio.Pelloray";
const std::string kTeam(platform::codesign::buildTeamIdentifier());
const std::set<std::string> kAll{"pelloray.docks.read", "pelloray.docks.control", "pelloray.docks.observe"};
const std::string kReadOnlyText = "Tarnwick has read-only access to Pelloray. Change the permissions in Pelloray → "
                                  "Settings → Integrations → Wyrlo Integration.";

auto& queue()
{
    return platform::MainQueue::shared();
}

std::exception_ptr run(asio::awaitable<void> work)
{
    auto done = std::make_shared<bool>(false);
    auto error = std::make_shared<std::exception_ptr>();
    asio::co_spawn(platform::mainQueueExecutor(), std::move(work), [done, error](std::exception_ptr e) {
        *error = e;
        *done = true;
    });
    EXPECT_TRUE(queue().runUntil([done] { return *done; }, std::chrono::seconds(30)));
    return *error;
}

// Runs the main queue a little, for work that should not happen.
void settle()
{
    for (int i = 0; i < 5; ++i)
        queue().runUntil([] { return false; }, std::chrono::milliseconds(20));
}

bool waitFor(const std::function<bool()>& condition)
{
    return queue().runUntil(condition, std::chrono::seconds(20));
}

class FakeSettings final : public PellorayWyrloSettings {
public:
    bool wyrlo = true;
    std::optional<std::string> preferred;
    bool wyrloEnabled() const override { return wyrlo; }
    void setWyrloEnabled(bool value) override { wyrlo = value; }
    bool legacyEnabled() const override { return false; }
    void setLegacyEnabled(bool) override {}
    std::optional<std::string> preferredProvider() const override { return preferred; }
    void setPreferredProvider(const std::string& bundleID) override { preferred = bundleID; }
};

class FakeWorkspace final : public PellorayWorkspace {
public:
    std::map<std::string, std::vector<std::optional<Url>>> running;
    std::map<std::string, std::vector<Url>> installed;
    platform::NotificationCenter center;

    std::vector<std::optional<Url>> runningCopies(std::string_view id) const override
    {
        auto it = running.find(std::string(id));
        return it == running.end() ? std::vector<std::optional<Url>>{} : it->second;
    }
    std::vector<Url> installedCopies(std::string_view id) const override
    {
        auto it = installed.find(std::string(id));
        return it == installed.end() ? std::vector<Url>{} : it->second;
    }
    wyrlo::IntegrationDiscovery::Installation findInstallation(std::string_view id, std::string_view) const override
    {
        auto copies = installedCopies(id);
        if (copies.empty())
            return {wyrlo::IntegrationDiscovery::Availability::notInstalled, std::nullopt};
        return {wyrlo::IntegrationDiscovery::Availability::available, copies.front()};
    }
    void verifyBundle(const Url&, std::string_view, std::string_view) const override {}
    platform::NotificationCenter& notificationCenter() override { return center; }
};

wyrlo::PelloraySummary dock(const std::string& name)
{
    return wyrlo::PelloraySummary(Uuid::generate(), name, true, true, std::nullopt, 0, {});
}

// Pelloray's side: the docks contract served to the grant. Every visibility call is recorded and
// answered by `answer` (all applied unless the test says otherwise); `hang` leaves calls unanswered.
struct Pelloray {
    using Answer = std::function<std::vector<DockVisibilityOutcome>(const std::vector<DockVisibilityChange>&, int call)>;

    std::shared_ptr<wyrlo::InMemoryIntegrationPersistence> grants = std::make_shared<wyrlo::InMemoryIntegrationPersistence>();
    std::shared_ptr<wyrlo::WyrloProvider> provider;
    std::shared_ptr<platform::Clock> clock;
    std::mutex mutex;
    Uuid session = Uuid::generate();
    std::vector<wyrlo::PelloraySummary> docks{dock("Left"), dock("Right"), dock("Top")};
    std::vector<std::vector<DockVisibilityChange>> calls;
    Answer answer;
    std::atomic<bool> hang{false};
    std::atomic<int> reads{0};

    Uuid id(std::size_t index) const { return docks[index].id; }

    std::size_t callCount()
    {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    std::vector<std::vector<DockVisibilityChange>> recorded()
    {
        std::lock_guard lock(mutex);
        return calls;
    }

    static std::vector<DockVisibilityOutcome> allApplied(const std::vector<DockVisibilityChange>& changes)
    {
        std::vector<DockVisibilityOutcome> out;
        for (const auto& change : changes)
            out.emplace_back(change.dockID, DockVisibilityStatus::applied, change.action != DockVisibilityAction::hide,
                             std::nullopt);
        return out;
    }

    asio::awaitable<wyrlo::JSONValue> handle(std::string action, wyrlo::JSONValue payload)
    {
        if (action != wyrlo::PellorayDocksAPI::setVisibility) {
            ++reads;
            std::lock_guard lock(mutex);
            co_return wyrlo::JSONValue::encoding(
                wyrlo::PelloraysSnapshot(session, 1, wyrlo::PellorayGeneration::pelloray5, "5.0", docks));
        }
        auto request = payload.decode<wyrlo::SetDockVisibilityRequest>();
        std::vector<DockVisibilityOutcome> outcomes;
        int call = 0;
        {
            std::lock_guard lock(mutex);
            calls.push_back(request.changes);
            call = static_cast<int>(calls.size());
            outcomes = answer ? answer(request.changes, call) : allApplied(request.changes);
        }
        if (hang) {
            auto waitClock = clock;
            co_await wyrlo::DeadlineTimer::sleep(3600, waitClock);
        }
        co_return wyrlo::JSONValue::encoding(wyrlo::SetDockVisibilityResult(call, outcomes));
    }

    void start(std::shared_ptr<platform::Clock> c)
    {
        clock = c;
        provider = wyrlo::WyrloProvider::create(
            wyrlo::IntegrationStore::create(grants), wyrlo::PellorayDocksAPI::schema(),
            std::string(wyrlo::PellorayDocksAPI::observe),
            [this](std::string action, wyrlo::JSONValue payload) { return handle(std::move(action), std::move(payload)); },
            wyrlo::WyrloProvider::defaultIdleTimeout, 7200, clock);
        EXPECT_EQ(run(provider->restore()), nullptr);
    }
    void stop()
    {
        if (provider)
            run(provider->stop());
    }
};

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
    for (const auto& entry : platform::LogStore(platform::LogScope::currentProcess).entries({}))
        if (entry.category == "WyrloPelloray" && entry.message.starts_with("Pelloray visibility"))
            lines.push_back(entry.message);
    return lines;
}

class PellorayVisibilityTest : public ::testing::Test {
public:
    testing::TempDir home{"pelloray-visibility"};
    testing::ScopedEnv homeEnv{"HOME", home.path().string()};
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    std::shared_ptr<wyrlo::InMemoryIntegrationPersistence> saved = std::make_shared<wyrlo::InMemoryIntegrationPersistence>();
    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    platform::NotificationCenter integrationWorkspace, local;
    std::shared_ptr<TarnwickIntegration> integration;
    Pelloray pelloray;
    bool pellorayAnswers = true;
    std::shared_ptr<Service> service;

    void SetUp() override
    {
        TarnwickIntegration::Environment env;
        env.standardDefaults = platform::UserDefaults("com.ovrin.Tarnwick");
        env.distributed = std::make_shared<platform::LocalDistributedNotificationCenter>(&queue());
        env.workspaceCenter = &integrationWorkspace;
        env.localCenter = &local;
        env.mainQueue = &queue();
        integration = TarnwickIntegration::create(std::move(env));
        integration->setTransport(PellorayTransport::wyrlo);
        pelloray.start(clock);
    }

    void TearDown() override
    {
        pelloray.hang = false;
        if (service)
            run(service->stop());
        pelloray.stop();
        settle();
    }

    void install()
    {
        auto path = home.path() / "Applications/Pelloray 5.app";
        std::filesystem::create_directories(path / "Contents");
        auto url = Url::fileURL(path, true);
        workspace->installed[kV5].push_back(url);
        workspace->running[kV5] = {url};
    }

    void grant(std::set<std::string> scopes = kAll)
    {
        PairingRecord record{PairingCredential::generate(), kV5, std::string("Tarnwick"), std::nullopt, std::move(scopes),
                             wyrlo::AppIdentity{"com.ovrin.Tarnwick", kTeam}};
        saved->setStored({record});
        pelloray.grants->setStored({record});
        run(pelloray.provider->restore());
    }

    // Pelloray 5 running with a grant of `scopes`, the service started and connected.
    void connected(std::set<std::string> scopes = kAll)
    {
        install();
        grant(std::move(scopes));
        start();
        ASSERT_EQ(service->state().kind(), StateKind::connected);
    }

    void start()
    {
        Service::Dependencies d;
        d.store = wyrlo::IntegrationStore::create(saved);
        d.integration = integration;
        d.clock = clock;
        d.workspace = workspace;
        d.settings = settings;
        d.bundleID = "com.ovrin.Tarnwick";
        d.resolveEndpoint = [this](Uuid credential, Url, std::string) -> asio::awaitable<std::uint16_t> {
            if (!pellorayAnswers)
                throw WyrloError(WyrloError::Case::timedOut);
            auto ports = co_await pelloray.provider->endpoints();
            auto port = ports.find(credential);
            if (port == ports.end())
                throw WyrloError(WyrloError::Case::timedOut);
            co_return port->second;
        };
        service = Service::create(std::move(d));
        ASSERT_EQ(run(service->start()), nullptr);
    }

    // The preset "Work": Left visible, Right and Top hidden.
    void applyWork(const std::string& source = "preset:Work")
    {
        service->apply({pelloray.id(0).string()}, {pelloray.id(1).string(), pelloray.id(2).string()}, source);
    }

    bool waitForFeedback() { return waitFor([&] { return service->lastCommandFeedback().has_value(); }); }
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
        clock->advance(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
        settle();
    }
};

TEST_F(PellorayVisibilityTest, APresetIsOneCallHiddenFirstAndVisibleAsAutomatic)
{
    connected();
    const int readsBefore = pelloray.reads;
    // Ids that are not UUIDs are skipped.
    service->apply({pelloray.id(0).string(), "not-a-uuid"}, {pelloray.id(1).string(), "", pelloray.id(2).string()},
                   "preset:Work");
    ASSERT_TRUE(waitForFeedback());
    ASSERT_EQ(pelloray.callCount(), 1u);
    EXPECT_EQ(describe(pelloray.recorded()[0], pelloray),
              (std::vector<std::string>{"hide Right", "hide Top", "automatic Left"}));
    EXPECT_EQ(service->lastCommandFeedback()->source, "preset:Work");
    EXPECT_EQ(service->lastCommandFeedback()->message, "Applied 3 of 3 dock changes.");
    EXPECT_EQ(serviceLog(), std::vector<std::string>{"Pelloray visibility source=preset:Work applied=3 notFound=0 "
                                                     "disabled=0 unavailable=0 rejected=0 attempts=1"});
    // With the observe scope the change event updates the list: no read after the command.
    settle();
    EXPECT_EQ(pelloray.reads.load(), readsBefore);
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
        c.send("not a uuid");
        settle();
        EXPECT_EQ(pelloray.callCount(), calls) << c.source;
        c.send(pelloray.id(1).string());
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
    pelloray.answer = [top](const std::vector<DockVisibilityChange>& changes, int call) {
        auto out = Pelloray::allApplied(changes);
        for (auto& o : out)
            if (o.dockID == top && call <= 2)
                o = DockVisibilityOutcome(top, DockVisibilityStatus::unavailable, std::nullopt, std::string("busy"));
        return out;
    };
    applyWork();
    ASSERT_TRUE(waitForLog("Pelloray visibility retry source=preset:Work attempt=1 docks=1 delaySeconds=0.400000"));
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
    EXPECT_EQ(describe(calls[2], pelloray), std::vector<std::string>{"hide Top"});
    EXPECT_EQ(service->lastCommandFeedback()->message,
              "Applied 2 of 3 dock changes. Not applied: 1 temporarily unavailable.");
    const auto log = serviceLog();
    ASSERT_GE(log.size(), 2u);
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
    advance(2);
    EXPECT_EQ(pelloray.callCount(), 1u);
    EXPECT_EQ(service->lastCommandFeedback()->message, "Applied 1 of 2 dock changes. Not applied: 1 no longer exists.");
    EXPECT_EQ(serviceLog().back(), "Pelloray visibility not applied source=preset:Two dock=" + right.string()
                                       + " status=notFound message=");
}

TEST_F(PellorayVisibilityTest, RefusedCommandsSendNothing)
{
    std::vector<std::string> many;
    for (int i = 0; i < 65; ++i)
        many.push_back(Uuid::generate().string());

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
        const auto before = service->statusMessage();
        c.send(t);
        settle();
        EXPECT_EQ(pelloray.callCount(), 0u);
        EXPECT_EQ(service->statusMessage(), c.status.empty() ? before : c.status);
        EXPECT_FALSE(service->lastCommandFeedback());
        if (c.status.starts_with("Pelloray is not running")) {
            EXPECT_EQ(integration->connectionStatus(), TarnwickIntegration::ConnectionStatus::disconnected);
            EXPECT_TRUE(integration->availableDocks().empty());
        }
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
        for (auto& o : out)
            if (o.dockID == top && call == 1)
                o = DockVisibilityOutcome(top, DockVisibilityStatus::unavailable, std::nullopt, std::nullopt);
        return out;
    };
    applyWork();
    ASSERT_TRUE(waitForLog("Pelloray visibility retry source=preset:Work attempt=1"));
    service->showDock(pelloray.id(1).string());
    ASSERT_TRUE(waitForFeedback());
    EXPECT_EQ(service->lastCommandFeedback()->source, "single:show");
    advance(0.4);
    ASSERT_TRUE(waitForLog("Pelloray visibility superseded source=preset:Work"));
    settle();
    EXPECT_EQ(pelloray.callCount(), 2u);
    EXPECT_EQ(service->lastCommandFeedback()->source, "single:show");
    EXPECT_EQ(service->lastCommandFeedback()->message, "Applied 1 of 1 dock change.");
}

TEST_F(PellorayVisibilityTest, DisconnectDuringTheWaitDropsTheResend)
{
    connected();
    const auto top = pelloray.id(2);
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
    advance(1);
    EXPECT_EQ(pelloray.callCount(), 1u);
    EXPECT_FALSE(service->lastCommandFeedback());
}

TEST_F(PellorayVisibilityTest, AnUnansweredCallFailsAfterTwentySecondsAndRefreshes)
{
    connected();
    pelloray.hang = true;
    applyWork();
    ASSERT_TRUE(waitForCalls(1));
    const int readsBefore = pelloray.reads;
    advance(19.9);
    EXPECT_FALSE(service->lastCommandFeedback());
    pelloray.hang = false;
    advance(0.1);
    ASSERT_TRUE(waitForFeedback());
    EXPECT_EQ(service->lastCommandFeedback()->message,
              "Pelloray did not confirm the change: " + Service::message(WyrloError(WyrloError::Case::timedOut))
                  + " The dock list will refresh.");
    EXPECT_TRUE(waitForLog("Pelloray visibility failed source=preset:Work error="));
    // The refresh runs at once: a read on the live session, or a new session.
    EXPECT_TRUE(waitFor([&] { return pelloray.reads > readsBefore; }));
}

TEST_F(PellorayVisibilityTest, ASessionReplacedDuringTheCallLeavesNoFeedback)
{
    connected();
    pelloray.hang = true;
    applyWork();
    ASSERT_TRUE(waitForCalls(1));
    const auto generation = service->generation();
    ASSERT_EQ(run(service->closeConnection()), nullptr);
    EXPECT_NE(service->generation(), generation);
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
    pellorayAnswers = false;
    start();
    ASSERT_NE(service->state().kind(), StateKind::connected);
    pellorayAnswers = true;
    applyWork();
    ASSERT_TRUE(waitForFeedback());
    EXPECT_EQ(service->state().kind(), StateKind::connected);
    EXPECT_EQ(pelloray.callCount(), 1u);
    EXPECT_EQ(service->lastCommandFeedback()->message, "Applied 3 of 3 dock changes.");
}

TEST_F(PellorayVisibilityTest, WithoutTheObserveScopeTheDocksAreReadAfterTheCommand)
{
    connected({"pelloray.docks.read", "pelloray.docks.control"});
    const int readsBefore = pelloray.reads;
    applyWork();
    ASSERT_TRUE(waitForFeedback());
    EXPECT_TRUE(waitFor([&] { return pelloray.reads == readsBefore + 1; }));
}

} // namespace
} // namespace tarnwick
