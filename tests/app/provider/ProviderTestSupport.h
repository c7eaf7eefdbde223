/*
 * Builds a preset provider service for tests whose dependencies read from, or record into, one
 * ProviderWorld. A test scripts the next answers through plain fields such as sinceApply,
 * mivorelInstall or offerFailure, and reads vectors and counters to learn what the service asked
 * for. The dependency lambdas hold a raw pointer to the world, so the service's work has to end
 * before the world does. Results come back through the main queue, so the usual order is to build
 * the world, start it, trigger an action, run the queue until a condition holds, and then check.
 */
#pragma once
// One provider world: a private HOME with the real store file and the preset store over it, the
// grants in memory, a virtual clock for the debounce and the offer's life, and scripted stand-ins
// for the apply engine, the consent window, the connection host and the offer sender.
#include "app/provider/WyrloIntegrationService.h"
#include "core/model/DockPreset.h"
#include "platform/dispatch/VirtualClock.h"
#include "tests/app/presets/PresetTestSupport.h"
#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/transport/WyrloClient.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

using platform::Uuid;
using wyrlo::PairingCredential;
using wyrlo::PairingRecord;
using Service = WyrloIntegrationService;

inline const std::string kTeam = "OVRN7T4K2Q";
inline const std::set<std::string> kAllScopes{"tarnwick.presets.read", "tarnwick.presets.apply", "tarnwick.presets.observe"};

// A fresh credential is generated on each call, so two grants for the same consumer still differ
// in their id. A test that needs the id later has to keep the record it passed in.
inline PairingRecord grantFor(std::string label, wyrlo::AppIdentity consumer, std::set<std::string> scopes = kAllScopes)
{
    return PairingRecord{PairingCredential::generate(), "com.ovrin.Tarnwick", std::move(label), std::nullopt,
                         std::move(scopes), std::move(consumer)};
}

inline wyrlo::AppIdentity mivorel() { return {"com.ovrin.Mivorel", kTeam}; }
inline wyrlo::AppIdentity notekeeper() { return {"com.example.Notekeeper", kTeam}; }

// The application path is the same for all identities, so requests from two apps differ in the
// identity and not in the file URL.
inline Service::ConnectionRequest requestFrom(wyrlo::AppIdentity identity, std::set<std::string> scopes = kAllScopes,
                                              std::optional<Uuid> replaces = std::nullopt,
                                              std::optional<Uuid> origin = std::nullopt)
{
    wyrlo::VerifiedApplication app{identity, *platform::Url::parse("file:///Applications/App.app/"), 4242, std::nullopt};
    return Service::ConnectionRequest{std::move(app), std::move(scopes), replaces, origin};
}

// Counts the showings and closings; hands them on to a real window when given one.
struct RecordingConsent final : Service::ConsentPresenter {
    int shows = 0;
    int closes = 0;
    // Not owned. While it is null a showing is counted and nothing is put on screen, so the test
    // answers through the service itself.
    Service::ConsentPresenter* forward = nullptr;
    void show(const std::shared_ptr<Service>& service) override
    {
        ++shows;
        if (forward)
            forward->show(service);
    }
    void close() override
    {
        ++closes;
        if (forward)
            forward->close();
    }
};

struct RecordingHost final : Service::ConnectionHost {
    // Filled by makeConnectionHost, so a test can call the approval the way a real host would.
    Service::Approval approval;
    std::vector<std::string> urls;
    int stops = 0;
    void handleIntegrationURL(const wyrlo::AuthenticatedAppMessage& message) override { urls.push_back(message.url); }
    // The completion is posted instead of being called from inside stop(), so the service's own
    // stop cannot finish until the main queue runs.
    void stop(std::function<void()> done) override
    {
        ++stops;
        platform::MainQueue::shared().post(std::move(done));
    }
};

// One recorded apply request. The world stores `done` without calling it, so the apply counts as
// unfinished until the test calls it.
struct ApplyCall {
    std::vector<std::string> apps;
    std::vector<DockItemDescriptor> items;
    std::string name;
    Uuid id;
    std::function<void()> done;
};

// The outcome of one approval.
struct ApprovalResult {
    // Tells "not answered yet" from "answered without an error", as `error` is null in both cases.
    bool done = false;
    std::exception_ptr error;
    std::optional<PairingRecord> record;
    std::string describe() const { return wyrlo::testing::describe(error); }
};

struct ProviderWorld {
    // Members are built in this order and destroyed in reverse. The private home comes before the
    // store that lives in it, and the store and hotkeys come before the preset manager that is
    // constructed from them.
    TestHome home;
    StoreStack store;
    TestHotkeys hotkeys;
    DockPresetManager presets{store.context(), false, hotkeys.onPresetDeleted()};
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    std::shared_ptr<wyrlo::InMemoryIntegrationPersistence> persistence;
    std::shared_ptr<wyrlo::IntegrationStore> grants;
    platform::NotificationCenter center;
    // Handed to the service as it stands. Advancing the virtual clock does not change it, so a
    // test that wants a recent apply sets it by hand.
    double sinceApply = 1000;
    std::optional<Uuid> lastApplied;
    std::vector<ApplyCall> applies;
    std::vector<std::pair<std::string, std::uint16_t>> endpointAnswers;
    RecordingConsent consent;
    // The same host is returned for each makeConnectionHost call. Its urls and stops therefore add
    // up over a reload, while hostsMade counts how often a host was asked for.
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    int hostsMade = 0;
    wyrlo::IntegrationDiscovery::Installation mivorelInstall{wyrlo::IntegrationDiscovery::Availability::notInstalled, std::nullopt};
    // When set, Mivorel is looked for this way (the real discovery) instead of `mivorelInstall`.
    std::function<wyrlo::IntegrationDiscovery::Installation()> findMivorel;
    std::vector<Service::OfferMessage> offers;
    // Stays in force until the test clears it, so later offers fail too.
    std::exception_ptr offerFailure;
    std::shared_ptr<Service> service;

