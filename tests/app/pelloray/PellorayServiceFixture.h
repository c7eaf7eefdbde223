/*
 * Builds both ends of a Pelloray connection in one process and drives them with one virtual clock
 * and the shared main queue. SetUp creates the integration and starts the provider; a test then
 * usually calls install, grant and start in that order, since the service finds its copy and its
 * grant in the workspace and the stores. It reaches the provider through the endpoint resolver set
 * in make, which looks up a port by the credential that grant saved on both sides. TearDown stops
 * the service before the provider.
 */
#pragma once
// A Pelloray consumer service under test: a real provider of the docks contract in this process
// (loopback TLS, the grant's pinned identity), a virtual clock, a scripted grant store, workspace
// and settings, and a core framework of its own.
#include "app/pelloray/PellorayWyrloService.h"
#include "platform/codesign/CodeSigning.h"
#include "platform/dispatch/Executors.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "tests/support/TempDir.h"
#include "wyrlo/provider/WyrloProvider.h"
#include "wyrlo/transport/DeadlineTimer.h"
#include "wyrlo/trust/BootstrapMessages.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>

namespace tarnwick::pelloraytest {

using Service = PellorayWyrloService;
using StateKind = Service::StateKind;
using platform::Url;
using platform::Uuid;
using wyrlo::PairingCredential;
using wyrlo::PairingRecord;
using wyrlo::WyrloError;

const std::string kV5 = "com.ovrinstudio.Pelloray";
const std::string kV4 = "tamblor.pelloray";
// Taken from the running build, so the identity that grant() records carries the team this binary
// reports.
const std::string kTeam(platform::codesign::buildTeamIdentifier());
const std::set<std::string> kAll{"pelloray.docks.read", "pelloray.docks.control", "pelloray.docks.observe"};

inline auto& queue()
{
    return platform::MainQueue::shared();
}

// Runs a coroutine of the service on the main queue until it ends; its failure, if any.
inline std::exception_ptr run(asio::awaitable<void> work)
{
    // The flag and the error are shared with the completion handler because it may still run after
    // the 30-second wait has given up and this function has returned.
    auto done = std::make_shared<bool>(false);
    auto error = std::make_shared<std::exception_ptr>();
    asio::co_spawn(platform::mainQueueExecutor(), std::move(work), [done, error](std::exception_ptr e) {
        *error = e;
        *done = true;
    });
    // A timeout is reported by this expectation and not by the result, which is then still null.
    // Work that waits for the virtual clock does not end here unless something advances that
    // clock.
    EXPECT_TRUE(queue().runUntil([done] { return *done; }, std::chrono::seconds(30)));
    return *error;
}

// Gives queued work a chance to run when there is no condition to wait for, as before a check that
// nothing happened. The predicate is never true, so the five rounds of 20 ms take about 100 ms.
inline void settle()
{
    for (int i = 0; i < 5; ++i)
        queue().runUntil([] { return false; }, std::chrono::milliseconds(20));
}

inline bool isCancelled(std::exception_ptr error)
{
    return error && wyrlo::isCancellation(error);
}

// Rethrows the error to look at it, since an exception_ptr gives no direct access to its
// exception. A null pointer and an exception of another type both give an empty result.
inline std::optional<WyrloError::Case> wyrloCase(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const WyrloError& e) {
        return e.errorCase();
    } catch (...) {
    }
    return std::nullopt;
}

// Settings in public fields, so a test can flip one after the service has connected. They start
// with Wyrlo on, the legacy transport off and no preferred provider.
class FakeSettings final : public PellorayWyrloSettings {
public:
    bool wyrlo = true;
    bool legacy = false;
    std::optional<std::string> preferred;
    bool wyrloEnabled() const override { return wyrlo; }
    void setWyrloEnabled(bool value) override { wyrlo = value; }
    bool legacyEnabled() const override { return legacy; }
    void setLegacyEnabled(bool value) override { legacy = value; }
    std::optional<std::string> preferredProvider() const override { return preferred; }
    void setPreferredProvider(const std::string& bundleID) override { preferred = bundleID; }
};

