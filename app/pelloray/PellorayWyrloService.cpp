/*
 * Keeps one Wyrlo link to Pelloray alive on the main queue: it loads saved grants, answers offers,
 * and follows Pelloray's launches and ends. start() reloads the store, waits until installed
 * applications can be looked up, then sets ready_, replays the messages queued meanwhile and opens
 * the saved session. Later events go through reconcileConnection() to startAutomaticTask(), whose
 * coroutine re-checks the automation revision, the preferred provider and the session generation
 * before it acts. The flags busy_, pairingInProgress_, ready_ and stopping_ decide which requests
 * are turned away while another operation runs. stop() sets stopping_ first, then winds down the
 * connect flow, the automatic tasks and the session in that order.
 */
#include "app/pelloray/PellorayWyrloService.h"

#include "app/appsettings/AppSettings.h"
#include "platform/codesign/CodeSigning.h"
#include "platform/dispatch/ClockAwait.h"
#include "platform/dispatch/Executors.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/CredentialStore.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>

#include <cstdlib>
#include <mutex>
#include <set>

namespace tarnwick {

using wyrlo::WyrloError;

// ---- Settings and workspace over the system ------------------------------------------------------

namespace {

class ApplicationSettings final : public PellorayWyrloSettings {
public:
    // Keeps a reference to the settings, so they must outlive this object; the defaults are held
    // by value.
    ApplicationSettings(AppSettings& settings, platform::UserDefaults defaults)
        : settings_(settings), defaults_(std::move(defaults))
    {
    }
    bool wyrloEnabled() const override { return settings_.pellorayWyrloEnabled(); }
    void setWyrloEnabled(bool value) override { settings_.setPellorayWyrloEnabled(value); }
    bool legacyEnabled() const override { return settings_.integrateWithPelloray(); }
    void setLegacyEnabled(bool value) override { settings_.setIntegrateWithPelloray(value); }
    std::optional<std::string> preferredProvider() const override
    {
        defaults_.synchronize();
        return defaults_.stringForKey(preferredProviderKey);
    }
    void setPreferredProvider(const std::string& bundleID) override
    {
        defaults_.set(preferredProviderKey, platform::PlistValue(bundleID));
    }

private:
    AppSettings& settings_;
    // Mutable so that the const preferredProvider() can call synchronize() before it reads the
    // key.
    mutable platform::UserDefaults defaults_;
};

class SystemWorkspace final : public PellorayWorkspace {
public:
    std::vector<std::optional<platform::Url>> runningCopies(std::string_view bundleID) const override
    {
        // A running copy without a URL stays in the list as an empty entry.
        // resolvePreferredProvider() looks only at whether the list is empty, so dropping such an
        // entry would make a running Pelloray count as not running.
        std::vector<std::optional<platform::Url>> copies;
        // As announced: asked on the main thread at Pelloray's launches and ends.
        for (const auto& application : platform::Workspace::shared().announcedApplications(bundleID)) {
            auto url = application.bundleURL();
            copies.push_back(url.string().empty() ? std::nullopt : std::optional(url));
        }
        return copies;
    }
    std::vector<platform::Url> installedCopies(std::string_view bundleID) const override
    {
        return platform::Workspace::shared().urlsForApplications(bundleID);
    }
    wyrlo::IntegrationDiscovery::Installation findInstallation(std::string_view bundleID,
                                                               std::string_view teamID) const override
    {
        using Availability = wyrlo::IntegrationDiscovery::Availability;
        constexpr auto role = wyrlo::IntegrationDiscovery::Role::provider;
        auto found = wyrlo::IntegrationDiscovery::findInstallation(bundleID, teamID, role);
        if (found.availability != Availability::notInstalled)
            return found;
        // Discovery keeps only copies spelt exactly as asked, while the workspace finds an
        // identifier in any letter case: Pelloray 4 copies from before Wyrlo carry
        // "tamblor.pelloRay". Such a copy is installed, and too old unless it declares Wyrlo; a
        // copy that does can still not be verified, as it is signed under another identifier.
        std::set<std::string> spellings;
        // Copies that cannot be read or have no identifier are skipped, and so is the exact
        // spelling, which the first lookup has already answered. The set counts two copies with
        // the same other spelling once.
        for (const auto& url : platform::Workspace::shared().urlsForApplications(bundleID))
            if (auto bundle = platform::Bundle::atPath(url.filePath()); bundle && bundle->bundleIdentifier()
                                                                          && *bundle->bundleIdentifier() != bundleID)
                spellings.insert(*bundle->bundleIdentifier());
        if (spellings.empty())
            return found;
        // With two or more other spellings there is no single identifier to ask about, so the
        // answer is ambiguous and names no copy.
        if (spellings.size() > 1)
            return {Availability::ambiguousInstallation, std::nullopt};
        auto other = wyrlo::IntegrationDiscovery::findInstallation(*spellings.begin(), teamID, role);
        // Only an available result is lowered to unverified; another result, such as a copy that
        // is too old, passes through as discovery gave it.
        if (other.availability == Availability::available)
            other.availability = Availability::unverified;
        return other;
    }
    void verifyBundle(const platform::Url& applicationURL, std::string_view bundleID,
                      std::string_view teamID) const override
    {
        wyrlo::verifyApplicationBundle(applicationURL, bundleID, teamID);
    }
    platform::NotificationCenter& notificationCenter() override
    {
        return platform::Workspace::shared().notificationCenter();
    }
    void whenInstallationsReadable(std::function<void()> ready) override
    {
        platform::Workspace::shared().whenApplicationsIndexed(std::move(ready));
    }
};

// Guards the slot for both shared() and setShared(), which may be called from different threads.
std::mutex g_sharedMutex;
// Returns a reference into the slot, so the caller must hold g_sharedMutex for as long as it uses
// it.
std::shared_ptr<PellorayWyrloService>& sharedSlot()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<std::shared_ptr<PellorayWyrloService>> slot;
    return *slot;
}

} // namespace

