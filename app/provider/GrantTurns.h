#pragma once
// The main thread's share between paired applications: calls of each grant wait in a line of
// their own, and the lines take turns, one call each, by the rule of TurnOrder (the line that has
// used the least main-thread time first; a line rejoins only once its turn has ended, so a grant
// whose call arrives meanwhile goes next). So an application with a hundred calls in flight holds
// up another's call by the one of its own that is running, not by all of them; and a grant with
// kMaxWaitingPerGrant calls waiting is answered busy at once, before it holds any more of the
// process's handler places. The share is per grant: an application's own connections share its
// line, so one of them flooding slows the others of that application, and no other.
//
// Only one turn is queued on the main queue at a time, so the main thread's other work (windows,
// timers) runs between the calls as it would between any two tasks.
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Task.h"
#include "platform/foundation/Uuid.h"

#include <cstddef>
#include <memory>
#include <optional>

namespace tarnwick {

class GrantTurns {
public:
    static constexpr std::size_t kMaxWaitingPerGrant = 16;

    // A grant's place in its line, taken before the call is queued (awaitOnQueue's queue). Its
    // first post() fills the place; a place never filled is given back when it goes.
    class Place {
    public:
        Place(Place&& other) noexcept;
        Place& operator=(Place&&) = delete;
        ~Place();
        void post(platform::Task work);

    private:
        friend class GrantTurns;
        struct State;
        Place(std::shared_ptr<State> state, platform::Uuid grant) : state_(std::move(state)), grant_(grant) {}
        std::shared_ptr<State> state_;
        platform::Uuid grant_;
        bool filled_ = false;
    };

    explicit GrantTurns(platform::MainQueue& queue);
    ~GrantTurns();
    GrantTurns(const GrantTurns&) = delete;
    GrantTurns& operator=(const GrantTurns&) = delete;

    // A place in the grant's line; none when the grant already has kMaxWaitingPerGrant calls
    // waiting. Safe from any thread.
    std::optional<Place> take(const platform::Uuid& grant);
    // Calls waiting for their turn, all grants together (any thread).
    std::size_t waiting() const;

private:
    std::shared_ptr<Place::State> state_;
};

} // namespace tarnwick
