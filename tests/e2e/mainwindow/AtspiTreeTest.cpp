// The walks every AT-SPI driver of the end-to-end tests shares (tests/e2e/atspi_tree.py), over
// trees that change while they are walked, as an application's does when it rebuilds a list or
// closes a window: what is there is still found, and nothing found proves absence only on a walk
// that reached every child.
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tarnwick;
using namespace tarnwick::testing;

TEST(AtspiTree, WalksPastChildrenThatGoAwayAndWaitsUntilItsConditionHolds)
{
    if (!std::filesystem::exists("/usr/bin/python3")
        || !platform::ProcessRunner().run({"/usr/bin/python3", {"-c", "import pyatspi"}}).succeeded())
        GTEST_SKIP() << "python3-pyatspi is not installed";
    const auto result = platform::ProcessRunner().run(
        {"/usr/bin/python3", {(sourceDir() / "tests/e2e/atspi_tree_test.py").string()}});
    EXPECT_TRUE(result.succeeded()) << result.out << result.err;
}