std::shared_ptr<PellorayWyrloSettings> PellorayWyrloSettings::application()
{
    return over(AppSettings::shared(), platform::UserDefaults::standard());
}

std::shared_ptr<PellorayWyrloSettings> PellorayWyrloSettings::over(AppSettings& settings, platform::UserDefaults defaults)
{
    return std::make_shared<ApplicationSettings>(settings, std::move(defaults));
}

std::shared_ptr<PellorayWorkspace> PellorayWorkspace::system()
{
    return std::make_shared<SystemWorkspace>();
}

platform::Url PellorayWorkspace::locate(std::string_view bundleID) const
{
    return PellorayProviderLocator::resolve(runningCopies(bundleID), installedCopies(bundleID),
                                            PellorayProviderLocator::candidatePaths());
}

// ---- Tasks ------------------------------------------------------------------------------------------

struct PellorayWyrloService::Task {
    // Must live as long as the coroutine bound to its slot. The completion handler in spawn()
    // holds the task, which ensures this even when the caller drops its pointer.
    asio::cancellation_signal signal;
    // Becomes true when the coroutine has ended. A cancelled task stays not done until it has
    // unwound, so waiting for it still makes sense after cancel().
    bool done = false;
    bool cancelled = false;
    // Null after a normal end; meaningful only once done is true.
    std::exception_ptr error;
    std::vector<std::shared_ptr<wyrlo::Completion<>>> waiters;

    // Main thread. Reaches every wait of the task.
    void cancel()
    {
        if (done || cancelled)
            return;
        // Set before emit(), because emit() calls the installed handler directly and a nested
        // cancel() must find the flag already set.
        cancelled = true;
        signal.emit(asio::cancellation_type::terminal);
    }
};

// Starts the work on the main queue and records its end in the returned task. An exception leaving
// the coroutine is stored in the task and handed to its waiters, so it does not escape into the
// queue.
std::shared_ptr<PellorayWyrloService::Task> PellorayWyrloService::spawn(platform::MainQueue& queue,
                                                                        asio::awaitable<void> work)
{
    auto task = std::make_shared<Task>();
    auto slot = task->signal.slot();
    asio::co_spawn(platform::mainQueueExecutor(queue), std::move(work),
                   asio::bind_cancellation_slot(slot, [task](std::exception_ptr error) {
                       // The result is stored before the waiters are completed, so code that runs
                       // because of a completion and calls awaitTask() again gets the final result
                       // instead of joining a list that nobody will complete.
                       task->done = true;
                       task->error = error;
                       // Moved out first, so the loop walks a list that no other code can reach.
                       auto waiters = std::move(task->waiters);
                       task->waiters.clear();
                       for (auto& waiter : waiters)
                           waiter->complete(error);
                   }));
    return task;
}

// Gives the task's result to any number of callers: at once when it has ended, otherwise through a
// completion of the caller's own. A failure is thrown again in each of them. Cancelling a caller
// ends its wait but does not call cancel() on the task.
asio::awaitable<void> PellorayWyrloService::awaitTask(std::shared_ptr<Task> task)
{
    if (task->done) {
        if (task->error)
            std::rethrow_exception(task->error);
        co_return;
    }
    auto waiter = wyrlo::Completion<>::make();
    task->waiters.push_back(waiter);
    auto waiting = waiter->wait();
    co_await std::move(waiting);
}

