#pragma once
// Holds every check of a running application's signature at its start, through the code-signing
// layer's start hook, until released (at the latest when it goes).
#include "platform/codesign/CodeSigning.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace tarnwick::testing {

class CheckGate {
public:
    CheckGate()
    {
        platform::codesign::setGuestCheckStartHook([this](const std::filesystem::path&) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return open_; });
        });
    }
    ~CheckGate()
    {
        release();
        platform::codesign::setGuestCheckStartHook(nullptr);
    }
    CheckGate(const CheckGate&) = delete;
    CheckGate& operator=(const CheckGate&) = delete;

    void release()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

} // namespace tarnwick::testing
