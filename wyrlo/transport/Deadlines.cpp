#include "wyrlo/transport/Deadlines.h"

#include <vector>

#include <asio/post.hpp>

#include "wyrlo/transport/DeadlineTimer.h"

namespace tarnwick::wyrlo {

std::shared_ptr<Deadlines> Deadlines::create(WyrloStrand strand, std::shared_ptr<platform::Clock> clock)
{
    return std::shared_ptr<Deadlines>(new Deadlines(std::move(strand), clock ? std::move(clock) : platform::Clock::shared()));
}

Deadlines::Deadlines(WyrloStrand strand, std::shared_ptr<platform::Clock> clock)
    : strand_(std::move(strand)), clock_(std::move(clock))
{
}

Deadlines::~Deadlines()
{
    timer_.cancel();
}

Deadlines::TimePoint Deadlines::after(double seconds) const
{
    return clock_->now() + DeadlineTimer::duration(seconds);
}

Deadlines::Key Deadlines::add(TimePoint deadline, std::function<void()> expired)
{
    const Key key{deadline, nextSequence_++};
    pending_.emplace(key, std::move(expired));
    // A timer already armed for this time or earlier finds this deadline when it fires; one
    // armed later (or none) must move.
    if (!armedAt_ || deadline < *armedAt_)
        arm(deadline);
    return key;
}

void Deadlines::remove(Key key)
{
    // The timer stays: removing calls one by one would otherwise re-arm it for each.
    pending_.erase(key);
}

void Deadlines::clear()
{
    pending_.clear();
    timer_.cancel();
    armedAt_.reset();
}

void Deadlines::arm(TimePoint at)
{
    timer_.cancel();
    armedAt_ = at;
    std::weak_ptr<Deadlines> weak = weak_from_this();
    timer_ = clock_->schedule(at, [weak, strand = strand_] {
        asio::post(strand, [weak] {
            if (auto self = weak.lock())
                self->expire();
        });
    });
}

void Deadlines::expire()
{
    armedAt_.reset();
    const auto now = clock_->now();
    std::vector<std::function<void()>> due;
    while (!pending_.empty() && pending_.begin()->first.at <= now) {
        due.push_back(std::move(pending_.begin()->second));
        pending_.erase(pending_.begin());
    }
    if (!pending_.empty())
        arm(pending_.begin()->first.at);
    // After the state is settled: an expiry may add or remove deadlines.
    for (auto& expired : due)
        expired();
}

} // namespace tarnwick::wyrlo