// Waits in a second task, so the first one's result and cancellation are left as they are. The
// service is held weakly: if it is gone by then, the error is not logged, but done still runs.
void PellorayWyrloService::whenEnded(std::shared_ptr<Task> task, std::function<void()> done)
{
    std::weak_ptr<PellorayWyrloService> weak = weak_from_this();
    // The lambda takes its state as parameters and not as captures. The closure is a temporary
    // that dies at the end of this statement, while parameters are kept in the coroutine frame
    // across suspensions.
    spawn(queue(), [](std::weak_ptr<PellorayWyrloService> weak, std::shared_ptr<Task> task,
                      std::function<void()> done) -> asio::awaitable<void> {
        try {
            auto waiting = awaitTask(task);
            co_await std::move(waiting);
        } catch (...) {
            if (auto self = weak.lock())
                self->logIgnored("Pelloray Wyrlo operation ended with an error: {}", std::current_exception());
        }
        if (done)
            done();
    }(std::move(weak), std::move(task), std::move(done)));
}

// ---- Endpoint callbacks from the shell's routing ---------------------------------------------------

class PellorayWyrloService::ResolverAdapter final : public tarnwick::EndpointResolver {
public:
    // Refers to the service's resolver_, which is declared before resolverAdapter_ and is
    // therefore destroyed after it.
    explicit ResolverAdapter(wyrlo::EndpointResolver& resolver) : resolver_(resolver) {}
    void handleEndpointCallback(const std::string& url) override { resolver_.handleEndpointCallback(url); }

private:
    wyrlo::EndpointResolver& resolver_;
};

// ---- Creation ----------------------------------------------------------------------------------------

std::shared_ptr<PellorayWyrloService> PellorayWyrloService::shared()
{
    // Held during creation too, so two threads asking first get the same service. The mutex is not
    // recursive: nothing that create() reaches may call shared().
    std::lock_guard lock(g_sharedMutex);
    auto& slot = sharedSlot();
    if (!slot)
        slot = create();
    return slot;
}

// Passing null makes the next shared() call create a fresh service. If the slot held the last
// reference, the old service is destroyed here while the lock is held.
void PellorayWyrloService::setShared(std::shared_ptr<PellorayWyrloService> service)
{
    std::lock_guard lock(g_sharedMutex);
    sharedSlot() = std::move(service);
}

std::shared_ptr<PellorayWyrloService> PellorayWyrloService::create()
{
    return create(Dependencies{});
}

// The constructor is private, so std::make_shared cannot reach it. The service must be owned by a
// shared_ptr, because its methods use shared_from_this() and weak_from_this().
std::shared_ptr<PellorayWyrloService> PellorayWyrloService::create(Dependencies dependencies)
{
    return std::shared_ptr<PellorayWyrloService>(new PellorayWyrloService(std::move(dependencies)));
}

namespace {

// Fills in what the caller left out and keeps what was given. resolveEndpoint, endpointOpener and
// requestGrant may stay empty, so their users have to test for that.
PellorayWyrloService::Dependencies completed(PellorayWyrloService::Dependencies deps)
{
    if (!deps.mainQueue)
        deps.mainQueue = &platform::MainQueue::shared();
    if (!deps.clock)
        deps.clock = platform::Clock::shared();
    if (!deps.store)
        deps.store = wyrlo::IntegrationStore::create(
            std::make_shared<wyrlo::CredentialStore>(std::string(wyrlo::CredentialStore::consumerService)));
    if (!deps.integration)
        deps.integration = TarnwickIntegration::shared();
    if (!deps.workspace)
        deps.workspace = PellorayWorkspace::system();
    if (!deps.settings)
        deps.settings = PellorayWyrloSettings::application();
    if (deps.bundleID.empty())
        deps.bundleID = platform::Bundle::main().bundleIdentifier().value_or(wyrlo::PellorayWyrlo::tarnwickBundleID);
    if (deps.makerTeamID.empty())
        deps.makerTeamID = std::string(platform::codesign::buildTeamIdentifier());
    if (!deps.makeClient) {
        // The factory takes its own reference to the clock, which has been filled in above;
        // capturing deps would tie the lambda to a local that is moved away on return.
        auto clock = deps.clock;
        deps.makeClient = [clock](std::uint16_t port, const wyrlo::PairingCredential& credential) {
            return wyrlo::WyrloClient::create(port, credential, clock);
        };
    }
    return deps;
}

} // namespace

