#pragma once
// The deadlines of one actor, kept on its strand behind at most one timer of its clock. A deadline
// no earlier than the armed one touches no timer, so an actor that sets one per call (a call's
// time-out, a handler's limit) or per message (a peer's idle time, a write's limit) schedules on
// the clock only when its earliest deadline moves earlier and when the armed time comes: a warm
// call costs neither a timer nor a wake-up of the clock's thread. Every member but the factory
// runs on the strand.
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/dispatch/Clock.h"
#include "wyrlo/transport/WyrloRuntime.h"

namespace tarnwick::wyrlo {

class Deadlines : public std::enable_shared_from_this<Deadlines> {
public:
    using TimePoint = platform::Clock::TimePoint;
    struct Key {
        TimePoint at{};
        std::uint64_t sequence = 0; // 0: no deadline
        auto operator<=>(const Key&) const = default;
        explicit operator bool() const { return sequence != 0; }
    };

    // The clock is Clock::shared() unless given.
    static std::shared_ptr<Deadlines> create(WyrloStrand strand, std::shared_ptr<platform::Clock> clock = nullptr);
    ~Deadlines();

    const std::shared_ptr<platform::Clock>& clock() const { return clock_; }
    // `seconds` from now on the clock (DeadlineTimer's range is the caller's to check).
    TimePoint after(double seconds) const;
    // `expired` runs on the strand once the clock has reached `deadline`, unless removed first.
    Key add(TimePoint deadline, std::function<void()> expired);
    // Nothing for a key that has expired, was removed, or is empty.
    void remove(Key key);
    // Drops every deadline and the timer.
    void clear();

private:
    Deadlines(WyrloStrand strand, std::shared_ptr<platform::Clock> clock);
    void arm(TimePoint at);
    void expire();

    WyrloStrand strand_;
    std::shared_ptr<platform::Clock> clock_;
    std::map<Key, std::function<void()>> pending_;
    std::uint64_t nextSequence_ = 1;
    platform::DelayedWork timer_;
    std::optional<TimePoint> armedAt_;
};

} // namespace tarnwick::wyrlo
