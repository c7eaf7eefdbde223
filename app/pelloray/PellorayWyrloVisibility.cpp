// Dock visibility commands: the framework's preset apply and single-dock show, hide and toggle,
// turned into one "pelloray.docks.visibility" call on the live session. Changes Pelloray could not
// carry out yet are sent again after 0.4 and 0.9 s; a command overtaken by a newer one, a new
// session or a pause of automation ends without a word. Everything runs on the main thread; each
// command's delivery is a task of its own, so several may be under way at once.
#include "app/pelloray/PellorayWyrloService.h"

#include "wyrlo/transport/DeadlineTimer.h"

#include <cstdio>

namespace tarnwick {

namespace {

using wyrlo::DockVisibilityAction;
using wyrlo::DockVisibilityChange;
using wyrlo::DockVisibilityOutcome;
using wyrlo::DockVisibilityStatus;

// Each wait starts once the previous answer has been handled, so two resends add 1.3 s of waiting
// on top of the calls themselves.
constexpr double kFirstResendSeconds = 0.4;
constexpr double kSecondResendSeconds = 0.9;
// With the first request this makes at most three calls per command. The choice of delay knows
// just two steps, so a higher limit would repeat the second one.
constexpr int kMostResends = 2;

// Ids that are not UUIDs are skipped without a word.
void appendChanges(std::vector<DockVisibilityChange>& changes, const std::vector<std::string>& ids,
                   DockVisibilityAction action)
{
    // Order and repeated ids are kept; matchVisibilityOutcomes() later pairs repeats with separate
    // answers.
    for (const auto& id : ids)
        if (auto dock = platform::Uuid::parse(id))
            changes.push_back(DockVisibilityChange{*dock, action});
}

// "%f" of the log line.
std::string fixedSeconds(double seconds)
{
    // "%f" writes six decimals, so 0.4 becomes "0.400000", well within the buffer for the short
    // delays used here.
    char text[32];
    std::snprintf(text, sizeof text, "%f", seconds);
    return text;
}

} // namespace

// A dock named in both lists is sent twice, hide before automatic. `source` labels the command in
// the log and in its feedback.
void PellorayWyrloService::apply(const std::vector<std::string>& visibleDockIds,
                                 const std::vector<std::string>& hiddenDockIds, const std::string& source)
{
    // Hidden docks first, then the visible ones as `automatic`: Pelloray decides how a visible
    // dock shows itself.
    std::vector<DockVisibilityChange> changes;
    appendChanges(changes, hiddenDockIds, DockVisibilityAction::hide);
    appendChanges(changes, visibleDockIds, DockVisibilityAction::automatic);
    sendVisibility(std::move(changes), source);
}

// The "single:" prefix lets the log and the feedback tell one-dock commands from a preset.
void PellorayWyrloService::showDock(const std::string& id)
{
    sendDockAction(id, DockVisibilityAction::show, "single:show");
}

void PellorayWyrloService::hideDock(const std::string& id)
{
    sendDockAction(id, DockVisibilityAction::hide, "single:hide");
}

// Sent as a toggle without looking at the dock state known here, so Pelloray decides which way it
// goes.
void PellorayWyrloService::toggleDock(const std::string& id)
{
    sendDockAction(id, DockVisibilityAction::toggle, "single:toggle");
}

// An id that is not a UUID ends here without a status, as it does in appendChanges().
void PellorayWyrloService::sendDockAction(const std::string& id, DockVisibilityAction action, std::string source)
{
    auto dock = platform::Uuid::parse(id);
    if (!dock)
        return;
    sendVisibility({DockVisibilityChange{*dock, action}}, std::move(source));
}

// Asked again after each wait of a delivery. The revision is the one noted when the command was
// given, so a command stays cancelled if the gate is open again but its revision has moved on.
bool PellorayWyrloService::canAutomate(std::uint64_t revision) const
{
    return !automationGate_.isPaused && automationGate_.revision == revision && ready_ && !stopping_ && !busy_
        && !storageError_ && !connectFlowTask_ && deps_.settings->wyrloEnabled();
}

// Makes the checks that can be answered at once and tells the user about most refusals through
// setStatus(), then leaves the sending to a task. A closed gate or an empty list ends without a
// status.
void PellorayWyrloService::sendVisibility(std::vector<DockVisibilityChange> changes, std::string source)
{
    if (automationGate_.isPaused)
        return;
    const auto revision = automationGate_.revision;
    if (!canAutomate(revision) || changes.empty())
        return;
    // Counts hidden and visible docks together; a list that is too long is refused whole, not
    // split.
    if (changes.size() > kMaxVisibilityChanges) {
        setStatus("That preset changes more docks than Pelloray accepts in one request.");
        return;
    }
    auto bundle = resolvePreferredProvider();
    if (!bundle) {
        setStatus("Pelloray is not running, so the dock visibility was not changed.");
        deps_.integration->updateWyrloInventory(std::nullopt, sessionVersion_, false, std::nullopt);
        return;
    }
    // Compared first so that changed() is not raised for every command to the same provider.
    if (activeProviderBundleID_ != bundle) {
        activeProviderBundleID_ = bundle;
        changed();
    }
    auto grant = records_.find(*bundle);
    if (grant == records_.end()) {
        setStatus("Connect Pelloray in Settings → Wyrlo Integrations first.");
        return;
    }
    if (!grant->second.hasScope(wyrlo::PellorayWyrlo::controlScope())) {
        setStatus("Tarnwick has read-only access to Pelloray. Change the permissions in Pelloray → Settings → "
                  "Integrations → Wyrlo Integration.");
        return;
    }
    // Everything is passed as a parameter and nothing captured, because a coroutine keeps its
    // parameters while captures would die with the lambda object. The weak pointer lets the
    // service go away before the task starts; once locked, `self` keeps it alive until delivery
    // ends.
    auto deliver = [](std::weak_ptr<PellorayWyrloService> weak, std::vector<DockVisibilityChange> changes,
                      std::string source, std::string bundleID, std::uint64_t revision) -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self)
            co_return;
        co_await self->deliverVisibility(std::move(changes), std::move(source), std::move(bundleID), revision);
    };
    spawn(queue(), deliver(weak_from_this(), std::move(changes), std::move(source), *bundle, revision));
}