// deps_ is declared before resolver_ and connection_, so it is complete when they read the clock
// and the queue from it. Moving the member declarations would break this, as members are
// initialised in declaration order whatever this list says.
PellorayWyrloService::PellorayWyrloService(Dependencies dependencies)
    : deps_(completed(std::move(dependencies))),
      resolver_(deps_.clock, deps_.endpointOpener, wyrlo::EndpointResolver::defaultTimeout, *deps_.mainQueue),
      resolverAdapter_(std::make_unique<ResolverAdapter>(resolver_)),
      connection_(deps_.clock, *deps_.mainQueue)
{
}

// Asks the tasks to end without waiting for them. A coroutine that resumes later finds its weak
// pointer empty, so it must not touch the service without locking that pointer first.
PellorayWyrloService::~PellorayWyrloService()
{
    keepAliveTimer_.cancel();
    for (auto* task : {&eventTask_, &connectTask_, &connectFlowTask_})
        if (*task)
            (*task)->cancel();
    for (auto& task : automaticTasks_)
        task->cancel();
}

// Observers are notified on every call, since busy_ or the installations may have changed while
// state and text did not. The log line is written only when the pair differs: setting busy_ alone
// posts a notification but logs nothing.
void PellorayWyrloService::changed()
{
    // The state and the status line as the card shows them, once per change.
    std::pair<ConnectionState, std::string> now{state_, statusMessage_};
    if (loggedState_ != now) {
        loggedState_ = now;
        logger_.notice("Pelloray Wyrlo state={} status={}", platform::Public(std::string(stateName(state_.kind()))),
                       platform::Public(statusMessage_));
    }
    changes_.post(kChangedNotification);
}

void PellorayWyrloService::logIgnored(platform::LogFormat<1> format, const std::exception_ptr& error) const
{
    if (!wyrlo::isCancellation(error))
        logger_.notice(format, platform::Public(exceptionText(error)));
}

void PellorayWyrloService::setState(ConnectionState state)
{
    state_ = std::move(state);
    changed();
}

void PellorayWyrloService::setStatus(std::string text)
{
    statusMessage_ = std::move(text);
    changed();
}

// False for an absent identifier, so callers may dereference the optional once this has returned
// true.
bool PellorayWyrloService::hasGrant(const std::optional<std::string>& bundleID) const
{
    return bundleID && records_.count(*bundleID);
}

void PellorayWyrloService::stateAfterClose()
{
    setState(records_.empty() ? StateKind::notPaired : StateKind::disconnected);
}

// Pausing and resuming both advance the revision. A task started at revision 3 finds 5 after a
// pause and a resume, and so stays invalid although the gate is open again.
void PellorayWyrloService::pauseAutomation()
{
    automationGate_.isPaused = true;
    ++automationGate_.revision;
}

void PellorayWyrloService::resumeAutomation()
{
    automationGate_.isPaused = false;
    ++automationGate_.revision;
}

// ---- Routing --------------------------------------------------------------------------------------------

tarnwick::EndpointResolver* PellorayWyrloService::resolver()
{
    return resolverAdapter_.get();
}

void PellorayWyrloService::handleAuthenticatedMessage(const tarnwick::AuthenticatedAppMessage& message)
{
    if (message.verified)
        handleAuthenticatedMessage(*message.verified);
}

// Decides what to do with a message from Pelloray, on the main thread. The order of the checks
// matters, because an offer turned away before its id is recorded may be accepted when it arrives
// again.
void PellorayWyrloService::handleAuthenticatedMessage(const wyrlo::AuthenticatedAppMessage& message)
{
    if (stopping_)
        return;
    // Comes before the offer checks, so a reply still gets through while pairingInProgress_ is set
    // and offers are being turned away.
    connection_.routeConnectionReply(message);
    auto offer = wyrlo::IntegrationConnection::parseIntegrationOffer(message);
    if (!offer)
        return;
    const auto& sender = offer->provider.identity;
    if (!isAcceptableOffer(sender.bundleID, sender.teamID, offer->scopes))
        return;
    if (std::find(handledOffers_.begin(), handledOffers_.end(), offer->id) != handledOffers_.end())
        return;
    // Held back until start() has finished preparing. The id is not recorded yet, or the replay
    // would drop the offer as already handled. With four messages waiting, a fifth is discarded
    // and the older ones stay.
    if (!ready_) {
        if (queuedMessages_.size() < kMaxQueuedMessages)
            queuedMessages_.push_back(message);
        return;
    }
    if (busy_ || pairingInProgress_)
        return;
    handledOffers_.push_back(offer->id);
    // The list is in order of arrival, so the 33rd id pushes out the oldest.
    if (handledOffers_.size() > kMaxHandledOffers)
        handledOffers_.erase(handledOffers_.begin());
    if (!offer->replacesID) {
        beginConnectFlow(offer->provider.applicationURL, sender.bundleID, sender.teamID, offer->scopes, std::nullopt,
                         offer->id);
        return;
    }
    auto saved = records_.find(sender.bundleID);
    // An offer to replace a grant goes ahead only if it names the credential saved for that same
    // provider. With no saved record or a different id, no flow starts and the user is told what
    // to do.
    if (saved != records_.end() && saved->second.credential.id() == *offer->replacesID) {
        beginConnectFlow(offer->provider.applicationURL, sender.bundleID, sender.teamID, offer->scopes,
                         offer->replacesID, offer->id);
        return;
    }
    setStatus("This saved connection no longer matches Pelloray. Remove the old access in Pelloray, then connect again.");
}

