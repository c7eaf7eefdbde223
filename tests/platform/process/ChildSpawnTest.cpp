// A handler of this process never runs in a child it starts: signals to the process group (a
// terminal's Ctrl-C reaches the whole job) land while children are being forked, and a handler
// run there would act for this process (the application's writes its quit pipe).
#include "platform/process/ChildSpawn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnwick::platform {
namespace {

pid_t g_self = 0;
int g_report = -1;
sem_t g_handled; // posted by each handler run in this process

void onSignal(int)
{
    if (::getpid() != g_self) {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(g_report, &byte, 1);
    } else {
        ::sem_post(&g_handled);
    }
}

// Starts children while the whole group gets SIGUSR1 one signal after another; exits 1 when the
// handler ran in any process but this one. Each signal goes once this process has handled the one
// before, so signals land throughout every fork while the storm's cost stays one handler a signal
// however the machine schedules the threads (sent without pause, a loaded machine spent minutes).
[[noreturn]] void spawnUnderASignalStorm()
{
    ::setpgid(0, 0);
    g_self = ::getpid();
    int report[2];
    if (::pipe2(report, O_NONBLOCK) != 0)
        std::_Exit(2);
    g_report = report[1];
    ::sem_init(&g_handled, 0, 0);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &action, nullptr);

    std::atomic<bool> done = false;
    std::thread storm([&] {
        while (!done) {
            ::kill(0, SIGUSR1);
            while (::sem_wait(&g_handled) != 0 && errno == EINTR) {
            }
        }
    });
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    SpawnPlan plan;
    plan.program = program;
    plan.argv = argv;
    plan.envp = environ;
    // Either spawn without its signal mask fails within the first two rounds.
    for (int i = 0; i < 60; ++i) {
        (void)spawnDetached(plan);
        (void)spawnChild(plan);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    done = true;
    storm.join();
    char byte = 0;
    std::_Exit(::read(report[0], &byte, 1) == 1 ? 1 : 0);
}

TEST(ChildSpawn, SignalsToTheGroupNeverRunAHandlerInAChild)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    // In a process group of its own, so the signals reach only it and its children.
    EXPECT_EXIT(spawnUnderASignalStorm(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tarnwick::platform