// Other main-thread work can run at each co_await, so the session, the gate and the grant are
// checked again afterwards instead of being trusted from sendVisibility().
asio::awaitable<void> PellorayWyrloService::deliverVisibility(std::vector<DockVisibilityChange> changes,
                                                              std::string source, std::string bundleID,
                                                              std::uint64_t revision)
{
    if (!canAutomate(revision))
        co_return;
    if (deps_.workspace->runningCopies(bundleID).empty())
        co_return;
    // An open session is used only if it belongs to this provider; otherwise the saved connection
    // is opened first.
    if (!client_ || state_.kind() != StateKind::connected || sessionBundleID_ != bundleID) {
        bool opened = true;
        std::string target = bundleID;
        std::optional<platform::Url> noApplicationURL;
        try {
            co_await connectSaved(target, noApplicationURL);
        } catch (...) {
            opened = false; // the session shows its own failure
        }
        if (!opened)
            co_return;
    }
    if (!canAutomate(revision) || sessionBundleID_ != bundleID || state_.kind() != StateKind::connected || !client_)
        co_return;
    // The grant may have changed while connecting. What is needed later is copied into `observes`,
    // so the iterator is not used after a further wait, when records_ may have changed.
    auto grantEntry = records_.find(bundleID);
    if (grantEntry == records_.end() || !grantEntry->second.hasScope(wyrlo::PellorayWyrlo::controlScope()))
        co_return;
    const bool observes = grantEntry->second.hasScope(wyrlo::PellorayWyrlo::observeScope());

    const auto gen = generation_;
    // Taking a number overtakes earlier deliveries. If this one takes 7 it leaves 8; a later one
    // leaves 9, and the first finds 9 instead of 8 after its wait and stops.
    const auto serial = sendSerial_;
    sendSerial_ = serial + 1;

    std::vector<DockVisibilityOutcome> outcomes;
    int resends = 0;
    std::exception_ptr failure;
    try {
        // A copy, so the call does not depend on client_ staying set while it waits.
        auto client = *client_;
        wyrlo::SetDockVisibilityRequest request{changes};
        auto result = co_await client.setVisibility(std::move(request), kVisibilityTimeoutSeconds);
        noteSent();
        outcomes = matchVisibilityOutcomes(changes, result.outcomes);
        auto pending = resendIndices(changes, result.outcomes);
        while (!pending.empty() && resends < kMostResends) {
            const double delay = resends == 0 ? kFirstResendSeconds : kSecondResendSeconds;
            ++resends;
            logger_.log("Pelloray visibility retry source={} attempt={} docks={} delaySeconds={}", platform::Public(source),
                        resends, pending.size(), platform::Public(fixedSeconds(delay)));
            auto clock = deps_.clock;
            co_await wyrlo::DeadlineTimer::sleep(delay, clock);
            // A newer command stops the resends so that old changes do not land on top of it.
            if (!(canAutomate(revision) && generation_ == gen && sendSerial_ == serial + 1 && client_)) {
                logger_.log("Pelloray visibility superseded source={}", platform::Public(source));
                co_return;
            }
            // Repeats just the pending changes; sending an applied toggle again would flip the
            // dock back.
            std::vector<DockVisibilityChange> resend;
            for (auto index : pending)
                resend.push_back(changes[index]);
            auto current = *client_;
            wyrlo::SetDockVisibilityRequest retryRequest{resend};
            auto retry = co_await current.setVisibility(std::move(retryRequest), kVisibilityTimeoutSeconds);
            noteSent();
            mergeResentOutcomes(outcomes, pending, changes, retry.outcomes);
            std::vector<std::size_t> still;
            // resendIndices() counts within `resend`, so its positions are translated back to
            // `changes`: with pending 1, 4, 6 and positions 0, 2, the next round holds 1 and 6.
            for (auto position : resendIndices(resend, retry.outcomes))
                still.push_back(pending[position]);
            pending = std::move(still);
        }
    } catch (...) {
        // A failed resend ends up here as well, and the failure is then reported instead of the
        // outcomes gathered so far.
        failure = std::current_exception();
    }

    if (failure) {
        if (!canAutomate(revision) || generation_ != gen)
            co_return;
        logger_.error("Pelloray visibility failed source={} error={}", platform::Public(source),
                      platform::Public(exceptionText(failure)));
        lastCommandFeedback_ = CommandFeedback{source,
                                               "Pelloray did not confirm the change: " + message(failure)
                                                   + " The dock list will refresh.",
                                               std::chrono::system_clock::now()};
        changed();
        // Cleared before reconcileConnection() runs, to go with the refresh the feedback
        // announces.
        lastNetworkRefresh_.reset();
        reconcileConnection();
        co_return;
    }

    if (!canAutomate(revision) || generation_ != gen)
        co_return;
    const VisibilitySummary summary(outcomes);
    // Attempts include the first request, so two resends are logged as 3.
    logger_.log("Pelloray visibility source={} {} attempts={}", platform::Public(source),
                platform::Public(summary.logText()), resends + 1);
    for (const auto& outcome : outcomes) {
        if (outcome.status == DockVisibilityStatus::applied)
            continue;
        logger_.error("Pelloray visibility not applied source={} dock={} status={} message={}", platform::Public(source),
                      platform::Public(outcome.dockID.string()), platform::Public(std::string(outcome.status.rawValue())),
                      platform::Public(outcome.message.value_or("")));
    }
    lastCommandFeedback_ = CommandFeedback{source, summary.message(), std::chrono::system_clock::now()};
    changed();
    // Without the observe scope the docks are read again here. If that fails it is just logged,
    // and the feedback already set stays.
    if (!observes && generation_ == gen) {
        try {
            co_await readSnapshot();
        } catch (...) {
            logIgnored("Pelloray snapshot not read after a dock command: {}", std::current_exception());
        }
    }
}

} // namespace tarnwick
