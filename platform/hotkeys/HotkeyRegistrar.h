#pragma once
// System-wide hot keys, as the global-hotkey registration library offers them over the system's
// hot-key service: registering a key code with modifier flags gives a handle, and the
// combination stays registered exactly as long as the handle lives. Only the Command, Option,
// Control and Shift bits of the modifier flags take effect; the others are dropped.
//
//   auto registrar = HotkeyRegistrar::shared();
//   HotkeyRegistration key = registrar->registerHotkey(18, modifier_flags::kCommand, [] { ... });
//   key.reset();   // unregistered
#include "platform/hotkeys/KeyCodes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick::platform {

class HotkeyRegistrar;

// One registered hot key. Move-only; destroying it or calling reset() unregisters the
// combination. A handle that outlives its registrar releases nothing.
class HotkeyRegistration {
public:
    HotkeyRegistration() = default;
    ~HotkeyRegistration();
    HotkeyRegistration(HotkeyRegistration&& other) noexcept;
    HotkeyRegistration& operator=(HotkeyRegistration&& other) noexcept;
    HotkeyRegistration(const HotkeyRegistration&) = delete;
    HotkeyRegistration& operator=(const HotkeyRegistration&) = delete;

    std::uint32_t keyCode() const { return keyCode_; }
    // The modifier flags as registered (hot-key bits only).
    std::uint64_t modifiers() const { return modifiers_; }
    // True while the combination is registered through this handle and its presses arrive. A
    // registration the system refused is inert: it keeps its key and modifiers (so the user's
    // choice is still stored and shown) but never fires.
    bool isActive() const;
    explicit operator bool() const { return isActive(); }

    // Unregisters; the handle then holds nothing (key 0, no modifiers).
    void reset();

private:
    friend class HotkeyRegistrar;
    HotkeyRegistration(std::weak_ptr<HotkeyRegistrar> registrar, std::uint64_t id, std::uint32_t keyCode,
                       std::uint64_t modifiers);
    // An inert registration of the combination.
    HotkeyRegistration(std::uint32_t keyCode, std::uint64_t modifiers) : keyCode_(keyCode), modifiers_(modifiers) {}

    std::weak_ptr<HotkeyRegistrar> registrar_;
    std::uint64_t id_ = 0;
    std::uint32_t keyCode_ = 0;
    std::uint64_t modifiers_ = 0;
};

class HotkeyRegistrar : public std::enable_shared_from_this<HotkeyRegistrar> {
public:
    using Handler = std::function<void()>;

    virtual ~HotkeyRegistrar() = default;

    // Registers the combination; `onKeyDown` runs on the main thread at each press. When it
    // cannot be registered (a key code the library does not know or no key on this system has,
    // a combination this process already holds, or one the window system refused) the handle is
    // inert: it keeps the key and modifiers and says it is not active.
    HotkeyRegistration registerHotkey(std::uint32_t keyCode, std::uint64_t modifiers, Handler onKeyDown);
    // Same as resetting the handle.
    void unregisterHotkey(HotkeyRegistration& registration) { registration.reset(); }

    // Holds back every grab of this registrar while it lives, so that the keys it holds reach the
    // focused window instead (a key recorder must see them, not fire them). Registrations keep
    // their handles and stay active; registering and releasing go on as usual, and a
    // combination this process holds is still refused. Suspensions nest.
    class GrabSuspension {
    public:
        ~GrabSuspension();
        GrabSuspension(const GrabSuspension&) = delete;
        GrabSuspension& operator=(const GrabSuspension&) = delete;

    private:
        friend class HotkeyRegistrar;
        explicit GrabSuspension(std::weak_ptr<HotkeyRegistrar> registrar) : registrar_(std::move(registrar)) {}
        std::weak_ptr<HotkeyRegistrar> registrar_;
    };
    std::unique_ptr<GrabSuspension> suspendGrabs();
    bool areGrabsSuspended() const;

    // The process's registrar: the one set with setShared, else an in-process registrar that
    // keeps registrations without grabbing keys from the window system.
    static std::shared_ptr<HotkeyRegistrar> shared();
    static void setShared(std::shared_ptr<HotkeyRegistrar> registrar);

protected:
    // Backends: grab the combination (hot-key bits only) and give an identifier (not 0) for
    // ungrab, or none when it cannot be grabbed.
    virtual std::optional<std::uint64_t> grab(std::uint32_t keyCode, std::uint64_t modifiers, Handler onKeyDown) = 0;
    virtual void ungrab(std::uint64_t id) = 0;
    // Whether a grab still delivers presses (a lost window-system connection ends them all).
    virtual bool isLive(std::uint64_t id) const
    {
        (void)id;
        return true;
    }

    // Backends: release every grab from the window system, or take them all again, keeping the
    // registrations (called on the first suspension and after the last one ends).
    virtual void setGrabsSuspended(bool suspended) { (void)suspended; }

private:
    friend class HotkeyRegistration;
    void endSuspension();

    mutable std::mutex suspensionMutex_;
    int suspensions_ = 0;
};

} // namespace tarnwick::platform