// Answers questions about copies from maps keyed by bundle identifier. Running and installed
// copies are kept apart, so a test can make Pelloray quit by clearing one map while it stays
// installed.
class FakeWorkspace final : public PellorayWorkspace {
public:
    std::map<std::string, std::vector<std::optional<Url>>> running;
    std::map<std::string, std::vector<Url>> installed;
    bool signatureValid = true;
    // An installation state other than the one the copies give.
    std::map<std::string, wyrlo::IntegrationDiscovery::Availability> availability;
    int verifications = 0;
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
        // A scripted availability goes before the state derived from the copies, but still carries
        // the first installed copy if there is one. Without an entry, no copies means notInstalled
        // and any copy means available; the team is not looked at.
        if (auto it = availability.find(std::string(id)); it != availability.end())
            return {it->second, copies.empty() ? std::nullopt : std::optional<Url>(copies.front())};
        if (copies.empty())
            return {wyrlo::IntegrationDiscovery::Availability::notInstalled, std::nullopt};
        return {wyrlo::IntegrationDiscovery::Availability::available, copies.front()};
    }
    void verifyBundle(const Url&, std::string_view, std::string_view) const override
    {
        // The interface declares this method const, so the counter is raised through a cast; the
        // fixture creates the object non-const, which makes that valid. Counting comes before the
        // check, so refused verifications are included.
        ++const_cast<FakeWorkspace*>(this)->verifications;
        if (!signatureValid)
            throw WyrloError(WyrloError::Case::permissionDenied);
    }
    platform::NotificationCenter& notificationCenter() override { return center; }
};

// Each call generates a new id, so two docks with the same name remain different docks. Without a
// position the summary carries none.
inline wyrlo::PelloraySummary dock(const std::string& name, std::optional<wyrlo::PellorayPosition::Case> position)
{
    std::optional<wyrlo::PellorayPosition> pos;
    if (position)
        pos = wyrlo::PellorayPosition(*position);
    std::vector<wyrlo::PellorayItemSummary> items{wyrlo::PellorayItemSummary(
        Uuid::generate(), "Mail", wyrlo::PellorayItemKind::application, std::string("com.apple.mail"), std::nullopt,
        std::nullopt)};
    return wyrlo::PelloraySummary(Uuid::generate(), name, true, true, pos, 1, items);
}

// Pelloray's side: the docks contract served to the grant, counting the calls. Every visibility
// call is recorded and answered by `answer` (all applied unless a test says otherwise); `hang`
// leaves calls unanswered.
struct Pelloray {
    using Answer = std::function<std::vector<wyrlo::DockVisibilityOutcome>(
        const std::vector<wyrlo::DockVisibilityChange>&, int call)>;

    std::shared_ptr<wyrlo::InMemoryIntegrationPersistence> grants = std::make_shared<wyrlo::InMemoryIntegrationPersistence>();
    std::shared_ptr<wyrlo::WyrloProvider> provider;
    std::shared_ptr<platform::Clock> clock;
    // Read when start() creates the provider, which the fixture's SetUp does, so a test class has
    // to change it in its constructor.
    double handlerTimeout = wyrlo::WyrloProvider::defaultHandlerTimeout;
    // Taken by snapshot(), callCount(), recorded(), change() and the visibility part of handle().
    // It is not recursive, and `answer` runs while it is held, so an answer must not call any of
    // those methods.
    std::mutex mutex;
    Uuid session = Uuid::generate();
    std::int64_t revision = 1;
    // Tests rely on this order: id(0) is Left, id(1) is Right and id(2) is Top. change() appends
    // at the end, so these indexes stay valid.
    std::vector<wyrlo::PelloraySummary> docks{dock("Left", wyrlo::PellorayPosition::left),
                                              dock("Right", wyrlo::PellorayPosition::right),
                                              dock("Top", wyrlo::PellorayPosition::top)};
    std::atomic<int> reads{0};
    std::atomic<int> observes{0};
    std::vector<std::vector<wyrlo::DockVisibilityChange>> calls;
    Answer answer;
    std::atomic<bool> hang{false};

