// The preset editor's Pelloray section in the real application under Xvfb, driven over AT-SPI:
// Work's section lists the stand-in's three docks, a click on a row is stored at once, and the
// next switch to Work shows that dock.
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/e2e/pelloraydocks/PellorayDocksTestSupport.h"

namespace tarnwick::pelloraydocks {
namespace {

class PelloraySectionEndToEnd : public PellorayDocksEndToEnd {
protected:
    // Both checks come before the base set-up, so a machine without the tools skips before
    // anything is seeded.
    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "Xvfb is not available";
        if (!mac.run("/usr/bin/python3", {"-c", "import pyatspi"}).succeeded())
            GTEST_SKIP() << "python3-pyatspi is not installed";
        // Assigns a whole new map, which drops the base's offscreen entry. It only takes effect
        // later, when ready() calls startTarnwick().
        tarnwickEnvironment = {{"DISPLAY", display.name()},
                               {"QT_QPA_PLATFORM", "xcb"},
                               {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                               {"QT_ACCESSIBILITY", "1"}};
        PellorayDocksEndToEnd::SetUp();
    }
    void TearDown() override
    {
        // The picture has to be taken while Tarnwick is still running, so it precedes the base
        // TearDown(), which ends the application.
        if (HasFailure() && !display.name().empty()) {
            auto file = testing::buildDir() / "test-screenshots" / "PelloraySection.png";
            std::filesystem::create_directories(file.parent_path());
            mac.run("env", {"DISPLAY=" + display.name(), (testing::libexecDir() / "screencapture").string(), file.string()});
            std::cerr << "Screen at failure: " << file.string() << "\n";
        }
        PellorayDocksEndToEnd::TearDown();
    }

    // The driver is told which process to work on by pid, so startTarnwick() must have succeeded
    // before this is called.
    platform::ProcessResult drive(const std::string& command, const std::string& name)
    {
        return mac.run("env", {"DISPLAY=" + display.name(), "TARNWICK_PID=" + std::to_string(tarnwick_->processIdentifier()),
                               "/usr/bin/python3", (testing::sourceDir() / TARNWICK_PELLORAY_DRIVER).string(), command, name},
                       std::nullopt, testing::EmulatedMac::kDriverTimeLimit);
    }
    std::string storedConfiguration()
    {
        return sql("SELECT ZPELLORAYCONFIG FROM ZDOCKPRESET WHERE ZNAME = 'Work'").out;
    }

    testing::PrivateDisplay display;
};

TEST_F(PelloraySectionEndToEnd, AClickOnARowIsStoredAndTheNextSwitchShowsTheDock)
{
    ready(kAll);
    // Work opens on its Pelloray section (it is a Pelloray-only preset).
    auto opened = drive("click", "Work");
    ASSERT_TRUE(opened.succeeded()) << opened.err;
    for (const auto& name : kNames) {
        auto found = drive("find", name);
        EXPECT_TRUE(found.succeeded()) << found.err;
    }
    // Only Left is in visibleDockIds at the start, hence 1 of 3; the click on Right makes it 2 of
    // 3.
    auto counted = drive("find", "1 of 3 visible");
    ASSERT_TRUE(counted.succeeded()) << counted.err;

    auto clicked = drive("click", "Right");
    ASSERT_TRUE(clicked.succeeded()) << clicked.err;
    // Right moves from the hidden list to the end of the visible one. Comparing parsed JSON
    // ignores spacing and key order but not the order within the arrays.
    const nlohmann::json expected{{"visibleDockIds", {dockID(0), dockID(1)}}, {"hiddenDockIds", {dockID(2)}}};
    EXPECT_TRUE(eventually([&] {
        auto stored = nlohmann::json::parse(storedConfiguration(), nullptr, false);
        return stored == expected;
    }, 90s)) << storedConfiguration();
    auto recounted = drive("find", "2 of 3 visible");
    EXPECT_TRUE(recounted.succeeded()) << recounted.err;

    switchToWork();
    // All three docks start visible in docks.json, so Top turning false shows that the switch took
    // effect, while Right staying true shows that the stored click was honoured.
    EXPECT_TRUE(eventually([&] {
        return visibility() == std::map<std::string, bool>{{"Left", true}, {"Right", true}, {"Top", false}};
    }, 90s)) << ::testing::PrintToString(logged());
}

} // namespace
} // namespace tarnwick::pelloraydocks
