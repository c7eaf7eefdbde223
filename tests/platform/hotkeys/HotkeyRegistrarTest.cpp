// Hot-key registrations live exactly as long as their handles.
#include "platform/hotkeys/FakeHotkeyRegistrar.h"

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

using namespace modifier_flags;

TEST(HotkeyRegistrar, ARegistrationLastsAsLongAsItsHandle)
{
    auto registrar = std::make_shared<FakeHotkeyRegistrar>();
    int presses = 0;
    // Caps Lock (0x10000) and device bits are not part of a hot key.
    HotkeyRegistration handle = registrar->registerHotkey(18, kCommand | kOption | 0x10000 | 0x8, [&] { ++presses; });
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle.modifiers(), kCommand | kOption);
    EXPECT_TRUE(registrar->press(18, kCommand | kOption));
    EXPECT_FALSE(registrar->press(18, kCommand));
    EXPECT_EQ(presses, 1);

    HotkeyRegistration moved = std::move(handle);
    EXPECT_FALSE(handle);
    EXPECT_TRUE(registrar->isRegistered(18, kCommand | kOption)) << "moving keeps the registration";
    {
        HotkeyRegistration replaced = registrar->registerHotkey(19, kShift, [] {});
        replaced = registrar->registerHotkey(20, kShift, [] {});
        EXPECT_FALSE(registrar->isRegistered(19, kShift)) << "the replaced handle released its key";
    }
    EXPECT_FALSE(registrar->isRegistered(20, kShift));
    registrar->unregisterHotkey(moved);
    EXPECT_TRUE(registrar->registered().empty());
    EXPECT_FALSE(registrar->press(18, kCommand | kOption));

    // Key codes the library has no key for cannot be registered.
    for (std::uint32_t code : {52u, 66u, 127u, 200u})
        EXPECT_FALSE(registrar->registerHotkey(code, kCommand, [] {})) << code;

    // A handle that outlives its registrar releases nothing and does not fail.
    HotkeyRegistration orphan = registrar->registerHotkey(0, kControl, [] {});
    registrar.reset();
    orphan.reset();
    EXPECT_FALSE(orphan);
}

} // namespace
} // namespace tarnwick::platform