    Uuid id(std::size_t index) const { return docks[index].id; }

    wyrlo::PelloraysSnapshot snapshot()
    {
        std::lock_guard lock(mutex);
        return wyrlo::PelloraysSnapshot(session, revision, wyrlo::PellorayGeneration::pelloray5, "5.0", docks);
    }

    std::size_t callCount()
    {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    std::vector<std::vector<wyrlo::DockVisibilityChange>> recorded()
    {
        std::lock_guard lock(mutex);
        return calls;
    }

    static std::vector<wyrlo::DockVisibilityOutcome> allApplied(const std::vector<wyrlo::DockVisibilityChange>& changes)
    {
        std::vector<wyrlo::DockVisibilityOutcome> out;
        for (const auto& change : changes)
            out.emplace_back(change.dockID, wyrlo::DockVisibilityStatus::applied,
                             change.action != wyrlo::DockVisibilityAction::hide, std::nullopt);
        return out;
    }

    asio::awaitable<wyrlo::JSONValue> handle(std::string action, wyrlo::JSONValue payload)
    {
        // An action other than setVisibility gets the current snapshot as its reply; observe
        // raises its own counter and the rest count as reads.
        if (action != wyrlo::PellorayDocksAPI::setVisibility) {
            (action == wyrlo::PellorayDocksAPI::observe ? observes : reads)++;
            co_return wyrlo::JSONValue::encoding(snapshot());
        }
        auto request = payload.decode<wyrlo::SetDockVisibilityRequest>();
        std::vector<wyrlo::DockVisibilityOutcome> outcomes;
        int call = 0;
        {
            // The lock ends with this block, before the possible wait below. Held across that
            // wait, it would block callCount() in a test that is watching a hanging call.
            std::lock_guard lock(mutex);
            calls.push_back(request.changes);
            // Taken after the push, so the first call is number 1. Scripted answers compare
            // against this number, for example to fail just the first two calls.
            call = static_cast<int>(calls.size());
            outcomes = answer ? answer(request.changes, call) : allApplied(request.changes);
        }
        // The call is recorded before it hangs, so a test can wait for callCount() and then move
        // the clock. The hour is virtual, and the flag is read once, so clearing it later does not
        // wake a call that is already sleeping.
        if (hang) {
            auto waitClock = clock;
            co_await wyrlo::DeadlineTimer::sleep(3600, waitClock);
        }
        co_return wyrlo::JSONValue::encoding(wyrlo::SetDockVisibilityResult(call, outcomes));
    }

    void start(std::shared_ptr<platform::Clock> c)
    {
        clock = std::move(c);
        provider = wyrlo::WyrloProvider::create(
            wyrlo::IntegrationStore::create(grants), wyrlo::PellorayDocksAPI::schema(),
            std::string(wyrlo::PellorayDocksAPI::observe),
            [this](std::string action, wyrlo::JSONValue payload) { return handle(std::move(action), std::move(payload)); },
            wyrlo::WyrloProvider::defaultIdleTimeout, handlerTimeout, clock);
        EXPECT_EQ(run(provider->restore()), nullptr);
    }
    void stop()
    {
        if (provider)
            run(provider->stop());
    }
    void change(std::string name)
    {
        {
            // The lock is released before publishing because snapshot() takes the same mutex. The
            // higher revision sets the new snapshot apart from earlier ones.
            std::lock_guard lock(mutex);
            docks.push_back(dock(std::move(name), std::nullopt));
            ++revision;
        }
        run(provider->publish(std::string(wyrlo::PellorayDocksAPI::changed), wyrlo::JSONValue::encoding(snapshot())));
    }
};

class PellorayServiceFixture : public ::testing::Test {
protected:
    // The temporary folder and HOME come first, so they are in place while the later members are
    // built and are destroyed after them.
    testing::TempDir home{"pelloray-wyrlo"};
    testing::ScopedEnv homeEnv{"HOME", home.path().string()};
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    std::shared_ptr<wyrlo::InMemoryIntegrationPersistence> saved = std::make_shared<wyrlo::InMemoryIntegrationPersistence>();
    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    // The integration receives plain pointers to these two centers, so they are declared before it
    // and outlive the fixture's reference to it.
    platform::NotificationCenter integrationWorkspace, local;
    std::shared_ptr<TarnwickIntegration> integration;
    Pelloray pelloray;
    int resolutions = 0;
    // Read at each endpoint lookup, so a test can let the first connection time out and a later
    // one succeed. False gives timedOut.
    bool pellorayAnswers = true;
    // How Pelloray refuses the grant's connection, when it does.
    std::optional<WyrloError::Case> pellorayRefuses;
    std::shared_ptr<Service> service;
    // Pelloray's consent, scripted; the service's own connection when empty.
    decltype(Service::Dependencies::requestGrant) requestGrant;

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
        // The provider runs before the test body begins, which grant() depends on when it calls
        // restore() on it.
        pelloray.start(clock);
    }

