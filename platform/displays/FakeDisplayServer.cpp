#include "platform/displays/FakeDisplayServer.h"

namespace tarnwick::platform {

void FakeDisplayServer::setDisplays(std::vector<FakeDisplay> displays)
{
    std::lock_guard lock(lock_);
    displays_ = std::move(displays);
}

void FakeDisplayServer::setMainDisplay(std::optional<DisplayID> id)
{
    std::lock_guard lock(lock_);
    main_ = id;
}

void FakeDisplayServer::setConnections(std::vector<std::optional<DisplayInfoDictionary>> connections)
{
    std::lock_guard lock(lock_);
    connections_ = std::move(connections);
}

void FakeDisplayServer::setDisplayListFails(bool fails)
{
    std::lock_guard lock(lock_);
    listFails_ = fails;
}

void FakeDisplayServer::setConnectionsFail(bool fails)
{
    std::lock_guard lock(lock_);
    connectionsFail_ = fails;
}

void FakeDisplayServer::reconfigure(DisplayID display, DisplayChangeFlags flags)
{
    std::map<int, ReconfigurationCallback> callbacks;
    {
        std::lock_guard lock(lock_);
        callbacks = callbacks_;
    }
    for (auto& [key, callback] : callbacks)
        callback(display, flags);
}

int FakeDisplayServer::displayListRequests() const
{
    std::lock_guard lock(lock_);
    return listRequests_;
}

std::optional<FakeDisplay> FakeDisplayServer::find(DisplayID id) const
{
    std::lock_guard lock(lock_);
    for (const auto& d : displays_) {
        if (d.id == id)
            return d;
    }
    return std::nullopt;
}

std::optional<std::vector<DisplayID>> FakeDisplayServer::activeDisplayList(std::size_t maxDisplays)
{
    std::lock_guard lock(lock_);
    ++listRequests_;
    if (listFails_)
        return std::nullopt;
    std::vector<DisplayID> ids;
    for (const auto& d : displays_) {
        if (ids.size() == maxDisplays)
            break;
        ids.push_back(d.id);
    }
    return ids;
}

DisplayID FakeDisplayServer::mainDisplayID()
{
    std::lock_guard lock(lock_);
    if (main_)
        return *main_;
    return displays_.empty() ? 0 : displays_.front().id;
}

DisplayRect FakeDisplayServer::bounds(DisplayID display)
{
    auto d = find(display);
    return d ? d->bounds : DisplayRect{};
}

std::uint32_t FakeDisplayServer::vendorNumber(DisplayID display)
{
    auto d = find(display);
    return d ? d->vendor : 0;
}

std::uint32_t FakeDisplayServer::modelNumber(DisplayID display)
{
    auto d = find(display);
    return d ? d->model : 0;
}

std::uint32_t FakeDisplayServer::serialNumber(DisplayID display)
{
    auto d = find(display);
    return d ? d->serial : 0;
}

bool FakeDisplayServer::isBuiltin(DisplayID display)
{
    auto d = find(display);
    return d && d->builtin;
}

std::optional<std::string> FakeDisplayServer::uuidString(DisplayID display)
{
    auto d = find(display);
    return d ? d->uuid : std::nullopt;
}

std::optional<std::vector<std::optional<DisplayInfoDictionary>>> FakeDisplayServer::displayConnections()
{
    std::lock_guard lock(lock_);
    if (connectionsFail_)
        return std::nullopt;
    return connections_;
}

DisplayCallbackRegistration FakeDisplayServer::registerReconfigurationCallback(ReconfigurationCallback callback)
{
    std::lock_guard lock(lock_);
    int key = nextCallback_++;
    callbacks_[key] = std::move(callback);
    return DisplayCallbackRegistration([this, key] {
        std::lock_guard lock(lock_);
        callbacks_.erase(key);
    });
}

} // namespace tarnwick::platform
