#include "platform/displays/Edid.h"

#include "tests/platform/displays/xorg/XorgServer.h"

#include <gtest/gtest.h>

using namespace tarnwick::platform;
using tarnwick::testing::XorgServer;

namespace {

std::vector<std::uint8_t> withoutName(std::vector<std::uint8_t> edid)
{
    edid[72 + 3] = 0x10; // dummy descriptor instead of the monitor name
    return edid;
}

TEST(Edid, ReadsTheIdentityNumbersAndTheMonitorName)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> edid;
        std::optional<EdidIdentity> expected;
    };
    // 0x10AC is Dell's packed manufacturer id ("DEL"), as macOS reports the vendor number.
    auto dell = XorgServer::makeEdid(0x10AC, 0xA0C4, 0x4C4F3042, "DELL U2720Q");
    auto shortBlock = dell;
    shortBlock.resize(127);
    auto badHeader = dell;
    badHeader[0] = 0x01;
    const Case cases[] = {
        {"name and numbers", dell, EdidIdentity{0x10AC, 0xA0C4, 0x4C4F3042, "DELL U2720Q"}},
        {"name filling the whole descriptor", XorgServer::makeEdid(1, 2, 3, "ABCDEFGHIJKLM"),
         EdidIdentity{1, 2, 3, "ABCDEFGHIJKLM"}},
        {"no name descriptor", withoutName(dell), EdidIdentity{0x10AC, 0xA0C4, 0x4C4F3042, std::nullopt}},
        {"short block", shortBlock, std::nullopt},
        {"wrong header", badHeader, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseEdid(c.edid), c.expected) << c.what;
}

} // namespace
