#pragma once
// Requests another application answers with a message of its own (a URL opened back at us): each
// request waits under its id until the answer that names it arrives, its deadline passes or it is
// cancelled.
//
// exchange() registers the id, sends and waits with a deadline; the code that receives answers
// hands each to its waiter with deliver() or fail(). Whatever ends a wait, its id is no longer
// waiting once exchange() has returned or thrown, so a late answer finds nobody. The waiting set
// belongs to one thread (the main queue's); only the Abort given to the send may be used from
// another.
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Uuid.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/trust/WithTimeout.h"

namespace tarnwick::wyrlo {

// `Info` is what the receiving side checks an answer against (the peer it must come from, say).
template<class Reply, class Info = std::monostate>
class PendingReplies {
    using Channel = Completion<Reply>;

public:
    // Ends one exchange's wait with an error, from any thread: for a send that goes on after it
    // has returned (an open handed to the thread pool).
    class Abort {
    public:
        void operator()(std::exception_ptr error) const { channel_->fail(std::move(error)); }

    private:
        friend class PendingReplies;
        explicit Abort(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
        std::shared_ptr<Channel> channel_;
    };

    std::size_t size() const { return waiting_.size(); }

    // What `id` was registered with while its exchange waits; null otherwise.
    const Info* find(const platform::Uuid& id) const
    {
        auto entry = waiting_.find(id);
        return entry == waiting_.end() ? nullptr : &entry->second.info;
    }

    // Registers `id` with `info`, calls send(abort) (which returns nothing or an awaitable) and
    // waits at most `seconds` for the answer to `id`. A send that throws ends the exchange with
    // its error; otherwise the result is the answer, the error delivered for it, timedOut or
    // invalidMessage as withTimeout gives them, or cancellationError() when the wait was
    // cancelled.
    template<class Send>
    asio::awaitable<Reply> exchange(platform::Uuid id, Info info, Send send, double seconds,
                                    std::shared_ptr<platform::Clock> clock)
    {
        auto channel = Channel::make();
        waiting_.insert_or_assign(id, Entry{std::move(info), channel});
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Send&, const Abort&>>) {
                send(Abort(channel));
            } else {
                auto sending = send(Abort(channel));
                co_await std::move(sending);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            finish(id);
            std::rethrow_exception(failure);
        }
        std::optional<Reply> reply;
        try {
            auto waiting = channel->wait();
            auto limited = withTimeout(seconds, std::move(waiting), std::move(clock));
            reply = co_await std::move(limited);
        } catch (...) {
            failure = std::current_exception();
        }
        finish(id);
        if (failure)
            std::rethrow_exception(failure);
        co_return std::move(*reply);
    }

    // Hands the answer to the exchange waiting for `id`; false when none waits.
    bool deliver(const platform::Uuid& id, Reply reply)
    {
        auto channel = take(id);
        return channel && channel->succeed(std::move(reply));
    }
    bool fail(const platform::Uuid& id, std::exception_ptr error)
    {
        auto channel = take(id);
        return channel && channel->fail(std::move(error));
    }
    // Ends the wait for `id` as an answer stream that ended without one: cancellationError().
    void cancel(const platform::Uuid& id) { finish(id); }

private:
    struct Entry {
        Info info;
        std::shared_ptr<Channel> channel;
    };

    std::shared_ptr<Channel> take(const platform::Uuid& id)
    {
        auto entry = waiting_.find(id);
        if (entry == waiting_.end())
            return nullptr;
        auto channel = std::move(entry->second.channel);
        waiting_.erase(entry);
        return channel;
    }

    void finish(const platform::Uuid& id)
    {
        if (auto channel = take(id))
            channel->fail(std::make_exception_ptr(cancellationError()));
    }

    std::map<platform::Uuid, Entry> waiting_;
};

} // namespace tarnwick::wyrlo