// ---- Life -----------------------------------------------------------------------------------------------

void PellorayWyrloService::start(std::function<void()> done)
{
    // The running operation is given a shared pointer to the service, so the service lasts until
    // it ends. A repeated call finishes at once because started_ is set, so its done may run
    // before the first start has finished.
    whenEnded(spawn(queue(), wyrlo::keepingAlive(shared_from_this(), start())), std::move(done));
}

void PellorayWyrloService::stop(std::function<void()> done)
{
    whenEnded(spawn(queue(), wyrlo::keepingAlive(shared_from_this(), stop())), std::move(done));
}

asio::awaitable<void> PellorayWyrloService::start()
{
    auto self = shared_from_this();
    if (started_)
        co_return;
    // Set before the first suspension, so a second call made while this one waits returns without
    // doing the work twice.
    started_ = true;
    changed();
    deps_.integration->setWyrloBridge(std::static_pointer_cast<PellorayWyrloBridging>(self));
    auto reloading = reloadSavedAccess();
    co_await std::move(reloading);
    auto state = co_await asio::this_coro::cancellation_state;
    // reloadSavedAccess() returns without an error when a stop interrupts it, so its normal return
    // does not prove that starting may go on.
    if (stopping_ || state.cancelled() != asio::cancellation_type::none)
        co_return;
    // The installed copies are looked up once the folders are indexed, off the main thread.
    auto indexed = wyrlo::Completion<>::make();
    // The callback may come from another thread, or before this call returns. It captures only the
    // completion, so it does not touch the service's main-thread state.
    deps_.workspace->whenInstallationsReadable([indexed] { indexed->succeed(); });
    try {
        auto indexing = indexed->wait();
        co_await std::move(indexing);
    } catch (...) {
        co_return; // stopped meanwhile
    }
    if (stopping_)
        co_return;
    installWorkspaceObservers();
    refreshInstallations();
    // Must be true before the replay: otherwise the handler would queue the messages again, and
    // beginConnectFlow() would refuse their offers.
    ready_ = true;
    changed();
    auto queued = std::move(queuedMessages_);
    queuedMessages_.clear();
    for (const auto& message : queued)
        handleAuthenticatedMessage(message);
    // A replayed offer may have started a connect flow. That flow then decides the connection, so
    // the saved session is left unopened.
    if (connectFlowTask_)
        co_return;
    if (!deps_.settings->wyrloEnabled())
        co_return;
    if (hasGrant(activeProviderBundleID_)) {
        try {
            auto connecting = connectSaved(*activeProviderBundleID_, std::nullopt);
            co_await std::move(connecting);
        } catch (...) {
            // A saved session that cannot be opened does not make start() fail; the service stays
            // ready and later events may try again.
            logIgnored("Pelloray saved session not opened at start: {}", std::current_exception());
        }
    } else {
        reportNoSession();
    }
}

asio::awaitable<void> PellorayWyrloService::stop()
{
    auto self = shared_from_this();
    // Set before anything is awaited, so messages, connect flows and automatic work arriving
    // during the shutdown are refused.
    stopping_ = true;
    ready_ = false;
    queuedMessages_.clear();
    cancelConnect();
    if (connectFlowTask_) {
        // cancelConnect() has only asked the flow to end. Waiting here lets it unwind before the
        // session is closed below, and the local copy keeps the task alive even if the member is
        // reset meanwhile.
        auto flow = connectFlowTask_;
        try {
            auto waiting = awaitTask(flow);
            co_await std::move(waiting);
        } catch (...) {
            logIgnored("Pelloray connect flow ended with an error while stopping: {}", std::current_exception());
        }
    }
    observers_.clear();
    for (auto& task : automaticTasks_)
        task->cancel();
    automaticTasks_.clear();
    auto closing = closeConnection();
    co_await std::move(closing);
    changed();
}

