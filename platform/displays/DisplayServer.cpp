#include "platform/displays/DisplayServer.h"

#include <utility>

namespace tarnwick::platform {

DisplayCallbackRegistration::DisplayCallbackRegistration(std::function<void()> unregister)
    : unregister_(std::move(unregister))
{
}

DisplayCallbackRegistration::~DisplayCallbackRegistration()
{
    reset();
}

DisplayCallbackRegistration::DisplayCallbackRegistration(DisplayCallbackRegistration&& other) noexcept
    : unregister_(std::exchange(other.unregister_, nullptr))
{
}

DisplayCallbackRegistration& DisplayCallbackRegistration::operator=(DisplayCallbackRegistration&& other) noexcept
{
    if (this != &other) {
        reset();
        unregister_ = std::exchange(other.unregister_, nullptr);
    }
    return *this;
}

void DisplayCallbackRegistration::reset()
{
    if (auto unregister = std::exchange(unregister_, nullptr))
        unregister();
}

} // namespace tarnwick::platform
