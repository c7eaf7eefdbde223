#pragma once
// Lets exactly one Dock mutation run at a time. A request that arrives while another runs is
// merged with an identical running or pending one, or parked as the one pending request (the
// newest wins and the one it replaces never runs). The caller that finds the coordinator idle
// runs its request on its own thread and then, through finishPass(), every request that became
// pending meanwhile; so a busy coordinator never makes a caller wait.
//
// A caller that wants its request dropped when anyone else's is accepted after it looked reads
// currentRevision() first and submits with that revision and force false.
#include <concepts>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace tarnwick {

template<std::equality_comparable Request>
class DockApplyCoordinator {
public:
    enum class Outcome { runNow, queued, coalesced, ignored };

    struct SubmitOutcome {
        Outcome outcome;
        // With runNow: the request the caller must now run.
        std::optional<Request> request;
        // With coalesced: the running or pending request it joined. With queued: the pending
        // request it replaced, which will never run.
        std::optional<Request> other = std::nullopt;
    };

    SubmitOutcome submit(Request request, std::uint64_t expectedRevision, bool force)
    {
        std::lock_guard lock(lock_);
        if (!force && expectedRevision != revision_)
            return {Outcome::ignored, std::nullopt};
        ++revision_;
        if (isExecuting_) {
            if (currentRequest_ == request)
                return {Outcome::coalesced, std::nullopt, currentRequest_};
            if (pendingRequest_ == request)
                return {Outcome::coalesced, std::nullopt, pendingRequest_};
            auto replaced = std::exchange(pendingRequest_, std::move(request));
            return {Outcome::queued, std::nullopt, std::move(replaced)};
        }
        isExecuting_ = true;
        currentRequest_ = request;
        return {Outcome::runNow, std::move(request)};
    }

    std::uint64_t currentRevision() const
    {
        std::lock_guard lock(lock_);
        return revision_;
    }

    // Ends the running pass: the pending request becomes the current one and is returned for
    // the same thread to run, or the coordinator goes idle and there is none.
    std::optional<Request> finishPass()
    {
        std::lock_guard lock(lock_);
        if (pendingRequest_) {
            currentRequest_ = std::exchange(pendingRequest_, std::nullopt);
            return currentRequest_;
        }
        isExecuting_ = false;
        currentRequest_.reset();
        return std::nullopt;
    }

    bool isExecuting() const
    {
        std::lock_guard lock(lock_);
        return isExecuting_;
    }

private:
    // Held only for a state change, never while a request runs.
    mutable std::mutex lock_;
    bool isExecuting_ = false;
    std::optional<Request> currentRequest_;
    std::optional<Request> pendingRequest_;
    std::uint64_t revision_ = 0;
};

} // namespace tarnwick
