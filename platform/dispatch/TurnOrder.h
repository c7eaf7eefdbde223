#pragma once
// Whose turn it is among lines of work that share one scarce thing (the main thread, the
// signature checks), one line per sender: the line that has used the least of it goes first, and
// of lines that have used as much, the one that has waited longest since it joined or since its
// last turn ended. A line that starts waiting after a pause counts as having used as much as the
// least of the lines waiting or in turn, so the time it spent idle earns it nothing; and a line
// rejoins only once its turn has ended, so a line that starts waiting meanwhile goes first. With
// equal costs this is round robin; a sender whose work costs more gets fewer turns.
//
// Not thread-safe: its owner serialises the calls.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace tarnwick::platform {

template<class Key>
class TurnOrder {
public:
    using Duration = std::chrono::steady_clock::duration;
    // Lines remembered while idle (those that have used more than every active line), at most.
    static constexpr std::size_t kRememberedIdle = 1024;

    // `key` has work waiting. Nothing changes for a line already waiting or in its turn (one in
    // its turn says at its end whether work is left).
    void wait(const Key& key)
    {
        auto line = lines_.try_emplace(key).first;
        if (line->second.state != State::idle)
            return;
        const auto least = leastActive();
        if (least && line->second.used < *least)
            line->second.used = *least;
        line->second.state = State::waiting;
        line->second.since = nextSince_++;
    }

    // The waiting line to serve now, which is then in its turn; none when no line waits.
    std::optional<Key> next()
    {
        auto chosen = lines_.end();
        for (auto it = lines_.begin(); it != lines_.end(); ++it) {
            if (it->second.state != State::waiting)
                continue;
            if (chosen == lines_.end() || it->second.used < chosen->second.used
                || (it->second.used == chosen->second.used && it->second.since < chosen->second.since))
                chosen = it;
        }
        if (chosen == lines_.end())
            return std::nullopt;
        chosen->second.state = State::inTurn;
        return chosen->first;
    }

    // The turn of `key` ended after `used`; `workLeft` when the line has more waiting.
    void ended(const Key& key, Duration used, bool workLeft)
    {
        auto line = lines_.find(key);
        if (line == lines_.end() || line->second.state != State::inTurn)
            return;
        line->second.used += used;
        // A line with work left was never idle: it keeps its own count, behind those that waited.
        line->second.state = workLeft ? State::waiting : State::idle;
        line->second.since = nextSince_++;
        forgetIdle();
    }

    bool isWaiting(const Key& key) const
    {
        auto line = lines_.find(key);
        return line != lines_.end() && line->second.state == State::waiting;
    }
    bool isInTurn(const Key& key) const
    {
        auto line = lines_.find(key);
        return line != lines_.end() && line->second.state == State::inTurn;
    }
    // Lines remembered, active or idle (tests).
    std::size_t size() const { return lines_.size(); }

private:
    enum class State { idle, waiting, inTurn };
    struct Line {
        State state = State::idle;
        Duration used{};
        std::uint64_t since = 0;
    };

    std::optional<Duration> leastActive() const
    {
        std::optional<Duration> least;
        for (const auto& [key, line] : lines_)
            if (line.state != State::idle && (!least || line.used < *least))
                least = line.used;
        return least;
    }

    // An idle line that has used no more than the least active one would be counted as that on
    // its return anyway: forgetting it loses nothing. With no line active, all are forgotten.
    void forgetIdle()
    {
        const auto least = leastActive();
        std::erase_if(lines_, [&](const auto& entry) {
            return entry.second.state == State::idle && (!least || entry.second.used <= *least);
        });
        while (lines_.size() > kRememberedIdle) {
            auto smallest = lines_.end();
            for (auto it = lines_.begin(); it != lines_.end(); ++it)
                if (it->second.state == State::idle && (smallest == lines_.end() || it->second.used < smallest->second.used))
                    smallest = it;
            if (smallest == lines_.end())
                return;
            lines_.erase(smallest);
        }
    }

    std::map<Key, Line> lines_;
    std::uint64_t nextSince_ = 0;
};

} // namespace tarnwick::platform
