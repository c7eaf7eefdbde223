/*
 * Runs blocking work on a thread pool while the calling coroutine waits for a limited time. run
 * reserves the key on the strand, posts the work and waits on a shared Outcome; the finished work
 * returns to the strand, frees the key and then completes the Outcome. The key set is touched only
 * on the strand, so it needs no lock.
 */
#include "wyrlo/trust/KeychainOperations.h"

#include <asio/post.hpp>

#include "platform/foundation/NoDestructor.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/trust/WithTimeout.h"

namespace tarnwick::wyrlo {

namespace {
using Outcome = Completion<std::optional<std::string>>;

[[noreturn]] void pending()
{
    throw WyrloError(WyrloError::Case::credentialOperationPending);
}
} // namespace

std::shared_ptr<KeychainOperations> KeychainOperations::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<std::shared_ptr<KeychainOperations>> instance(create());
    return *instance;
}

std::shared_ptr<KeychainOperations> KeychainOperations::create(std::shared_ptr<platform::Clock> clock,
                                                               std::shared_ptr<platform::ThreadPool> pool)
{
    return std::shared_ptr<KeychainOperations>(new KeychainOperations(std::move(clock), std::move(pool)));
}

KeychainOperations::KeychainOperations(std::shared_ptr<platform::Clock> clock,
                                       std::shared_ptr<platform::ThreadPool> pool)
    : strand_(WyrloRuntime::shared().makeStrand()), clock_(std::move(clock)), pool_(std::move(pool))
{
}

platform::ThreadPool& KeychainOperations::pool()
{
    return pool_ ? *pool_ : platform::ThreadPool::shared();
}

asio::awaitable<void> KeychainOperations::reserve(std::string key)
{
    // Test and insert run on the strand with no suspension between them, so two callers cannot
    // both take a key. With a, b and c in flight, d is accepted as the fourth; after that e is
    // refused, and so is a second a.
    if (inFlight_->size() >= maximumKeys || inFlight_->contains(key))
        pending();
    inFlight_->insert(std::move(key));
    co_return;
}

asio::awaitable<std::size_t> KeychainOperations::inFlightCount()
{
    auto self = shared_from_this();
    // The gate is passed as a parameter, not captured: captures live in the lambda object, which
    // is gone before the coroutine runs.
    auto count = [](std::shared_ptr<KeychainOperations> s) -> asio::awaitable<std::size_t> {
        co_return s->inFlight_->size();
    }(self);
    co_return co_await enterStrand(strand_, std::move(count));
}

asio::awaitable<std::optional<std::string>> KeychainOperations::run(std::string key, Work work,
                                                                   double deadlineSeconds)
{
    auto self = shared_from_this();
    {
        auto reservation = reserve(key);
        // A refusal is thrown here, before anything is posted, so the work has not started.
        co_await enterStrand(strand_, std::move(reservation));
    }

    auto outcome = Outcome::make();
    // The work holds the key set and the strand: its key is released even when every caller is gone.
    pool().post([strand = strand_, inFlight = inFlight_, key, work = std::move(work), outcome]() mutable {
        std::exception_ptr error;
        std::optional<std::string> value;
        try {
            value = work();
        } catch (...) {
            // Carried to the waiting caller as a value, since an exception must not escape into
            // the pool's thread.
            error = std::current_exception();
        }
        // Release the key first, so a caller that hears the outcome finds the item free.
        asio::post(strand, [inFlight, key, outcome, error, value = std::move(value)]() mutable {
            inFlight->erase(key);
            outcome->complete(error, std::move(value));
        });
    });

    std::exception_ptr failure;
    std::optional<std::string> result;
    try {
        auto wait = outcome->wait();
        result = co_await withTimeout(deadlineSeconds, std::move(wait), clock_);
    } catch (const WyrloError& e) {
        // Only the wait has ended. The work may still take effect, so the caller is told that the
        // operation is pending, not that it failed; cancellation below is treated alike.
        if (e == WyrloError::Case::timedOut)
            pending();
        failure = std::current_exception();
    } catch (const std::system_error& e) {
        if (isCancellation(e))
            pending();
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

} // namespace tarnwick::wyrlo
