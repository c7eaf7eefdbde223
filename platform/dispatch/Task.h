#pragma once
// A move-only unit of work. Queues take any callable, including ones that own move-only state
// (promises, Asio handlers), which std::function cannot hold.
#include <concepts>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace tarnwick::platform {

class Task {
public:
    Task() = default;

    template<class F>
        requires(!std::same_as<std::decay_t<F>, Task> && std::invocable<std::decay_t<F>&>)
    Task(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f)))
    {
    }

    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;

    explicit operator bool() const { return impl_ != nullptr; }

    // Runs the work; an empty task does nothing.
    void operator()()
    {
        if (impl_)
            impl_->run();
    }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void run() = 0;
    };
    template<class F>
    struct Model final : Concept {
        template<class G>
        explicit Model(G&& g) : f(std::forward<G>(g))
        {
        }
        void run() override { f(); }
        F f;
    };

    std::unique_ptr<Concept> impl_;
};

// Hands `fn` to `post` (which queues a Task) and blocks until the queue has run it; returns its
// result or rethrows its exception. `fn` is borrowed: the caller waits, so it outlives the run.
template<class Post, class F>
std::invoke_result_t<F&> postAndWait(Post&& post, F& fn)
{
    using R = std::invoke_result_t<F&>;
    std::packaged_task<R()> task([&fn]() -> R { return fn(); });
    auto result = task.get_future();
    post(Task([&task] { task(); }));
    return result.get();
}

} // namespace tarnwick::platform
