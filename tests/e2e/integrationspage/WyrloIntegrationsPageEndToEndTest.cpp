// The Wyrlo Integrations page of the real application with a seeded grant for Mivorel and the
// stand-in Mivorel running, driven through the accessibility tree: "Apps with access" lists the
// grant, removing it empties the list and the provider's keyring item, and Mivorel's card then
// connects Mivorel again. The application runs from a signed copy of its bundle (hard links), as
// its grant store and Mivorel both check its signature.
#include "platform/codesign/CodeSigning.h"
#include "platform/workspace/Workspace.h"
#include "tests/e2e/integrationspage/SettingsEndToEnd.h"
#include "tests/support/codesign/SignedBundles.h"

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kProviderItem = "com.ovrin.Tarnwick.wyrlo.provider";
const std::string kMivorelItem = "com.ovrin.Mivorel.wyrlo.consumer";

class WyrloIntegrationsPageEndToEnd : public SettingsEndToEnd {
protected:
    void SetUp() override
    {
        if (auto missing = missingServices(true); !missing.empty())
            GTEST_SKIP() << missing;
        if (!fs::exists(mivorel / "Contents/Resources/wyrlo-peer.args"))
            GTEST_SKIP() << "the emulated Mac has no stand-in Mivorel";
        clearItems();
        linkTree(buildDir() / "Tarnwick.app", tarnwick);
        signWith(tarnwick, Signer::development);
        // The stand-in Mivorel talks to this copy.
        auto args = readLines(mivorel / "Contents/Resources/wyrlo-peer.args");
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--provider")
                args[i + 1] = tarnwick.string();
        std::string text;
        for (const auto& a : args)
            text += a + "\n";
        writeText(mivorel / "Contents/Resources/wyrlo-peer.args", text);
        signWith(mivorel, Signer::development);
    }
    void TearDown() override
    {
        if (keepScreenAtFailure())
            std::cerr << "Mivorel: " << ::testing::PrintToString(readLines(mac.dir() / "run/mivorel.log")) << "\n";
        app.reset();
        mac.killApps();
        clearItems();
    }
    static void clearItems() { clearKeyringItems({kProviderItem, kMivorelItem}); }
    std::string providerItem() { return keyringItem(kProviderItem); }
    void start() { startTarnwick(tarnwick / "Contents/MacOS/Tarnwick"); }

    fs::path tarnwick = mac.systemRoot() / "Applications/Tarnwick.app";
    fs::path mivorel = mac.systemRoot() / "Applications/Mivorel.app";
};

TEST_F(WyrloIntegrationsPageEndToEnd, AppsWithAccessRemovesTheSeededGrantAndTheCardConnectsAgain)
{
    auto seeded = mac.run(libexecDir().string() + "/seed-grant",
                          {"mivorel", "com.ovrin.Mivorel",
                           "tarnwick.presets.read,tarnwick.presets.apply,tarnwick.presets.observe"});
    ASSERT_TRUE(seeded.succeeded()) << seeded.err;
    ASSERT_FALSE(providerItem().empty());
    auto launched = platform::Workspace::shared().openApplication(platform::Url::fileURL(mivorel, true));
    ASSERT_TRUE(launched) << launched.error().message();
    start();

    const std::string scopes = "Apply (switch to) a preset · Receive live updates when presets change · Read your "
                               "preset list and active preset";
    auto listed = drive({"press:Settings", "click:Wyrlo Integrations", "wait:Apps with access", "scrollto:Mivorel|Remove…",
                         "wait:Allowed", "wait:" + scopes});
    ASSERT_TRUE(listed.succeeded()) << listed.err << listed.out;
    const std::string before = providerItem();

    auto removed = drive({"pressnear:Mivorel|Remove…", "pressin:Remove “Mivorel”?|Remove",
                          "wait:No apps have access yet. Choose Tarnwick in another app’s integrations to connect."});
    ASSERT_TRUE(removed.succeeded()) << removed.err << removed.out;
    EXPECT_TRUE(waitUntil([&] { return providerItem() != before; }, 60s));
    // What is left of the item holds no grant: a fresh start of the list shows none.
    const std::string after = providerItem();
    EXPECT_LT(after.size(), before.size()) << after;

    auto connected = drive({"press:Mivorel, Available", "pressin:Mivorel|Connect", "wait:Mivorel, Access saved",
                            "waitnear:Mivorel|Remove…"});
    EXPECT_TRUE(connected.succeeded()) << connected.err << connected.out;
}

} // namespace
