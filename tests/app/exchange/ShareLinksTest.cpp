// The share sheet's addresses and file action: which dashboard addresses may be opened, the
// terms page, and Reveal in Finder through the emulated Mac's Finder.
#include <gtest/gtest.h>

#include "app/exchange/ShareLinks.h"
#include "app/exchange/TarnwickAPIClient.h"
#include "tests/app/exchange/ExchangeTestSupport.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

TEST(ShareLinksTest, OnlyHttpsOnTheServiceHostsOpens)
{
    ScopedEnv base(TarnwickAPIClient::kBaseURLVariable, "https://127.0.0.1:8443");
    const std::pair<const char*, bool> cases[] = {
        {"https://127.0.0.1:8443/dashboard?token=x", true}, // the base address's host
        {"https://quenlo.com/dashboard", true},             // a trusted host of preset links
        {"HTTPS://QUENLO.COM/d", true},
        {"http://quenlo.com/dashboard", false},
        {"file:///etc/passwd", false},
        {"https://quenlo.com.evil.test/d", false},
        {"javascript:alert(1)", false},
        {"not an address", false},
    };
    for (const auto& [address, opens] : cases)
        EXPECT_EQ(!dashboardAddressRefusal(address), opens) << address;
    EXPECT_EQ(quenloTermsURL(), "https://127.0.0.1:8443/terms");
    ScopedEnv insecure(TarnwickAPIClient::kBaseURLVariable, "http://127.0.0.1:8443");
    EXPECT_EQ(quenloTermsURL(), "https://quenlo.com/terms") << "only an https base address counts";
}

TEST(ShareLinksTest, RevealOpensTheFileWithFinder)
{
    EmulatedMac mac(EmulatedMac::Options{false, false});
    auto file = mac.home() / "Documents" / "My Preset.json";
    writeFile(file, "[]");
    revealInFileManager(file);
    std::optional<FakeAppEvent> launch;
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& e : mac.fakeAppEvents())
            if (e.event == "launch" && e.app == "Finder")
                launch = e;
        return launch.has_value();
    }));
    EXPECT_EQ(launch->args, std::vector<std::string>{platform::Url::fileURL(file, false).string()});
}

} // namespace
} // namespace tarnwick::testing
