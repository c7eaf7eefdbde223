// A designed spacer in the Dock: rendered, built into a bundle, added with dockutil, and shown by
// the stand-in Dock's window on a private Xvfb display, where a screenshot finds its colour.
#include "app/spacers/CustomSpaceService.h"
#include "app/spacers/SpacerIconRenderer.h"
#include "platform/foundation/Url.h"
#include "platform/paths/Paths.h"
#include "tests/app/spacers/ScreenCapture.h"
#include "tests/app/spacers/SpacerTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnwick::spacers {
namespace {

namespace fs = std::filesystem;

// An Xvfb server of this test's own, so no other test's windows share its screen.
class PrivateXvfb {
public:
    PrivateXvfb()
    {
        const fs::path xvfb = platform::paths::findInPath("Xvfb");
        int fds[2];
        if (xvfb.empty() || ::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string program = xvfb.string();
        std::vector<std::string> args{program, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            pid_ = 0;
            ::close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }
    ~PrivateXvfb()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

TEST(SpacerInDock, TheDockShowsTheSpacersIcon)
{
    PrivateXvfb xvfb;
    if (xvfb.display().empty())
        GTEST_SKIP() << "Xvfb is not available";
    testing::ScopedEnv display("DISPLAY", xvfb.display());
    testing::ScopedEnv platformName("QT_QPA_PLATFORM", "xcb");
    testing::EmulatedMac mac{{.startDock = false, .dockWindow = true}};
    const QColor colour(250, 0, 190);
    ASSERT_EQ(testing::screenPixelsNear(xvfb.display(), colour), 0);

    SpacerDesign design;
    design.iconText = "DEV";
    design.iconBackgroundColor = colour;
    const QImage icon = renderIconImage(design);
    CustomSpaceMetadata metadata;
    metadata.iconMode = CustomSpaceIconMode::create;
    CustomSpaceService service;
    auto url = service.createCustomSpace("Dev Tools", icon, metadata, std::nullopt);
    ASSERT_TRUE(url) << url.error().description();

    auto added = mac.run("dockutil", {"--add", url->filePath().string(), "--no-restart"});
    ASSERT_TRUE(added.succeeded()) << added.err;
    mac.startDock();
    auto state = mac.dockState();
    ASSERT_TRUE(state);
    ASSERT_FALSE(state->tiles.empty());
    bool listed = false;
    for (const auto& tile : state->tiles)
        listed = listed || (tile.kind == "application" && tile.label == std::optional<std::string>("Dev Tools"));
    EXPECT_TRUE(listed);

    // The window is up once the state is published; its first paint may follow a moment later.
    int shown = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         shown < 400 && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100)))
        shown = testing::screenPixelsNear(xvfb.display(), colour);
    EXPECT_GE(shown, 400) << "the spacer's colour on screen";
    mac.stopDock();
}

} // namespace
} // namespace tarnwick::spacers
