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

#include <atomic>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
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
    std::unique_ptr<LocalSocketServer> serve(LocalSocketServer::Limits limits, LocalSocketServer::Admit admit = nullptr)
    {
        sockaddr_un address{};
        EXPECT_TRUE(localsocket::makeAddress(path, address));
        auto listener = localsocket::listenAt(path, address);
        EXPECT_TRUE(listener);
        LocalSocketServer::Handlers handlers{
            std::move(admit),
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

// A process of its own holding `count` connections to a socket: it reports each connection the
// server closes as it happens, and ends (killed and reaped with the test at the latest) once told.
class Holder {
public:
    Holder(const fs::path& path, int count)
    {
        sockaddr_un address{};
        EXPECT_TRUE(localsocket::makeAddress(path, address));
        int ready[2], control[2], report[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(control, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            // The child of a threaded process: system calls only, nothing allocated.
            ::close(ready[0]);
            ::close(control[1]);
            ::close(report[0]);
            pollfd watched[9] = {};
            watched[0] = {control[0], POLLIN, 0};
            for (int i = 1; i <= count; ++i) {
                watched[i] = {::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), POLLIN, 0};
                if (::connect(watched[i].fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                    ::_exit(100);
            }
            if (::write(ready[1], "r", 1) != 1)
                ::_exit(101);
            for (;;) {
                if (::poll(watched, static_cast<nfds_t>(count + 1), -1) < 0)
                    continue;
                if (watched[0].revents)
                    ::_exit(0);
                for (int i = 1; i <= count; ++i) {
                    if (!watched[i].revents)
                        continue;
                    char index = static_cast<char>(i - 1);
                    if (::write(report[1], &index, 1) != 1)
                        ::_exit(102);
                    watched[i].fd = -1; // poll skips it from now on
                }
            }
        }
        ::close(ready[1]);
        ::close(control[0]);
        ::close(report[1]);
        control_ = control[1];
        report_ = report[0];
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the holder did not connect";
        ::close(ready[0]);
    }
    ~Holder()
    {
        ::close(control_);
        ::close(report_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // The index of the next of its connections the server closed, waiting up to `limit`.
    std::optional<int> nextClosed(std::chrono::milliseconds limit = 10s)
    {
        pollfd p{report_, POLLIN, 0};
        char index = 0;
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1 || ::read(report_, &index, 1) != 1)
            return std::nullopt;
        return index;
    }

private:
    pid_t pid_ = -1;
    int control_ = -1;
    int report_ = -1;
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

// A line that came with its connection is read as the connection is taken, before the
// connections taken after it in the same turn can push it out: here the thread is held while one
// process queues a connection with its line and then four more, so the fourth closes the
// process's oldest, which is the one with the line unless it has been read already.
TEST_F(Served, ALineThatCameWithItsConnectionIsReadBeforeLaterConnectionsPushItOut)
{
    std::mutex mutex;
    std::condition_variable released;
    bool holding = true;
    std::atomic<int> admitted{0};
    auto server = serve({.maxLineBytes = 64, .idleLimit = 60s, .silenceLimit = 60s},
                        [&](int) -> std::optional<std::any> {
                            if (admitted++ == 0) {
                                std::unique_lock lock(mutex);
                                released.wait(lock, [&] { return !holding; });
                            }
                            return std::any();
                        });
    auto release = [&] {
        {
            std::lock_guard lock(mutex);
            holding = false;
        }
        released.notify_all();
    };
    // Released however the test ends, before the server goes.
    struct Releasing {
        std::function<void()> release;
        ~Releasing() { release(); }
    } releasing{release};
    UniqueFd gate = connect();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (admitted.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(admitted.load(), 1) << "the thread was never held";
    UniqueFd withLine = connect();
    ASSERT_TRUE(localsocket::sendAll(withLine.get(), "hello\n"));
    std::vector<UniqueFd> idle;
    for (int i = 0; i < 4; ++i)
        idle.push_back(connect());
    release();
    EXPECT_EQ(localsocket::readLine(withLine.get(), 64, std::chrono::steady_clock::now() + 10s), "got hello");
}

// One process holds at most maxConnectionsPerPeer connections: one more closes its own oldest,
// and its others stay served.
TEST_F(Served, AProcessHoldsAtMostItsShareAndOneMoreClosesItsOwnOldest)
{
    auto server = serve({.maxLineBytes = 64, .idleLimit = 60s, .silenceLimit = 60s, .maxConnections = 64,
                         .maxConnectionsPerPeer = 4});
    std::vector<UniqueFd> held;
    for (int i = 0; i < 5; ++i)
        held.push_back(connect());
    EXPECT_TRUE(closedByServer(held.front())) << "the fifth connection did not close the process's oldest";
    for (std::size_t i = 1; i < held.size(); ++i) {
        ASSERT_TRUE(localsocket::sendAll(held[i].get(), "still here\n"));
        EXPECT_EQ(localsocket::readLine(held[i].get(), 64, std::chrono::steady_clock::now() + 10s), "got still here");
    }
}

// With the table full, one more connection closes the oldest of the process that holds the most,
// not the oldest of all: a process with one connection keeps it however old it is.
TEST_F(Served, AFullTableClosesTheOldestOfTheBiggestHolder)
{
    auto server = serve({.maxLineBytes = 64, .idleLimit = 60s, .silenceLimit = 60s, .maxConnections = 6,
                         .maxConnectionsPerPeer = 4});
    Holder first(path, 1);
    Holder biggest(path, 4);
    UniqueFd mine = connect();
    UniqueFd oneMore = connect(); // the table is full: six open
    EXPECT_EQ(biggest.nextClosed(), std::optional<int>(0)) << "the biggest holder's oldest stayed";
    EXPECT_EQ(first.nextClosed(0ms), std::nullopt) << "the oldest connection of all was closed";
    ASSERT_TRUE(localsocket::sendAll(oneMore.get(), "in\n"));
    EXPECT_EQ(localsocket::readLine(oneMore.get(), 64, std::chrono::steady_clock::now() + 10s), "got in");
}

} // namespace
} // namespace tarnwick::platform
