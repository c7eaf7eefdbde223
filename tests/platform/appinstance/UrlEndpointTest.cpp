// URL messages between processes of this user: the sender's token, the current message that
// exists only while a message is dispatched, the reply that follows dispatch, and listeners that
// are not who the path names.
#include "platform/appinstance/UrlEndpoint.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThreadCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::platform;
using namespace std::chrono_literals;

namespace {

class UrlEndpointTest : public ::testing::Test {
protected:
    tarnwick::testing::TempDir dir{"tw-endpoint"};
    tarnwick::testing::ScopedEnv home{"HOME", (dir / "home").string()};
    tarnwick::testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
    MainQueue queue;

    // Sends from another thread while this one turns the queue; the send's result.
    Expected<void, int> sendWhileTurning(pid_t pid, const std::string& url)
    {
        auto sent = std::async(std::launch::async, [pid, url] { return sendUrlMessage(pid, url, 5s); });
        queue.runUntil([&] { return sent.wait_for(0s) == std::future_status::ready; }, 10s);
        return sent.get();
    }
};

TEST_F(UrlEndpointTest, TheReceiverDispatchesTheURLWithTheSendersTokenAsTheCurrentMessage)
{
    std::vector<UrlMessage> seen;
    std::vector<bool> currentDuringDispatch;
    auto endpoint = UrlEndpoint::listen(
        [&](const UrlMessage& m) {
            seen.push_back(m);
            currentDuringDispatch.push_back(currentUrlMessage() && currentUrlMessage()->url == m.url);
        },
        &queue);
    EXPECT_EQ(endpoint->path(), appEndpointPath(::getpid()));
    EXPECT_TRUE(endpointAnswers(::getpid()));

    const std::string url = "wyrlo-spike-consumer://offer?b=2&a=%2F";
    ASSERT_TRUE(sendWhileTurning(::getpid(), url).has_value());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].url, url);
    EXPECT_EQ(seen[0].eventClass, "GURL");
    EXPECT_EQ(seen[0].eventID, "GURL");
    EXPECT_EQ(seen[0].senderToken.pid(), ::getpid());
    EXPECT_EQ(seen[0].senderToken.euid(), ::geteuid());
    EXPECT_EQ(seen[0].senderToken.startTime(), processStartTime(::getpid()).value());
    EXPECT_EQ(seen[0].senderToken.word(0), ::getuid());
    EXPECT_EQ(seen[0].senderToken.word(4), ::getgid());
    EXPECT_EQ(currentDuringDispatch, std::vector<bool>{true});
    // Outside the dispatch there is no current message.
    EXPECT_EQ(currentUrlMessage(), nullptr);
}

TEST_F(UrlEndpointTest, TheReplyFollowsTheDispatchSoTheSenderWaitsForIt)
{
    std::atomic<bool> sendReturned{false};
    std::atomic<pid_t> sender{0};
    bool senderWaited = false, returnedBeforeDispatchEnded = true;
    auto endpoint = UrlEndpoint::listen(
        [&](const UrlMessage&) {
            // The sender is still waiting here, asleep in poll on its socket: it gets its reply
            // only after this returns. A reply already sent would have woken it.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!senderWaited && std::chrono::steady_clock::now() < deadline) {
                const auto call = tarnwick::testing::sleepingIn(sender.load());
                senderWaited = call && (call->call == SYS_ppoll
#ifdef SYS_poll
                                        || call->call == SYS_poll
#endif
                                       );
                if (!senderWaited)
                    std::this_thread::yield();
            }
            returnedBeforeDispatchEnded = sendReturned.load();
        },
        &queue);
    auto sent = std::async(std::launch::async, [&] {
        sender = static_cast<pid_t>(::syscall(SYS_gettid));
        auto r = sendUrlMessage(::getpid(), "wyrlo-spike-provider://connect", 5s);
        sendReturned = true;
        return r;
    });
    queue.runUntil([&] { return sent.wait_for(0s) == std::future_status::ready; }, 20s);
    EXPECT_TRUE(sent.get().has_value());
    EXPECT_TRUE(senderWaited) << "the sender never waited for its reply";
    EXPECT_FALSE(returnedBeforeDispatchEnded);
}

TEST_F(UrlEndpointTest, NothingListensMeansTheSendFailsAtOnce)
{
    auto result = sendUrlMessage(::getpid(), "wyrlo-spike-provider://connect", 5s);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error() == ENOENT || result.error() == ECONNREFUSED) << result.error();
    EXPECT_FALSE(endpointAnswers(::getpid()));
}