    void TearDown() override
    {
        // The service may be missing if the test never made one. It stops while the provider can
        // still answer, and the final settle() runs what both left on the shared queue, so that it
        // does not spill into a later test.
        if (service)
            run(service->stop());
        pelloray.stop();
        settle();
    }

    // Registers a copy as both installed and running. A second call for the same id adds an
    // installed copy but replaces the running one. The bundle is just a folder with Contents,
    // which suffices because the fake verifyBundle never opens it.
    Url install(const std::string& id, const std::string& folder = "Applications/Pelloray 5.app")
    {
        auto path = home.path() / folder;
        std::filesystem::create_directories(path / "Contents");
        auto url = Url::fileURL(path, true);
        workspace->installed[id].push_back(url);
        workspace->running[id] = {url};
        return url;
    }

    // A grant Pelloray gave: saved on both sides.
    PairingRecord grant(const std::string& provider, std::set<std::string> scopes = kAll)
    {
        PairingRecord record{PairingCredential::generate(), provider, std::string("Tarnwick"), std::nullopt,
                             std::move(scopes), wyrlo::AppIdentity{"com.ovrin.Tarnwick", kTeam}};
        // Each store is read, extended and written back, so earlier grants survive. Both get the
        // same credential, because the resolver uses it to find the provider's port.
        auto stored = saved->stored();
        stored.push_back(record);
        saved->setStored(stored);
        auto theirs = pelloray.grants->stored();
        theirs.push_back(record);
        pelloray.grants->setStored(theirs);
        // The provider is already running, so it has to load its store again to learn of the new
        // grant.
        run(pelloray.provider->restore());
        return record;
    }

    void make()
    {
        Service::Dependencies d;
        d.store = wyrlo::IntegrationStore::create(saved);
        d.integration = integration;
        d.clock = clock;
        d.workspace = workspace;
        d.settings = settings;
        d.bundleID = "com.ovrin.Tarnwick";
        // Counts the lookup first, so failed attempts are included in `resolutions`. A scripted
        // refusal goes before the timeout: with both set, the service sees the refusal.
        d.resolveEndpoint = [this](Uuid credential, Url, std::string) -> asio::awaitable<std::uint16_t> {
            ++resolutions;
            if (pellorayRefuses)
                throw WyrloError(*pellorayRefuses);
            if (!pellorayAnswers)
                throw WyrloError(WyrloError::Case::timedOut);
            auto ports = co_await pelloray.provider->endpoints();
            auto port = ports.find(credential);
            // A credential the provider has no endpoint for looks the same as a Pelloray that does
            // not answer.
            if (port == ports.end())
                throw WyrloError(WyrloError::Case::timedOut);
            co_return port->second;
        };
        d.requestGrant = requestGrant;
        service = Service::create(std::move(d));
    }

    void start()
    {
        make();
        // A failed assertion ends this method but not the test that called it, so callers check
        // the resulting state themselves.
        ASSERT_EQ(run(service->start()), nullptr);
    }
};

} // namespace tarnwick::pelloraytest