// ---- Saved access ---------------------------------------------------------------------------------------

asio::awaitable<void> PellorayWyrloService::reloadSavedAccess()
{
    auto self = shared_from_this();
    if (stopping_ || pairingInProgress_ || busy_)
        co_return;
    // Stays set across the suspensions below and keeps out offers, connect flows and automatic
    // tasks while records_ is being replaced. The early returns below have to clear it again.
    busy_ = true;
    changed();
    auto closing = closeConnection();
    co_await std::move(closing);
    auto cancelled = [&]() -> asio::awaitable<bool> {
        auto state = co_await asio::this_coro::cancellation_state;
        co_return state.cancelled() != asio::cancellation_type::none;
    };
    auto checking = cancelled();
    if (stopping_ || co_await std::move(checking)) {
        busy_ = false;
        changed();
        co_return;
    }
    // The exception is kept for later because co_await is not allowed inside a catch block, and
    // the cancellation check must run before any result is applied.
    std::exception_ptr failure;
    std::vector<wyrlo::PairingRecord> loaded;
    try {
        auto loading = deps_.store->load();
        co_await std::move(loading);
        auto reading = deps_.store->records();
        loaded = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    auto checkingAgain = cancelled();
    if (stopping_ || co_await std::move(checkingAgain)) {
        busy_ = false;
        changed();
        co_return;
    }
    if (!failure) {
        storageError_.reset();
        records_.clear();
        const auto& known = *wyrlo::PellorayWyrlo::providerBundleIDs;
        // Records of providers that are not known are left out. If the store holds two records for
        // one provider, the later one wins.
        for (auto& record : loaded)
            if (std::find(known.begin(), known.end(), record.providerBundleID) != known.end())
                records_.insert_or_assign(record.providerBundleID, record);
        activeProviderBundleID_ = resolvePreferredProvider();
        // Written directly and not through setState(), so observers hear of the records, the state
        // and the text together in the changed() call below.
        state_ = records_.empty() ? StateKind::notPaired : StateKind::disconnected;
        logger_.notice("Pelloray Wyrlo store reloaded: grants={}", static_cast<long>(records_.size()));
        statusMessage_ = records_.empty() ? "Not connected." : "Connection saved.";
    } else {
        // A store that cannot be read leaves no usable grants. storageError_ records that this
        // differs from having none: it blocks new connect flows and automation, and keeps Wyrlo
        // from being switched off below.
        records_.clear();
        state_ = StateKind::notPaired;
        logger_.error("Pelloray Wyrlo store reload failed: {}", platform::Public(exceptionText(failure)));
        storageError_ = message(failure);
        statusMessage_ = "Saved connection unavailable: " + *storageError_;
    }
    changed();
    reconcileTransportSettings();
    busy_ = false;
    changed();
}

void PellorayWyrloService::refreshInstallations()
{
    std::map<std::string, wyrlo::IntegrationDiscovery::Installation> found;
    for (const auto& [bundleID, identity] : expectedSigners())
        found[bundleID] = deps_.workspace->findInstallation(identity.bundleID, identity.teamID);
    // The new map is built aside and then replaces the old one whole, with one entry per expected
    // signer even when no copy is installed.
    installations_ = std::move(found);
    changed();
}

// Requests cancellation without waiting for it, so the task pointers may still be set on return.
// Automation stays paused until resumeAutomation() runs, which keeps an automatic refresh from
// reopening what the user has just cancelled.
void PellorayWyrloService::cancelConnect()
{
    if (connectFlowTask_)
        connectFlowTask_->cancel();
    if (connectTask_)
        connectTask_->cancel();
    pauseAutomation();
    setStatus("Connection cancelled. Any saved access is still available.");
}

asio::awaitable<void> PellorayWyrloService::closeConnection()
{
    auto self = shared_from_this();
    // The task and its two identifying fields are dropped together before the first suspension, so
    // code running while the session closes no longer sees a connect task.
    if (connectTask_)
        connectTask_->cancel();
    connectTask_.reset();
    connectTaskID_.reset();
    connectTaskBundleID_.reset();
    auto closing = closeSession();
    co_await std::move(closing);
}

void PellorayWyrloService::beginConnectFlow(platform::Url applicationURL, std::string providerBundleID,
                                            std::string teamID, std::set<std::string> scopes,
                                            std::optional<platform::Uuid> replacesID,
                                            std::optional<platform::Uuid> offerID)
{
    // Refuses silently, so callers cannot tell from the return whether a flow began. Past this
    // point no other flow, reload or pairing is in progress.
    if (stopping_ || !ready_ || connectFlowTask_ || pairingInProgress_ || busy_ || storageError_)
        return;
    if (!scopes.count(wyrlo::PellorayWyrlo::readScope()))
        return;
    // One unsupported scope refuses the whole request; the set is not trimmed to the supported
    // part.
    for (const auto& scope : scopes)
        if (!supportedScopes().count(scope))
            return;
    // A new identifier for each flow, carried in the request, by which its later steps can be told
    // from those of an earlier flow.
    pairingGeneration_ = platform::Uuid::generate();
    connectPhase_ = ConnectPhase::openingProvider;
    pairingInProgress_ = true;
    pairingTargetBundleID_ = providerBundleID;
    lastConnectionTargetBundleID_ = providerBundleID;
    deps_.settings->setPreferredProvider(providerBundleID);
    // Lifts a pause left by an earlier cancel. The advanced revision also invalidates automatic
    // tasks started before this flow.
    resumeAutomation();
    // Takes the strings by move, so the copies into the members and the settings have to come
    // first.
    ConnectFlowRequest request{pairingGeneration_, std::move(providerBundleID), std::move(teamID), std::move(scopes),
                               replacesID, offerID, std::move(applicationURL)};
    connectFlowTask_ = spawn(queue(), runConnectFlow(weak_from_this(), std::move(request)));
    changed();
}

std::optional<std::string> PellorayWyrloService::resolvePreferredProvider() const
{
    std::set<std::string> running;
    for (const auto& id : *wyrlo::PellorayWyrlo::providerBundleIDs)
        if (!deps_.workspace->runningCopies(id).empty())
            running.insert(id);
    std::set<std::string> saved;
    for (const auto& [id, record] : records_)
        saved.insert(id);
    return choosePreferredProvider(deps_.settings->preferredProvider(), running, saved);
}

// Tells whether automatic work planned earlier may still act. The provider is resolved afresh, so
// a plan made for one provider fails here once another is launched or chosen and becomes the
// preferred one.
bool PellorayWyrloService::automationStillValid(std::uint64_t revision, const std::optional<std::string>& bundleID) const
{
    return !stopping_ && ready_ && !busy_ && !storageError_ && !connectFlowTask_ && deps_.settings->wyrloEnabled()
        && !automationGate_.isPaused && automationGate_.revision == revision && resolvePreferredProvider() == bundleID;
}

// Brings the link in line with the current provider: refresh or open when there is a grant, close
// a session that has lost its grant, or just report that there is none. It leaves a running
// connect task or flow alone.
void PellorayWyrloService::reconcileConnection()
{
    if (stopping_ || !deps_.settings->wyrloEnabled() || automationGate_.isPaused || connectFlowTask_ || connectTask_)
        return;
    const auto revision = automationGate_.revision;
    const auto generation = generation_;
    activeProviderBundleID_ = resolvePreferredProvider();
    changed();
    const auto active = activeProviderBundleID_;
    if (hasGrant(active)) {
        const auto now = deps_.clock->now();
        // Limits refreshes to one in two seconds. After one at 10.0 s, a call at 11.5 s returns
        // and one at 12.0 s goes through. The time is noted when the task is started, so a refresh
        // that fails counts as well.
        if (lastNetworkRefresh_ && now - *lastNetworkRefresh_ < platform::durationOfSeconds(kRefreshThrottleSeconds))
            return;
        lastNetworkRefresh_ = now;
        startAutomaticTask(revision, active, generation, true);
        return;
    }
    if (state_.kind() != StateKind::connected && !client_) {
        reportNoSession();
        return;
    }
    startAutomaticTask(revision, active, generation, false);
}

void PellorayWyrloService::startAutomaticTask(std::uint64_t revision, std::optional<std::string> bundleID,
                                              std::uint64_t generation, bool refresh)
{
    auto body = [](std::weak_ptr<PellorayWyrloService> weak, std::uint64_t revision, std::optional<std::string> bundleID,
                   std::uint64_t generation, bool refresh) -> asio::awaitable<void> {
        auto self = weak.lock();
        // Time may pass between planning and running. A changed generation means that the session
        // this work was planned for has since been closed or replaced.
        if (!self || !self->automationStillValid(revision, bundleID) || self->generation_ != generation)
            co_return;
        if (refresh) {
            try {
                if (self->state_.kind() == StateKind::connected && self->client_ && self->sessionBundleID_ == bundleID) {
                    auto reading = self->readSnapshot();
                    co_await std::move(reading);
                } else {
                    // The identifier is present here: reconcileConnection() is the one caller that
                    // asks for a refresh, and it does so after hasGrant() has confirmed it.
                    auto connecting = self->connectSaved(*bundleID, std::nullopt);
                    co_await std::move(connecting);
                }
            } catch (...) {
                self->logIgnored("Pelloray automatic refresh failed: {}", std::current_exception());
            }
            co_return;
        }
        auto closing = self->closeConnection();
        co_await std::move(closing);
        // Checked again because closing suspends: a connect flow begun meanwhile must not have its
        // state overwritten by the report that there is no session.
        if (self->automationStillValid(revision, bundleID))
            self->reportNoSession();
    };
    // Finished tasks are dropped as new ones start; at most a few are ever held.
    std::erase_if(automaticTasks_, [](const std::shared_ptr<Task>& task) { return task->done; });
    automaticTasks_.push_back(spawn(queue(), body(weak_from_this(), revision, std::move(bundleID), generation, refresh)));
}

// Leaves at most one transport on. Wyrlo wins if it is enabled and has grants or an unreadable
// store; otherwise it is switched off and the legacy setting keeps its value. Values are compared
// before writing, because a write runs the setting's observer.
void PellorayWyrloService::reconcileTransportSettings()
{
    auto& settings = *deps_.settings;
    if (settings.wyrloEnabled() && (storageError_ || !records_.empty())) {
        if (settings.legacyEnabled())
            settings.setLegacyEnabled(false);
        return;
    }
    if (!settings.legacyEnabled()) {
        if (settings.wyrloEnabled())
            settings.setWyrloEnabled(false);
        return;
    }
    if (settings.wyrloEnabled())
        settings.setWyrloEnabled(false);
    // Legacy was on when checked above, but switching Wyrlo off runs an observer that may have
    // changed it, so it is read again and restored if needed.
    if (!settings.legacyEnabled())
        settings.setLegacyEnabled(true);
}

void PellorayWyrloService::disableWyrloWhenNoAccess()
{
    if (records_.empty() && deps_.settings->wyrloEnabled())
        deps_.settings->setWyrloEnabled(false);
}

void PellorayWyrloService::installWorkspaceObservers()
{
    // The tokens are stored in the service itself, so a shared pointer in these callbacks could
    // form a cycle that keeps the service from being destroyed.
    std::weak_ptr<PellorayWyrloService> weak = weak_from_this();
    auto& center = deps_.workspace->notificationCenter();
    observers_.push_back(center.addObserver(platform::Workspace::didLaunchApplicationNotification,
                                            [weak](const platform::Notification& notification) {
                                                if (auto self = weak.lock())
                                                    self->handleLaunch(notification);
                                            }));
    observers_.push_back(center.addObserver(platform::Workspace::didTerminateApplicationNotification,
                                            [weak](const platform::Notification& notification) {
                                                if (auto self = weak.lock())
                                                    self->handleTerminate(notification);
                                            }));
}

namespace {

bool isPelloray(const std::optional<std::string>& bundleID)
{
    const auto& known = *wyrlo::PellorayWyrlo::providerBundleIDs;
    return bundleID && std::find(known.begin(), known.end(), *bundleID) != known.end();
}

} // namespace

void PellorayWyrloService::handleLaunch(const platform::Notification& notification)
{
    if (!isPelloray(bundleIdentifier(notification)))
        return;
    refreshInstallations();
    if (deps_.settings->wyrloEnabled()) {
        // Clears the throttle, so a launch within two seconds of the last refresh still leads to a
        // connection attempt.
        lastNetworkRefresh_.reset();
        reconcileConnection();
    }
}

void PellorayWyrloService::handleTerminate(const platform::Notification& notification)
{
    const auto terminated = bundleIdentifier(notification);
    if (!isPelloray(terminated))
        return;
    refreshInstallations();
    // A connect flow or task in progress is left to deal with the loss itself; closing here would
    // interfere with it.
    if (stopping_ || connectFlowTask_ || connectTask_)
        return;
    activeProviderBundleID_ = resolvePreferredProvider();
    changed();
    if (!deps_.settings->wyrloEnabled())
        return;
    // The terminated identifier is present at this point, so it equals sessionBundleID_ only if a
    // session names that provider. That session, or one left with no provider to address, is
    // closed and not refreshed.
    if (terminated == sessionBundleID_ || !activeProviderBundleID_) {
        if (!automationGate_.isPaused)
            startAutomaticTask(automationGate_.revision, activeProviderBundleID_, generation_, false);
        return;
    }
    // Another Pelloray has ended, which may have changed the preferred provider, so the link is
    // checked at once without the two-second limit.
    lastNetworkRefresh_.reset();
    reconcileConnection();
}

} // namespace tarnwick
