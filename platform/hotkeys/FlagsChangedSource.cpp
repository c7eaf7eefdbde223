#include "platform/foundation/NoDestructor.h"
#include "platform/hotkeys/FlagsChangedSource.h"

#include <vector>

namespace tarnwick::platform {

FlagsChangedSource::Monitor::~Monitor()
{
    if (auto source = source_.lock())
        source->remove(id_);
}

std::unique_ptr<FlagsChangedSource::Monitor> FlagsChangedSource::addMonitor(Handler handler)
{
    bool first = false;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        first = handlers_.empty();
        id = nextId_++;
        handlers_.emplace(id, std::make_shared<Handler>(std::move(handler)));
    }
    if (first)
        monitoringStarted();
    return std::unique_ptr<Monitor>(new Monitor(weak_from_this(), id));
}

std::size_t FlagsChangedSource::monitorCount() const
{
    std::lock_guard lock(mutex_);
    return handlers_.size();
}

void FlagsChangedSource::remove(std::uint64_t id)
{
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        last = handlers_.erase(id) != 0 && handlers_.empty();
    }
    if (last)
        monitoringStopped();
}

void FlagsChangedSource::deliver(const FlagsChangedEvent& event)
{
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Handler>>> handlers;
    {
        std::lock_guard lock(mutex_);
        handlers.assign(handlers_.begin(), handlers_.end());
    }
    for (const auto& [id, handler] : handlers) {
        {
            // A handler may remove a later monitor; that one no longer hears the event.
            std::lock_guard lock(mutex_);
            if (!handlers_.contains(id))
                continue;
        }
        (*handler)(event);
    }
}

namespace {
std::mutex sharedSourceMutex;
// Never destroyed: the raw modifier monitor's reader thread runs on while exit() destroys statics.
platform::NoDestructor<std::shared_ptr<FlagsChangedSource>> sharedGlobalSource;
platform::NoDestructor<std::shared_ptr<FlagsChangedSource>> sharedLocalSource;
} // namespace

std::shared_ptr<FlagsChangedSource> FlagsChangedSource::sharedGlobal()
{
    std::lock_guard lock(sharedSourceMutex);
    return *sharedGlobalSource;
}

void FlagsChangedSource::setSharedGlobal(std::shared_ptr<FlagsChangedSource> source)
{
    std::lock_guard lock(sharedSourceMutex);
    *sharedGlobalSource = std::move(source);
}

std::shared_ptr<FlagsChangedSource> FlagsChangedSource::sharedLocal()
{
    std::lock_guard lock(sharedSourceMutex);
    return *sharedLocalSource;
}

void FlagsChangedSource::setSharedLocal(std::shared_ptr<FlagsChangedSource> source)
{
    std::lock_guard lock(sharedSourceMutex);
    *sharedLocalSource = std::move(source);
}

} // namespace tarnwick::platform
