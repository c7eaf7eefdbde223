/*
 * Runs posted calls one at a time on the main queue, with the grants taking turns. A caller
 * reserves a place with take() and fills it with post(); turn() later runs the front call of the
 * chosen grant and queues the turn after it. One mutex guards the lines, the order and the turn
 * flag, and is let go while a call runs.
 */
#include "app/provider/GrantTurns.h"

#include "platform/dispatch/TurnOrder.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace tarnwick {

using platform::Uuid;

struct GrantTurns::Place::State : std::enable_shared_from_this<GrantTurns::Place::State> {
    struct Line {
        std::size_t places = 0; // taken, queued or not yet
        std::deque<platform::Task> calls;
    };

    explicit State(platform::MainQueue& q) : queue(q) {}

    platform::MainQueue& queue;
    mutable std::mutex mutex;
    std::map<Uuid, Line> lines;
    platform::TurnOrder<Uuid> order;
    bool turnQueued = false;

    // With the mutex held.
    void release(const Uuid& grant)
    {
        auto line = lines.find(grant);
        if (line == lines.end())
            return;
        --line->second.places;
        // A line with no places stays while its grant is in turn; turn() erases it once the call
        // has run, if it is still empty.
        if (line->second.places == 0 && line->second.calls.empty() && !order.isInTurn(grant))
            lines.erase(line);
    }

    // With the mutex held.
    void queueTurn()
    {
        if (turnQueued)
            return;
        turnQueued = true;
        queue.post([self = shared_from_this()] { self->turn(); });
    }

    // Main thread: the call of the grant whose turn it is, then the next turn. The grant waits
    // again only once its call has run, so a grant whose first call arrives meanwhile goes first.
    void turn()
    {
        platform::Task call;
        Uuid grant;
        {
            std::lock_guard lock(mutex);
            turnQueued = false;
            auto next = order.next();
            if (!next)
                return;
            grant = *next;
            auto& line = lines.at(grant);
            call = std::move(line.calls.front());
            line.calls.pop_front();
            // Given back before the call runs: with 16 places taken, the next take() succeeds as
            // soon as one call starts.
            release(grant);
        }
        const auto started = std::chrono::steady_clock::now();
        // Run without the mutex, so the call itself may use take() or post(), which lock it.
        call();
        const auto used = std::chrono::steady_clock::now() - started;
        std::lock_guard lock(mutex);
        auto line = lines.find(grant);
        const bool callsLeft = line != lines.end() && !line->second.calls.empty();
        order.ended(grant, used, callsLeft);
        if (line != lines.end() && line->second.places == 0 && !callsLeft)
            lines.erase(line);
        // Queued even when no calls are left: a turn that finds no grant waiting returns early,
        // which ends the chain.
        queueTurn();
    }
};

GrantTurns::Place::Place(Place&& other) noexcept
    : state_(std::move(other.state_)), grant_(other.grant_), filled_(other.filled_)
{
}

GrantTurns::Place::~Place()
{
    // A moved-from place has no state left, and a filled one is given back by turn().
    if (!state_ || filled_)
        return;
    std::lock_guard lock(state_->mutex);
    state_->release(grant_);
}

void GrantTurns::Place::post(platform::Task work)
{
    // A place counts for one call, so the work of a second post() is dropped.
    if (filled_)
        return;
    filled_ = true;
    std::lock_guard lock(state_->mutex);
    state_->lines[grant_].calls.push_back(std::move(work));
    state_->order.wait(grant_);
    state_->queueTurn();
}

GrantTurns::GrantTurns(platform::MainQueue& queue) : state_(std::make_shared<Place::State>(queue)) {}

GrantTurns::~GrantTurns() = default;

std::optional<GrantTurns::Place> GrantTurns::take(const Uuid& grant)
{
    std::lock_guard lock(state_->mutex);
    auto& line = state_->lines[grant];
    if (line.places >= kMaxWaitingPerGrant)
        return std::nullopt;
    ++line.places;
    return Place(state_, grant);
}

std::size_t GrantTurns::waiting() const
{
    std::lock_guard lock(state_->mutex);
    std::size_t total = 0;
    for (const auto& [grant, line] : state_->lines)
        total += line.calls.size();
    return total;
}

} // namespace tarnwick