    // Puts the stored grants into the persistence before the service exists, but does not start
    // it. This leaves tests free to send early URLs or script a failing load first.
    explicit ProviderWorld(std::vector<PairingRecord> stored = {})
    {
        persistence = std::make_shared<wyrlo::InMemoryIntegrationPersistence>(std::move(stored));
        grants = wyrlo::IntegrationStore::create(persistence);
        Service::Dependencies d;
        d.store = grants;
        d.fetchFirstPresets = [this](std::size_t limit) { return presets.fetchFirstPresets(limit); };
        d.fetchPresetByID = [this](const Uuid& id) { return presets.fetchPresetByID(id); };
        d.presetContext = [this] { return &store.context(); };
        d.lastAppliedID = [this] { return lastApplied; };
        d.secondsSinceLastApply = [this] { return sinceApply; };
        d.runApply = [this](std::vector<std::string> apps, std::vector<DockItemDescriptor> items, std::string name,
                            Uuid id, std::function<void()> done) {
            applies.push_back({std::move(apps), std::move(items), std::move(name), id, std::move(done)});
        };
        d.answerEndpointRequest = [this](const std::string& url, const Uuid&, std::uint16_t port) {
            endpointAnswers.emplace_back(url, port);
        };
        d.makeConnectionHost = [this](const std::string&, Service::Approval approval) {
            ++hostsMade;
            host->approval = std::move(approval);
            return std::static_pointer_cast<Service::ConnectionHost>(host);
        };
        d.findMivorel = [this] { return findMivorel ? findMivorel() : mivorelInstall; };
        d.sendOffer = [this](Service::OfferMessage offer) -> asio::awaitable<void> {
            // Recorded before the failure is thrown, so offers that fail to send are counted as
            // well.
            offers.push_back(offer);
            if (offerFailure)
                std::rethrow_exception(offerFailure);
            co_return;
        };
        d.consent = &consent;
        d.notificationCenter = &center;
        d.clock = clock;
        d.bundleID = "com.ovrin.Tarnwick";
        d.makerTeamID = kTeam;
        service = Service::create(std::move(d));
    }

    // Waits for the stop to be reported while the members are still alive, because the
    // dependencies and the callback refer to this object and this stack frame.
    ~ProviderWorld()
    {
        bool stopped = false;
        service->stop([&] { stopped = true; });
        runUntil([&] { return stopped; });
    }

    // The 30 second limit turns a result that does not arrive into a false return instead of a
    // hanging test.
    static bool runUntil(const std::function<bool()>& predicate)
    {
        return platform::MainQueue::shared().runUntil(predicate, std::chrono::seconds(30));
    }

    // Returns once the start has reported, which it also does after a failed load. The assertion
    // leaves this helper alone, and the calling test goes on.
    void start()
    {
        bool done = false;
        service->start([&] { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; }));
    }

    // Runs the main queue until every queued result has arrived.
    void settle()
    {
        // The condition is false throughout, so each round lasts its full 20 ms, about 100 ms in
        // all. This suits checks that nothing happens, where there is no condition to wait for.
        for (int i = 0; i < 5; ++i) {
            platform::MainQueue::shared().runUntil([] { return false; }, std::chrono::milliseconds(20));
        }
    }

    // Inserts into the context without saving; call save() to write the store. The order is
    // narrowed to 16 bits, so it must lie between -32768 and 32767.
    std::shared_ptr<DockPreset> addPreset(const std::string& name, int order, std::optional<std::string> apps = "[]")
    {
        auto p = store.context().insertNewObject<DockPreset>();
        p->setId(Uuid::generate());
        p->setName(name);
        p->setOrder(static_cast<std::int16_t>(order));
        p->setApps(apps);
        p->setCreatedAt(std::chrono::system_clock::now());
        return p;
    }
    void save() { EXPECT_TRUE(store.context().save().has_value()); }

    std::shared_ptr<ApprovalResult> approve(const Service::ConnectionRequest& request)
    {
        // Shared with the callback, so an answer that arrives after the test has let go of the
        // result still has somewhere to go.
        auto result = std::make_shared<ApprovalResult>();
        service->approveConnection(request, [result](std::exception_ptr e, std::optional<PairingRecord> r) {
            result->done = true;
            result->error = e;
            result->record = std::move(r);
        });
        return result;
    }
    void waitFor(const std::shared_ptr<ApprovalResult>& result) { ASSERT_TRUE(runUntil([&] { return result->done; })); }

    // Moves the clock and runs what falls due, the presets event (read on a queue of its own) included.
    void advance(std::chrono::milliseconds step)
    {
        // The order matters: the first drain runs the timers that fell due, which can begin a
        // presets read. The wait lets that read finish on its own queue, and the second drain
        // delivers what it posted back.
        clock->advance(step);
        platform::MainQueue::shared().drain();
        service->waitForPresetsPublication();
        platform::MainQueue::shared().drain();
    }
};

} // namespace tarnwick::testing
