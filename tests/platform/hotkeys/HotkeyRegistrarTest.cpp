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

    // Key codes the library has no key for cannot be registered: the handle is inert but keeps
    // what the user chose.
    for (std::uint32_t code : {52u, 66u, 127u, 200u}) {
        HotkeyRegistration inert = registrar->registerHotkey(code, kCommand | 0x10000, [] {});
        EXPECT_FALSE(inert) << code;
        EXPECT_EQ(inert.keyCode(), code);
        EXPECT_EQ(inert.modifiers(), kCommand);
    }
    EXPECT_TRUE(registrar->registered().empty());

    // A handle that outlives its registrar releases nothing and does not fail.
    HotkeyRegistration orphan = registrar->registerHotkey(0, kControl, [] {});
    registrar.reset();
    orphan.reset();
    EXPECT_FALSE(orphan);
}

TEST(HotkeyRegistrar, ACombinationTheProcessHoldsIsRefusedAsTheSystemRefusesIt)
{
    auto registrar = std::make_shared<FakeHotkeyRegistrar>();
    int first = 0, second = 0;
    HotkeyRegistration a = registrar->registerHotkey(18, kControl | kOption, [&] { ++first; });
    HotkeyRegistration b = registrar->registerHotkey(18, kControl | kOption | 0x100, [&] { ++second; });
    EXPECT_TRUE(a);
    EXPECT_FALSE(b) << "the second registration is inert";
    EXPECT_EQ(b.keyCode(), 18u);
    EXPECT_EQ(b.modifiers(), kControl | kOption);
    registrar->press(18, kControl | kOption);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);

    b.reset();
    EXPECT_TRUE(registrar->isRegistered(18, kControl | kOption)) << "releasing the inert one frees nothing";
    a.reset();
    EXPECT_EQ(a.keyCode(), 0u);
    EXPECT_TRUE(registrar->registerHotkey(18, kControl | kOption, [] {})) << "free again";
}

} // namespace
} // namespace tarnwick::platform
