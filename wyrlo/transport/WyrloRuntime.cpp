#include "platform/foundation/NoDestructor.h"
#include "wyrlo/transport/WyrloRuntime.h"

#include <thread>
#include <vector>

#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>

namespace tarnwick::wyrlo {

struct WyrloRuntime::Threads {
    asio::executor_work_guard<WyrloExecutor> guard;
    std::vector<std::thread> threads;
};

WyrloRuntime::WyrloRuntime(std::size_t count)
    // A hint of one thread lets work posted on it stay on it, queued without locks or wake-ups.
    : context_(count == 1 ? 1 : ASIO_CONCURRENCY_HINT_DEFAULT),
      threads_(std::make_unique<Threads>(Threads{asio::make_work_guard(context_), {}}))
{
    for (std::size_t i = 0; i < count; ++i)
        threads_->threads.emplace_back([this] { context_.run(); });
}

WyrloRuntime::~WyrloRuntime()
{
    threads_->guard.reset();
    context_.stop();
    for (auto& t : threads_->threads)
        if (t.joinable())
            t.join();
}

WyrloRuntime& WyrloRuntime::shared()
{
    // Never destroyed: coroutines may still be suspended on it while the process exits.
    static platform::NoDestructor<WyrloRuntime> runtime(1);
    return *runtime;
}

std::system_error cancellationError()
{
    return std::system_error(asio::error::operation_aborted);
}

bool isCancellation(const std::system_error& error)
{
    return error.code() == asio::error::operation_aborted;
}

bool isCancellation(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return isCancellation(e);
    } catch (...) {
        return false;
    }
}

asio::awaitable<void> throwIfCancelled()
{
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw cancellationError();
}

} // namespace tarnwick::wyrlo
