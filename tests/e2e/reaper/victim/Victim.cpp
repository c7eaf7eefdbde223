// The program ReaperTest kills. It starts what tests start and leaves running until their end:
// an emulated Mac from the test support (its Dock under its supervisor), and one from
// scripts/macenv (supervisor, Dock and, outside a run's private bus, a bus and keyring of its
// own, all in sessions of their own) with a detached program in it. Then it says where they are
// (TARNWICK_REAPER_VICTIM_READY) and waits to be killed.
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace platform = tarnwick::platform;
namespace fs = std::filesystem;

TEST(ReaperVictim, StartsMacsAndWaitsToBeKilled)
{
    const char* ready = std::getenv("TARNWICK_REAPER_VICTIM_READY");
    ASSERT_NE(ready, nullptr) << "run by ReaperTest only";
    tarnwick::testing::EmulatedMac emulated;
    tarnwick::testing::TempDir dir("tarnwick-reaper");
    const fs::path mac = dir / "mac";
    platform::ProcessRequest start;
    start.program = "/bin/bash";
    start.args = {"-c", R"sh(set -e
eval "$("$1" start "$2")"
setsid -f sleep infinity </dev/null >/dev/null 2>&1
)sh", "shell", (tarnwick::testing::sourceDir() / "scripts/macenv").string(), mac.string()};
    start.environment["TARNWICK_LIBEXEC"] = tarnwick::testing::libexecDir().string();
    const auto started = platform::ProcessRunner().run(start);
    ASSERT_TRUE(started.succeeded()) << started.err;
    const std::string mark = std::getenv("TARNWICK_TEST_PROGRAM") ? std::getenv("TARNWICK_TEST_PROGRAM") : "";
    tarnwick::testing::writeFile(fs::path(ready).concat(".part"),
                       "mark=" + mark + "\nmac=" + mac.string() + "\nemulated=" + emulated.dir().string() + "\n");
    fs::rename(fs::path(ready).concat(".part"), ready);
    for (;;)
        ::pause();
}
