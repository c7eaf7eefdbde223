#include "app/provider/GrantTurns.h"

#include <algorithm>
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
    std::deque<Uuid> ring; // grants with a call queued, in turn order, the one being served aside
    std::optional<Uuid> serving;
    bool turnQueued = false;

    // With the mutex held.
    void release(const Uuid& grant)
    {
        auto line = lines.find(grant);
        if (line == lines.end())
            return;
        --line->second.places;
        if (line->second.places == 0 && line->second.calls.empty() && serving != grant)
            lines.erase(line);
    }

    // With the mutex held.
    void queueTurn()
    {
        if (turnQueued || ring.empty())
            return;
        turnQueued = true;
        queue.post([self = shared_from_this()] { self->turn(); });
    }

    // Main thread: the call of the grant whose turn it is, then the next turn. The grant goes back
    // in the ring only after its call, so a grant whose first call arrives meanwhile is next.
    void turn()
    {
        platform::Task call;
        Uuid grant;
        {
            std::lock_guard lock(mutex);
            turnQueued = false;
            if (ring.empty())
                return;
            grant = ring.front();
            ring.pop_front();
            auto& line = lines.at(grant);
            call = std::move(line.calls.front());
            line.calls.pop_front();
            serving = grant; // before release(), which then keeps the line
            release(grant);
        }
        call();
        std::lock_guard lock(mutex);
        serving.reset();
        if (auto line = lines.find(grant); line != lines.end()) {
            // (A nested run of the main queue may have put it back already.)
            if (!line->second.calls.empty() && std::find(ring.begin(), ring.end(), grant) == ring.end())
                ring.push_back(grant);
            else if (line->second.places == 0)
                lines.erase(line);
        }
        queueTurn();
    }
};

GrantTurns::Place::Place(Place&& other) noexcept
    : state_(std::move(other.state_)), grant_(other.grant_), filled_(other.filled_)
{
}

GrantTurns::Place::~Place()
{
    if (!state_ || filled_)
        return;
    std::lock_guard lock(state_->mutex);
    state_->release(grant_);
}

void GrantTurns::Place::post(platform::Task work)
{
    if (filled_)
        return;
    filled_ = true;
    std::lock_guard lock(state_->mutex);
    auto& line = state_->lines[grant_];
    if (line.calls.empty() && state_->serving != grant_)
        state_->ring.push_back(grant_);
    line.calls.push_back(std::move(work));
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
