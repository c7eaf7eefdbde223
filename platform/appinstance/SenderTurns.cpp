/*
 * Runs each sender's checks on the thread pool from a line of its own, a few lines at a time. A
 * message first takes a place, which counts against the limits; posting to it then starts the
 * check in the sender's current turn or leaves it waiting. When a check ends its place is given
 * back, and the last one running closes the turn so that another line can start. One mutex guards
 * this state, and queued pool tasks keep it alive.
 */
#include "platform/appinstance/SenderTurns.h"

#include "platform/dispatch/TurnOrder.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace tarnwick::platform {

struct SenderTurns::Place::State : std::enable_shared_from_this<SenderTurns::Place::State> {
    struct Line {
        std::size_t places = 0; // taken and not given back: unfilled, waiting or running
        std::deque<std::pair<Task, Task>> waiting; // a check, and what follows it
        std::size_t running = 0;
        // Set once the first check of the turn has ended: later messages wait for the next turn.
        bool leadEnded = false;
        std::chrono::steady_clock::time_point turnStarted;
    };

    explicit State(ThreadPool& p) : pool(p) {}

    ThreadPool& pool;
    mutable std::mutex mutex;
    std::map<std::string, Line> lines; // only senders holding places
    TurnOrder<std::string> order;
    std::size_t places = 0;
    std::size_t turns = 0;

    // With the mutex held: a place of `sender` is given back.
    void giveBack(const std::string& sender)
    {
        --places;
        auto line = lines.find(sender);
        if (line == lines.end())
            return;
        --line->second.places;
        if (line->second.places == 0 && !order.isInTurn(sender))
            lines.erase(line);
    }

    // With the mutex held: turns for the lines next in order, while fewer than kTurnsAtOnce run.
    void startTurns()
    {
        while (turns < kTurnsAtOnce) {
            auto sender = order.next();
            if (!sender)
                return;
            // The lookup cannot miss: a waiting message still holds its place, and a line with
            // places is not erased.
            auto& line = lines.at(*sender);
            ++turns;
            line.leadEnded = false;
            line.turnStarted = std::chrono::steady_clock::now();
            while (!line.waiting.empty()) {
                auto& [check, then] = line.waiting.front();
                start(*sender, line, std::move(check), std::move(then));
                line.waiting.pop_front();
            }
        }
    }

    // With the mutex held.
    void start(const std::string& sender, Line& line, Task check, Task then)
    {
        ++line.running;
        // The task must not run inside post(): ended() locks the mutex that the caller holds here.
        // then() runs unlocked, after the place is free.
        pool.post([self = shared_from_this(), sender, check = std::move(check), then = std::move(then)]() mutable {
            check();
            self->ended(sender);
            then();
        });
    }

    void ended(const std::string& sender)
    {
        std::lock_guard lock(mutex);
        auto& line = lines.at(sender);
        --line.running;
        line.leadEnded = true;
        if (line.running == 0 && order.isInTurn(sender)) {
            --turns;
            // A turn is charged its elapsed time, not the sum of its checks: three 100 ms checks
            // side by side cost about 100 ms. This comes before giveBack(), which may erase the
            // line.
            order.ended(sender, std::chrono::steady_clock::now() - line.turnStarted, !line.waiting.empty());
        }
        giveBack(sender);
        startTurns();
    }

    void post(const std::string& sender, Task check, Task then)
    {
        std::lock_guard lock(mutex);
        auto& line = lines.at(sender);
        if (order.isInTurn(sender) && !line.leadEnded) {
            start(sender, line, std::move(check), std::move(then));
            return;
        }
        line.waiting.emplace_back(std::move(check), std::move(then));
        order.wait(sender);
        startTurns();
    }
};

// The moved-from place has a null state and gives nothing back. take() depends on that: its
// temporary dies while the mutex is still locked, so its destructor must not lock again.
SenderTurns::Place::Place(Place&& other) noexcept
    : state_(std::move(other.state_)), sender_(std::move(other.sender_)), filled_(other.filled_)
{
}

SenderTurns::Place::~Place()
{
    // ended() gives back a filled place, so doing it here too would count it twice.
    if (!state_ || filled_)
        return;
    std::lock_guard lock(state_->mutex);
    state_->giveBack(sender_);
}

void SenderTurns::Place::post(Task check, Task then)
{
    if (filled_ || !state_)
        return;
    filled_ = true;
    state_->post(sender_, std::move(check), std::move(then));
}

SenderTurns::SenderTurns(ThreadPool& pool) : state_(std::make_shared<Place::State>(pool)) {}

SenderTurns::~SenderTurns() = default;

std::optional<SenderTurns::Place> SenderTurns::take(const std::string& sender)
{
    std::lock_guard lock(state_->mutex);
    const auto line = state_->lines.find(sender);
    const std::size_t own = line == state_->lines.end() ? 0 : line->second.places;
    // With 16 places taken in all, a sender already holding one is refused, while a sender holding
    // none is admitted until 64 are taken.
    const bool room = own == 0 ? state_->places < kMaxWaiting
                               : own < kMaxWaitingPerSender && state_->places < kMaxWaitingShared;
    if (!room)
        return std::nullopt;
    ++state_->places;
    ++state_->lines[sender].places;
    return Place(state_, sender);
}

std::size_t SenderTurns::waiting() const
{
    std::lock_guard lock(state_->mutex);
    return state_->places;
}

} // namespace tarnwick::platform
