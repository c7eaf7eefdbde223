// The listening loop under the single-instance socket and the URL endpoints: an idle listener
// sleeps without a timeout, a silent connection is closed when its time runs out (sooner while it
// has sent nothing), and one connection too many closes the oldest.
#include "platform/appinstance/AppInstance.h"
#include "platform/appinstance/LocalSocket.h"
#include "platform/appinstance/LocalSocketServer.h"
#include "platform/appinstance/UrlEndpoint.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThreadCalls.h"

#include <gtest/gtest.h>

#include <charconv>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/syscall.h>
#include <thread>

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::set<pid_t> threadsOfThisProcess()
{
    std::set<pid_t> ids;
    for (const auto& entry : fs::directory_iterator("/proc/self/task"))
        ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return ids;
}

using testing::sleepingIn;

// Whether a thread that is not among `before` sleeps in poll with no timeout: waits (up to ten
// seconds) for one to sleep in poll, then reads its timeout.
::testing::AssertionResult pollsWithoutTimeout(const std::set<pid_t>& before)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (pid_t thread : threadsOfThisProcess()) {
            if (before.contains(thread))
                continue;
            auto s = sleepingIn(thread);
            if (!s || s->args.size() < 3)
                continue;
            // poll(fds, n, timeout): -1 is no timeout; ppoll(fds, n, tsp, ...): a null tsp is none.
            if (s->call == SYS_ppoll)
                return s->args[2] == 0 ? ::testing::AssertionSuccess()
                                       : ::testing::AssertionFailure() << "ppoll with a timeout";
#ifdef SYS_poll
            if (s->call == SYS_poll)
                return static_cast<int>(s->args[2]) == -1
                         ? ::testing::AssertionSuccess()
                         : ::testing::AssertionFailure() << "poll with a timeout of " << static_cast<int>(s->args[2])
                                                       << " ms";
#endif
        }
        std::this_thread::yield();
    }
    return ::testing::AssertionFailure() << "no new thread sleeps in poll";
}

TEST(LocalSocketServer, AnIdleListenerSleepsWithoutATimeout)
{
    testing::TempDir dir("tarnwick-idle");
    testing::ScopedEnv home("HOME", (dir / "home").string());
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    MainQueue queue;
    const struct {
        const char* name;
        std::function<std::shared_ptr<void>()> listen;
    } listeners[] = {
        {"single-instance socket",
         [&] { return std::shared_ptr<void>(AppInstanceServer::listen(dir / "app.sock", {})); }},
        {"URL endpoint",
         [&] { return std::shared_ptr<void>(UrlEndpoint::listen({}, &queue)); }},
    };
    for (const auto& l : listeners) {
        SCOPED_TRACE(l.name);
        const auto before = threadsOfThisProcess();
        auto listening = l.listen();
        ASSERT_TRUE(listening);
        EXPECT_TRUE(pollsWithoutTimeout(before));
    }
}

class Served : public ::testing::Test {
protected:
    std::unique_ptr<LocalSocketServer> serve(LocalSocketServer::Limits limits)
    {
        sockaddr_un address{};
        EXPECT_TRUE(localsocket::makeAddress(path, address));
        auto listener = localsocket::listenAt(path, address);
        EXPECT_TRUE(listener);
        LocalSocketServer::Handlers handlers{
            nullptr,
            [](UniqueFd& connection, std::string line, std::any&) {
                localsocket::sendAll(connection.get(), "got " + line + "\n");
            },
            nullptr,
        };
        return std::make_unique<LocalSocketServer>(std::move(*listener), limits, std::move(handlers), "tw-test");
    }

    UniqueFd connect()
    {
        UniqueFd fd = localsocket::connectTo(path);
        EXPECT_TRUE(fd);
        return fd;
    }

    // Whether the server closed the connection (end of file) within ten seconds.
    static bool closedByServer(const UniqueFd& fd)
    {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return false;
        char byte;
        return ::read(fd.get(), &byte, 1) == 0;
    }

    testing::TempDir dir{"tarnwick-server"};
    fs::path path = dir / "server.sock";
};

TEST_F(Served, AConnectionWithoutALineIsClosedWhenItsTimeRunsOut)
{
    auto server = serve({.maxLineBytes = 64, .idleLimit = 200ms});
    UniqueFd silent = connect();
    EXPECT_TRUE(closedByServer(silent));

    // Later connections are served as before.
    UniqueFd talking = connect();
    ASSERT_TRUE(localsocket::sendAll(talking.get(), "hello\n"));
    EXPECT_EQ(localsocket::readLine(talking.get(), 64, std::chrono::steady_clock::now() + 10s), "got hello");
}

TEST_F(Served, OneConnectionTooManyClosesTheOldest)
{
    auto server = serve({.maxLineBytes = 64, .idleLimit = 60s, .maxConnections = 2});
    UniqueFd first = connect();
    UniqueFd second = connect();
    UniqueFd third = connect();
    EXPECT_TRUE(closedByServer(first));
    for (auto* fd : {&second, &third}) {
        ASSERT_TRUE(localsocket::sendAll(fd->get(), "still here\n"));
        EXPECT_EQ(localsocket::readLine(fd->get(), 64, std::chrono::steady_clock::now() + 10s), "got still here");
    }
}

// A connection that has sent nothing goes after the short silence limit; one whose line is under
// way keeps the longer limit for the whole line.
TEST_F(Served, ASilentConnectionGoesSoonAndALineUnderWayKeepsItsTime)
{
    auto server = serve({.maxLineBytes = 64, .idleLimit = 60s, .silenceLimit = 200ms});
    UniqueFd silent = connect();
    UniqueFd talking = connect();
    ASSERT_TRUE(localsocket::sendAll(talking.get(), "hel"));
    EXPECT_TRUE(closedByServer(silent));
    ASSERT_TRUE(localsocket::sendAll(talking.get(), "lo\n"));
    EXPECT_EQ(localsocket::readLine(talking.get(), 64, std::chrono::steady_clock::now() + 10s), "got hello");
}

} // namespace
} // namespace tarnwick::platform
