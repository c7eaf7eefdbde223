// The share sheet's addresses and file action: which dashboard addresses may be opened, the
// terms page, and Reveal in Finder through the emulated Mac's Finder.
#include <gtest/gtest.h>

#include "app/exchange/ShareLinks.h"
#include "app/exchange/TarnwickAPIClient.h"
#include "platform/foundation/PercentEncoding.h"
#include "tests/app/exchange/ExchangeTestSupport.h"
#include "tests/support/servers/PrivateServers.h"

#include <sdbus-c++/sdbus-c++.h>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// The refusal check returns something that is set when an address may not be opened, so `!` turns
// it into "opens", and each expectation prints the address that broke it.
TEST(ShareLinksTest, OnlyHttpsOnTheServiceHostsOpens)
{
    // Set before the first call, because the loopback address in the table passes only as the host
    // of the configured base address.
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
    // Covers the same variable again. Being declared later, it is destroyed before `base`, so the
    // two overrides unwind in order.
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
    // The scan is repeated until a Finder launch turns up. The event is copied into `launch`, so
    // it can be inspected after the list that was scanned is gone.
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& e : mac.fakeAppEvents())
            if (e.event == "launch" && e.app == "Finder")
                launch = e;
        return launch.has_value();
    }));
    // The file has to arrive as a file URL and as the only argument, so the space in "My
    // Preset.json" must not split it in two.
    EXPECT_EQ(launch->args, std::vector<std::string>{platform::Url::fileURL(file, false).string()});
}

// The desktop's file manager on a private session bus of the test's own, recording the items it
// is asked to show.
class RecordingFileManager {
public:
    // Without a bus address the constructor stops early and `connection_` stays null, which is
    // what started() reports.
    RecordingFileManager()
    {
        if (bus_.address().empty())
            return;
        // The variable must be in place before the connection is made, because the session bus is
        // looked up through it.
        busEnv_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_.address());
        const char* interface = "org.freedesktop.FileManager1";
        connection_ = sdbus::createSessionBusConnection(interface);
        object_ = sdbus::createObject(*connection_, "/org/freedesktop/FileManager1");
        object_->registerMethod("ShowItems").onInterface(interface).implementedAs(
            [this](const std::vector<std::string>& uris, const std::string&) {
                std::lock_guard lock(mutex_);
                shown_.push_back(uris);
            });
        object_->finishRegistration();
        // Calls are served on the connection's own thread, so the test thread can wait for a
        // reply. That is why `shown_` needs the mutex.
        connection_->enterEventLoopAsync();
    }
    // The loop is stopped first, so no handler is running when the object and then its connection
    // go.
    ~RecordingFileManager()
    {
        if (connection_)
            connection_->leaveEventLoop();
        object_.reset();
        connection_.reset();
    }
    bool started() const { return connection_ != nullptr; }
    std::vector<std::vector<std::string>> shown() const
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    // Declared first and so destroyed last: the bus outlives the environment override and the
    // connection that use it.
    PrivateSessionBus bus_;
    std::unique_ptr<ScopedEnv> busEnv_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> shown_;
};

TEST(ShareLinksTest, WithoutFinderTheFileManagerShowsAFileWhosePathHasCommas)
{
    EmulatedMac mac(EmulatedMac::Options{false, false});
    // With Finder gone from the emulated system, the reveal has to go through the desktop's file
    // manager.
    std::filesystem::remove_all(mac.systemRoot() / "System/Library/CoreServices/Finder.app");
    RecordingFileManager fileManager;
    if (!fileManager.started())
        GTEST_SKIP() << "no private D-Bus session bus";
    auto file = mac.home() / "Documents" / "Work, Home, and Play.json";
    writeFile(file, "[]");
    revealInFileManager(file);
    // Read without pumping, so the request must have been recorded by the time the reveal returns.
    const auto shown = fileManager.shown();
    ASSERT_EQ(shown.size(), 1u) << "asked once, with one item";
    ASSERT_EQ(shown[0].size(), 1u) << "the path was not split at its commas";
    auto url = platform::Url::parse(shown[0][0]);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "file");
    EXPECT_EQ(platform::percentDecode(url->path()), file.string());
    EXPECT_TRUE(mac.fakeAppEvents().empty()) << "the folder was not opened instead";
}

} // namespace
} // namespace tarnwick::testing
