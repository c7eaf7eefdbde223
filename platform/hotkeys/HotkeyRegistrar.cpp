#include "platform/hotkeys/HotkeyRegistrar.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/hotkeys/FakeHotkeyRegistrar.h"

#include <mutex>
#include <utility>

namespace tarnwick::platform {

HotkeyRegistration::HotkeyRegistration(std::weak_ptr<HotkeyRegistrar> registrar, std::uint64_t id,
                                       std::uint32_t keyCode, std::uint64_t modifiers)
    : registrar_(std::move(registrar)), id_(id), keyCode_(keyCode), modifiers_(modifiers)
{
}

HotkeyRegistration::~HotkeyRegistration()
{
    reset();
}

HotkeyRegistration::HotkeyRegistration(HotkeyRegistration&& other) noexcept
    : registrar_(std::move(other.registrar_))
    , id_(std::exchange(other.id_, 0))
    , keyCode_(other.keyCode_)
    , modifiers_(other.modifiers_)
{
}

HotkeyRegistration& HotkeyRegistration::operator=(HotkeyRegistration&& other) noexcept
{
    if (this != &other) {
        reset();
        registrar_ = std::move(other.registrar_);
        id_ = std::exchange(other.id_, 0);
        keyCode_ = other.keyCode_;
        modifiers_ = other.modifiers_;
    }
    return *this;
}

bool HotkeyRegistration::isActive() const
{
    if (id_ == 0)
        return false;
    auto registrar = registrar_.lock();
    return registrar && registrar->isLive(id_);
}

void HotkeyRegistration::reset()
{
    keyCode_ = 0;
    modifiers_ = 0;
    std::uint64_t id = std::exchange(id_, 0);
    if (id == 0)
        return;
    if (auto registrar = registrar_.lock())
        registrar->ungrab(id);
    registrar_.reset();
}

HotkeyRegistration HotkeyRegistrar::registerHotkey(std::uint32_t keyCode, std::uint64_t modifiers, Handler onKeyDown)
{
    const std::uint64_t relevant = modifiers & modifier_flags::kHotkeyRelevant;
    if (!isKnownKeyCode(keyCode))
        return HotkeyRegistration(keyCode, relevant);
    auto id = grab(keyCode, relevant, std::move(onKeyDown));
    if (!id || *id == 0)
        return HotkeyRegistration(keyCode, relevant);
    return HotkeyRegistration(weak_from_this(), *id, keyCode, relevant);
}

std::unique_ptr<HotkeyRegistrar::GrabSuspension> HotkeyRegistrar::suspendGrabs()
{
    std::lock_guard lock(suspensionMutex_);
    if (suspensions_++ == 0)
        setGrabsSuspended(true);
    return std::unique_ptr<GrabSuspension>(new GrabSuspension(weak_from_this()));
}

bool HotkeyRegistrar::areGrabsSuspended() const
{
    std::lock_guard lock(suspensionMutex_);
    return suspensions_ > 0;
}

void HotkeyRegistrar::endSuspension()
{
    std::lock_guard lock(suspensionMutex_);
    if (suspensions_ > 0 && --suspensions_ == 0)
        setGrabsSuspended(false);
}

HotkeyRegistrar::GrabSuspension::~GrabSuspension()
{
    if (auto registrar = registrar_.lock())
        registrar->endSuspension();
}

namespace {
std::mutex sharedRegistrarMutex;
std::shared_ptr<HotkeyRegistrar>& sharedSlot()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<std::shared_ptr<HotkeyRegistrar>> slot;
    return *slot;
}
} // namespace

std::shared_ptr<HotkeyRegistrar> HotkeyRegistrar::shared()
{
    std::lock_guard lock(sharedRegistrarMutex);
    auto& slot = sharedSlot();
    if (!slot)
        slot = std::make_shared<FakeHotkeyRegistrar>();
    return slot;
}

void HotkeyRegistrar::setShared(std::shared_ptr<HotkeyRegistrar> registrar)
{
    std::lock_guard lock(sharedRegistrarMutex);
    sharedSlot() = std::move(registrar);
}

} // namespace tarnwick::platform