// The folders up to an endpoint are made private; folders of others on the way (the caller's,
// /tmp, /) keep their modes, however far the socket lies from the private folder.
TEST_F(UrlEndpointTest, FoldersOnTheWayToASocketKeepTheirModes)
{
    struct Case {
        const char* name;
        std::filesystem::path socket;
        std::filesystem::path existing;
        std::filesystem::path made;
        unsigned existingModeAfter;
    };
    const auto inside = appEndpointPath(::getpid()).parent_path();
    const Case cases[] = {
        {"outside the private folder", dir / "shared/new/x.sock", dir / "shared", dir / "shared/new", 0755u},
        {"inside the private folder", inside / "y.sock", inside.parent_path(), inside, 0700u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(c.existing);
        ::chmod(c.existing.c_str(), 0755);
        ::chmod(dir.path().c_str(), 0755);
        auto endpoint = UrlEndpoint::listen(c.socket, [](const UrlMessage&) {}, &queue);
        struct stat st {};
        ASSERT_EQ(::stat(c.made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << "the test's own folder is not ours to close";
        // Below the private folder an existing folder is closed like the rest of it.
        ASSERT_EQ(::stat(c.existing.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.existingModeAfter);
    }
}

// A socket at another process's endpoint path, listened to by this process: the sender sees that
// the listener is not the process the path names and writes nothing.
TEST_F(UrlEndpointTest, ASquattedPathReceivesNothing)
{
    const pid_t other = ::getppid();
    const auto path = appEndpointPath(other);
    std::filesystem::create_directories(path.parent_path());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);

    auto result = sendUrlMessage(other, "wyrlo-spike-provider://connect?secret=1", 2s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), EPERM);
    EXPECT_FALSE(endpointAnswers(other));
    int accepted = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    char buffer[64];
    // The sender closed without writing a byte: its end is there to read before anything else.
    pollfd closed{accepted, POLLIN, 0};
    EXPECT_EQ(::poll(&closed, 1, 10000), 1) << "the sender's end is still open";
    EXPECT_EQ(::read(accepted, buffer, sizeof buffer), 0);
    ::close(accepted);
    ::close(fd);
    ::unlink(path.c_str());
}

TEST_F(UrlEndpointTest, MalformedAndOversizedMessagesAreDroppedWithoutAReply)
{
    int dispatched = 0;
    auto endpoint = UrlEndpoint::listen([&](const UrlMessage&) { ++dispatched; }, &queue);
    const std::string cases[] = {
        "not json\n",
        "{\"class\":\"GURL\",\"id\":\"GURL\"}\n",
        "{\"class\":\"GURL\",\"id\":\"GURL\",\"url\":5}\n",
        std::string(UrlEndpoint::kMaxMessageBytes + 10, 'x') + "\n",
    };
    for (const auto& text : cases) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, endpoint->path().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        (void)!::write(fd, text.data(), text.size());
        // Dropped: the endpoint closes the connection without a reply, and it dispatches before it
        // closes, so the queue turned until then has run any dispatch.
        pollfd dropped{fd, POLLIN, 0};
        EXPECT_TRUE(queue.runUntil([&] { return ::poll(&dropped, 1, 0) == 1; }, 10s)) << "the endpoint kept "
                                                                                          << text.substr(0, 40);
        char buffer[64];
        EXPECT_LE(::read(fd, buffer, sizeof buffer), 0) << text.substr(0, 40);
        ::close(fd);
    }
    EXPECT_EQ(dispatched, 0);
    // The endpoint still serves a sound message afterwards.
    EXPECT_TRUE(sendWhileTurning(::getpid(), "tarnwick://open").has_value());
    EXPECT_EQ(dispatched, 1);
}

TEST(AuditTokenTest, WordsSitWhereTheSendersTokenPutsThem)
{
    auto token = AuditToken::make(1000, 100, 4242, 0x0102030405060708ull);
    EXPECT_EQ(token.pid(), 4242);
    EXPECT_EQ(token.bytes[20] | token.bytes[21] << 8, 4242); // host order, little-endian here
    EXPECT_EQ(token.startTime(), 0x0102030405060708ull);
    EXPECT_FALSE(AuditToken::fromBytes(std::vector<std::uint8_t>(31)).has_value());
    EXPECT_FALSE(AuditToken::fromBytes(std::vector<std::uint8_t>(33)).has_value());
    EXPECT_EQ(AuditToken::fromBytes(token.bytes), token);
    EXPECT_FALSE(processStartTime(0).has_value());
}

} // namespace
