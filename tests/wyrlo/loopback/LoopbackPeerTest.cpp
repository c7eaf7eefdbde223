// Who is at the other end of a loopback connection, asked of both sources the listener has (the
// kernel's socket diagnostics and /proc/net/tcp), over real connections of this process and of
// another user's, also off the caller's thread; and how many descriptors the process has left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "wyrlo/transport/LoopbackPeer.h"

namespace tarnwick::wyrlo {
namespace {

using asio::ip::tcp;
using Lookup = std::function<std::optional<uid_t>(const tcp::endpoint&, const tcp::endpoint&)>;

struct Source {
    const char* name;
    Lookup lookup;
};

const Source kSources[] = {
    {"socket diagnostics", LoopbackPeer::uidFromSocketDiagnostics},
    {"/proc/net/tcp", LoopbackPeer::uidFromProcNet},
    {"both, diagnostics refused",
     [](const tcp::endpoint& local, const tcp::endpoint& remote) {
         LoopbackPeer::refuseSocketDiagnosticsForTesting(true);
         auto uid = LoopbackPeer::uid(local, remote);
         LoopbackPeer::refuseSocketDiagnosticsForTesting(false);
         return uid;
     }},
};

class LoopbackPeerTest : public ::testing::Test {
protected:
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

TEST_F(LoopbackPeerTest, ThisProcessesConnectionIsItsUsersAndAClosedOneIsNobodys)
{
    tcp::socket near(io);
    near.connect(acceptor.local_endpoint());
    tcp::socket far = acceptor.accept();
    const auto local = far.local_endpoint();
    const auto remote = far.remote_endpoint();
    for (const auto& source : kSources) {
        SCOPED_TRACE(source.name);
        EXPECT_EQ(source.lookup(local, remote), ::geteuid());
        // The reverse direction is the accepted socket itself, also ours; a made-up port is nobody's.
        EXPECT_EQ(source.lookup(remote, local), ::geteuid());
        EXPECT_EQ(source.lookup(local, tcp::endpoint(remote.address(), 1)), std::nullopt);
    }
    // Closed by its process, the near socket still finishes its part of the connection, shown as
    // user 0 (root's, to a listener running as root); it must count as nobody's.
    near.close();
    for (const auto& source : kSources) {
        SCOPED_TRACE(source.name);
        EXPECT_EQ(source.lookup(local, remote), std::nullopt);
    }
}

TEST_F(LoopbackPeerTest, AnotherUsersConnectionIsTheirs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    int hold[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    const auto port = acceptor.local_endpoint().port();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(hold[1]);
        if (::setresgid(1001, 1001, 1001) != 0 || ::setresuid(1001, 1001, 1001) != 0)
            ::_exit(100);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(101);
        char byte = 0;
        (void)::read(hold[0], &byte, 1); // until the test closes its end
        ::_exit(0);
    }
    ::close(hold[0]);
    struct Reap {
        pid_t pid;
        int hold;
        ~Reap()
        {
            ::close(hold);
            int status = 0;
            if (::waitpid(pid, &status, 0) != pid)
                ::kill(pid, SIGKILL);
        }
    } reap{child, hold[1]};
    tcp::socket far = acceptor.accept();
    for (const auto& source : kSources) {
        SCOPED_TRACE(source.name);
        EXPECT_EQ(source.lookup(far.local_endpoint(), far.remote_endpoint()), uid_t{1001});
    }
}

// Without socket diagnostics, findUid answers from a thread of its own that reads /proc once for
// the connections waiting together: this process's are its user's, and those their peer has closed
// meanwhile are nobody's. The caller's thread reads nothing.
TEST_F(LoopbackPeerTest, WithoutDiagnosticsFindUidAnswersWaitingConnectionsOffTheCallersThread)
{
    struct Refusal {
        Refusal() { LoopbackPeer::refuseSocketDiagnosticsForTesting(true); }
        ~Refusal() { LoopbackPeer::refuseSocketDiagnosticsForTesting(false); }
    } refusal;
    constexpr std::size_t count = 20;
    std::vector<tcp::socket> nears;
    std::vector<tcp::socket> fars;
    for (std::size_t i = 0; i < count; ++i) {
        nears.emplace_back(io);
        nears.back().connect(acceptor.local_endpoint());
        fars.push_back(acceptor.accept());
    }
    for (std::size_t i = 0; i < count; i += 2)
        nears[i].close();

    struct Answer {
        std::optional<uid_t> uid;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::condition_variable answered;
    std::map<std::size_t, Answer> answers;
    for (std::size_t i = 0; i < count; ++i)
        LoopbackPeer::findUid(fars[i].local_endpoint(), fars[i].remote_endpoint(), fars[i].native_handle(),
                              [&, i](std::optional<uid_t> uid) {
                                  std::lock_guard lock(mutex);
                                  answers[i] = Answer{uid, std::this_thread::get_id()};
                                  answered.notify_all();
                              });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() == count; }));
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i].uid, i % 2 == 0 ? std::nullopt : std::optional<uid_t>(::geteuid()));
        EXPECT_NE(answers[i].thread, std::this_thread::get_id());
    }
}

TEST(LoopbackPeerDescriptors, FreeDescriptorsFollowTheLimitAndWhatIsOpen)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct Restore {
        rlimit saved;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    } restore{saved};
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(LoopbackPeer::descriptorReserve(), 64u);

    const auto before = LoopbackPeer::freeDescriptors();
    ASSERT_GT(before, 0u);
    ASSERT_LT(before, 512u);
    const int extra = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(extra, 0);
    EXPECT_EQ(LoopbackPeer::freeDescriptors(), before - 1);
    ::close(extra);
    EXPECT_EQ(LoopbackPeer::freeDescriptors(), before);

    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(LoopbackPeer::freeDescriptors(), before - (512 - 64));
    EXPECT_EQ(LoopbackPeer::descriptorReserve(), 16u) << "the reserve never falls below 16";
}

} // namespace
} // namespace tarnwick::wyrlo
