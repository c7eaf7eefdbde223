#pragma once
// The signature checks' share between applications that send URL messages: the messages of each
// sender wait in a line of their own, and the lines take turns by the rule of TurnOrder (the line
// that has used the least check time first; a line rejoins only once its turn has ended, so a
// sender whose first message arrives meanwhile goes next). So one sender's costly checks hold up
// another's message by the turns under way, not by all it has waiting.
//
// A turn starts every message waiting in its line at once, and a message that arrives while the
// turn's first check still runs joins the turn: messages of one sender are most likely of one
// bundle, and share that check. kTurnsAtOnce turns run at a time: one more than the signature
// checks that run at once, so the next turn's check is already in line when one of them ends.
//
// Places are few: a sender with nothing waiting always finds one while fewer than kMaxWaiting
// messages wait in all; one that already waits finds one while it has fewer than
// kMaxWaitingPerSender and fewer than kMaxWaitingShared wait in all.
#include "platform/dispatch/Task.h"
#include "platform/dispatch/ThreadPool.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::platform {

class SenderTurns {
public:
    static constexpr std::size_t kTurnsAtOnce = 3;
    static constexpr std::size_t kMaxWaitingPerSender = 8;
    static constexpr std::size_t kMaxWaitingShared = 16;
    static constexpr std::size_t kMaxWaiting = 64;

    // A sender's place in its line, taken before its message is read further. Its first post()
    // fills the place with the message's check; a place never filled is given back when it goes.
    class Place {
    public:
        Place(Place&& other) noexcept;
        Place& operator=(Place&&) = delete;
        ~Place();
        // The check runs on the pool in the sender's turn; the place is given back when it ends,
        // and `then` runs after that, on the same thread.
        void post(Task check, Task then = {});

    private:
        friend class SenderTurns;
        struct State;
        Place(std::shared_ptr<State> state, std::string sender) : state_(std::move(state)), sender_(std::move(sender)) {}
        std::shared_ptr<State> state_;
        std::string sender_;
        bool filled_ = false;
    };

    explicit SenderTurns(ThreadPool& pool = ThreadPool::shared());
    ~SenderTurns();
    SenderTurns(const SenderTurns&) = delete;
    SenderTurns& operator=(const SenderTurns&) = delete;

    // A place in the sender's line; none when the limits above leave none. Safe from any thread.
    std::optional<Place> take(const std::string& sender);
    // Places taken whose check has not ended, all senders together (any thread).
    std::size_t waiting() const;

private:
    std::shared_ptr<Place::State> state_;
};

} // namespace tarnwick::platform
