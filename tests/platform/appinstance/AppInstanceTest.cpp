// The single-instance socket: hand-over of requests, one listener per path, stale sockets,
// peers of another user, malformed requests, and which arguments of a start are links.
#include "platform/appinstance/AppInstance.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::platform;
using namespace std::chrono_literals;

#include <csignal>
#include <cstring>

namespace {

// Collects what the server's handler is given, so that a test can wait for it from its own thread.
// Both lists grow under one lock, so the request and the credentials at the same index belong
// together.
class Received {
public:
    void add(const InstanceRequest& r, const PeerCredentials& c)
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(r);
        credentials_.push_back(c);
        cv_.notify_all();
    }
    // Waits until at least n requests have arrived since the start and gives false after 10 s
    // without them. Requests that came before the call count too. More than n also satisfies it,
    // so a test that needs an exact number checks the size as well.
    bool waitFor(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return requests_.size() >= n; });
    }
    // Gives a copy made under the lock, which the caller can read while further requests arrive.
    std::vector<InstanceRequest> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<PeerCredentials> credentials()
    {
        std::lock_guard lock(mutex_);
        return credentials_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<InstanceRequest> requests_;
    std::vector<PeerCredentials> credentials_;
};

class AppInstanceTest : public ::testing::Test {
protected:
    // The handler holds a pointer to this fixture, so the server must end before the fixture does;
    // tests keep it in a local variable. The result is null when a live instance already answers
    // on the path.
    std::unique_ptr<AppInstanceServer> listen(AppInstanceServer::Options options = {})
    {
        return AppInstanceServer::listen(
            socket, [this](const InstanceRequest& r, const PeerCredentials& c) { received.add(r, c); }, options);
    }

    // Sends raw bytes and gives what comes back before the server closes.
    std::string rawExchange(const std::string& bytes)
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        std::string reply;
        char chunk[256];
        ssize_t n;
        // Reading ends when the server closes the connection or the read fails; either way the
        // bytes received so far are the reply. A server that kept the connection open without
        // answering would block the test here.
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
            reply.append(chunk, static_cast<std::size_t>(n));
        ::close(fd);
        return reply;
    }

    tarnwick::testing::TempDir dir{"tarnwick-instance"};
    // Built from `dir`, so it has to be declared after it.
    std::filesystem::path socket = dir.path() / "app.sock";
    Received received;
};

TEST_F(AppInstanceTest, TheSecondInstanceHandsItsRequestToTheFirst)
{
    auto first = listen();
    ASSERT_TRUE(first);
    EXPECT_FALSE(listen()) << "a live instance already answers";

    // A default request means reopen, as the first check on the received actions shows.
    EXPECT_TRUE(sendToRunningInstance(socket, InstanceRequest{}));
    InstanceRequest open{InstanceRequest::Action::open, {"tarnwick://open", "tarnwick://import?url=x"}};
    EXPECT_TRUE(sendToRunningInstance(socket, open));
    ASSERT_TRUE(received.waitFor(2));
    auto requests = received.requests();
    EXPECT_EQ(requests[0].action, InstanceRequest::Action::reopen);
    EXPECT_EQ(requests[1].action, InstanceRequest::Action::open);
    EXPECT_EQ(requests[1].urls, open.urls);
    // Both ends of the connection are in the test's own process, so the peer's pid is its own.
    EXPECT_EQ(received.credentials()[0].pid, ::getpid());
}

TEST_F(AppInstanceTest, AStaleSocketIsReplacedAndAnEndedInstanceFreesThePath)
{
    {
        // A socket file nobody listens on, as a crashed instance leaves it.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        // Binding creates the socket file and closing the descriptor does not remove it, which
        // leaves a path that exists but refuses connections.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_FALSE(sendToRunningInstance(socket, InstanceRequest{}));
    auto first = listen();
    ASSERT_TRUE(first);
    // Ending the server must remove its socket file; the listen after it then starts from a free
    // path.
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_TRUE(listen());
}

// Nothing but a socket can be listened on: whatever else holds the path is replaced, and what
// cannot be (a folder holding files, which are not ours to delete) is named, never taken for a
// running instance.
TEST_F(AppInstanceTest, WhateverIsNotASocketAtThePathIsReplacedOrNamed)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const Case replaced[] = {
        {"a file", [](const fs::path& p) { tarnwick::testing::writeFile(p, "left behind"); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"an empty folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a link to nowhere", [](const fs::path& p) { fs::create_symlink("/nonexistent/elsewhere", p); }},
    };
    for (const Case& c : replaced) {
        SCOPED_TRACE(c.what);
        // Each round needs the path free, which the previous round ensures by ending its server
        // and checking that nothing is left.
        c.make(socket);
        EXPECT_FALSE(sendToRunningInstance(socket, InstanceRequest{}));
        auto first = listen();
        ASSERT_TRUE(first);
        EXPECT_TRUE(sendToRunningInstance(socket, InstanceRequest{})) << "the new instance answers";
        first.reset();
        // symlink_status looks at the path itself. Following it instead would report a leftover
        // link to nowhere as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    }
    // One request per case, four in all: the sends made before a server listened delivered
    // nothing.
    ASSERT_TRUE(received.waitFor(std::size(replaced)));

    fs::create_directory(socket);
    tarnwick::testing::writeFile(socket / "kept.txt", "someone's file");
    // A blocked path has to throw: a null result would read as another instance already running.
    try {
        listen();
        ADD_FAILURE() << "a folder holding a file was taken away or taken for an instance";
    } catch (const SocketPathBlocked& blocked) {
        EXPECT_EQ(blocked.path(), socket);
    }
    EXPECT_EQ(tarnwick::testing::readFile(socket / "kept.txt"), "someone's file");
}

TEST_F(AppInstanceTest, APeerOfAnotherUserIsClosedUnread)
{
    AppInstanceServer::Options options;
    // The hook stands in for the lookup of the peer's credentials, so a uid other than the test's
    // own can be tried without a second account.
    options.credentials = [](int) { return PeerCredentials{4242, ::getuid() + 1, 0}; };
    auto server = listen(options);
    ASSERT_TRUE(server);
    EXPECT_FALSE(sendToRunningInstance(socket, InstanceRequest{}));
    EXPECT_TRUE(received.requests().empty());
}

TEST_F(AppInstanceTest, MalformedRequestsAreDroppedWithoutReply)
{
    // The server may close the connection before the 70 KB request is fully written. Writing to a
    // closed socket raises SIGPIPE, which would end the test process by default.
    std::signal(SIGPIPE, SIG_IGN);
    auto server = listen();
    ASSERT_TRUE(server);
    // In turn: text that is not JSON, an unknown action, open without its links, a link that is
    // not a string, and 71,680 bytes with no line end.
    for (const std::string& bad : std::vector<std::string>{"not json\n", "{\"action\":\"format-disk\"}\n", "{\"action\":\"open\"}\n",
                                  "{\"action\":\"open\",\"urls\":[1]}\n", std::string(70 * 1024, 'x')}) {
        SCOPED_TRACE(bad.substr(0, 40));
        EXPECT_EQ(rawExchange(bad), "");
    }
    // A valid request over the same raw exchange gets its reply, so the empty replies above come
    // from what was sent and not from the way it was sent.
    EXPECT_EQ(rawExchange("{\"action\":\"reopen\"}\n"), "{\"status\":\"ok\"}\n");
    ASSERT_TRUE(received.waitFor(1));
    EXPECT_EQ(received.requests().size(), 1u);
}

TEST(AppInstanceSocketPath, FollowsHome)
{
    tarnwick::testing::TempDir runtime{"tarnwick-runtime"};
    // The XDG rules require a runtime folder that its owner alone can access.
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    tarnwick::testing::ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path().string()};
    std::filesystem::path a, b;
    {
        tarnwick::testing::ScopedEnv home{"HOME", "/home/a"};
        a = appInstanceSocketPath();
        EXPECT_EQ(a, appInstanceSocketPath());
    }
    {
        tarnwick::testing::ScopedEnv home{"HOME", "/home/b"};
        b = appInstanceSocketPath();
    }
    // Two homes give two paths even though the runtime folder is the same, so instances with
    // different homes do not meet on one socket.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), runtime.path() / "tarnwick");
}

} // namespace

namespace {

TEST_F(AppInstanceTest, TheDockAsksForTheMenuAndSendsTheChoiceBack)
{
    AppInstanceServer::Options options;
    // The reply carries the asking peer's pid, so comparing it below also proves that the menu
    // callback was given the real peer.
    options.menu = [](const PeerCredentials& peer) -> std::optional<std::string> {
        return R"({"menu":7,"items":[],"pid":)" + std::to_string(peer.pid) + "}";
    };
    auto server = listen(options);
    ASSERT_TRUE(server);

    InstanceRequest ask;
    ask.action = InstanceRequest::Action::dockMenu;
    EXPECT_EQ(queryRunningInstance(socket, ask, 2s), R"({"menu":7,"items":[],"pid":)" + std::to_string(::getpid()) + "}");

    InstanceRequest choice;
    choice.action = InstanceRequest::Action::dockMenuChoice;
    // The choice names the menu by the number its reply carried, 7, and the item by its own
    // number.
    choice.menu = 7;
    choice.item = 4;
    ASSERT_TRUE(sendToRunningInstance(socket, choice));
    ASSERT_TRUE(received.waitFor(1));
    EXPECT_EQ(received.requests()[0].action, InstanceRequest::Action::dockMenuChoice);
    EXPECT_EQ(received.requests()[0].menu, 7u);
    EXPECT_EQ(received.requests()[0].item, 4u);
    EXPECT_EQ(received.requests().size(), 1u) << "the menu request itself is not handed on";
}

TEST_F(AppInstanceTest, MenuRequestsWithoutAMenuGetNoAnswerAndBadChoicesAreDropped)
{
    // No menu callback is set here, so the query must end with no answer instead of an empty menu.
    auto server = listen();
    ASSERT_TRUE(server);
    InstanceRequest ask;
    ask.action = InstanceRequest::Action::dockMenu;
    EXPECT_EQ(queryRunningInstance(socket, ask, 1s), std::nullopt);
    // Refused in turn: a negative menu number, a missing item and an item given as a string.
    for (const char* line : {R"({"action":"dockMenuChoice","menu":-1,"item":0})",
                             R"({"action":"dockMenuChoice","menu":1})", R"({"action":"dockMenuChoice","menu":1,"item":"2"})"})
        EXPECT_FALSE(InstanceRequest::decode(line)) << line;
}

// Only arguments of the application's schemes are links; overlong links and those beyond the
// limit are refused and said so, and what is left travels in requests that each fit one line.
TEST(LaunchLinks, OnlyLinksAreLinksAndRefusalsAreCounted)
{
    const std::string longLink = "tarnwick://switch?name=" + std::string(70 * 1024, 'x');
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> links;
        // `tooLong` and `beyond` count refused links. `any` tells whether the arguments held a
        // link at all, so it is true even when the one link given was refused for its length.
        std::size_t tooLong, beyond;
        bool any;
    };
    // The program's name comes first, then 103 links n0 to n102. The first 100, n0 to n99, are
    // kept and the last three are counted as beyond the limit.
    std::vector<std::string> many{"Tarnwick"};
    for (int i = 0; i < 103; ++i)
        many.push_back("tarnwick://n" + std::to_string(i));
    const Case cases[] = {
        {"Qt options", {"Tarnwick", "-style", "Fusion", "--background-launch"}, {}, 0, 0, false},
        {"schemes in any case", {"Tarnwick", "TarnWick://open", "wyrlo-spike-provider:x", "https://a", "tarnwick"},
         {"TarnWick://open", "wyrlo-spike-provider:x"}, 0, 0, true},
        {"too long", {"Tarnwick", longLink, "tarnwick://open"}, {"tarnwick://open"}, 1, 0, true},
        {"only too long", {"Tarnwick", longLink}, {}, 1, 0, true},
        {"more than 100", many, std::vector<std::string>(many.begin() + 1, many.begin() + 101), 0, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // These pointers borrow from the strings in `c.args`, which outlive the call.
        std::vector<const char*> argv;
        for (const auto& a : c.args)
            argv.push_back(a.c_str());
        auto links = LaunchLinks::fromArguments(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(links.links, c.links);
        EXPECT_EQ(links.tooLong, c.tooLong);
        EXPECT_EQ(links.beyondLimit, c.beyond);
        EXPECT_EQ(links.any, c.any);
        // There is one line for each kind of refusal, not for each link: three links beyond the
        // limit still give a single line.
        EXPECT_EQ(links.refusalLines().size(), (c.tooLong ? 1u : 0u) + (c.beyond ? 1u : 0u));
    }
}

TEST_F(AppInstanceTest, AStartsLinksTravelInRequestsThatFitAndTheInstanceKeepsAtMostItsLimit)
{
    // With nobody listening yet, the hand-over must report that there is no instance, which
    // differs from an instance refusing links.
    EXPECT_EQ(handOverToRunningInstance(socket, LaunchLinks::select({"tarnwick://open"})).outcome,
              Handoff::Outcome::noInstance);
    auto first = listen();
    ASSERT_TRUE(first);

    // Three links of 40 KB each: no line may hold two of them.
    std::vector<std::string> big;
    for (int i = 0; i < 3; ++i)
        big.push_back("tarnwick://switch?name=" + std::to_string(i) + std::string(40 * 1024, 'b'));
    auto handed = handOverToRunningInstance(socket, LaunchLinks::select(big), 10s);
    EXPECT_EQ(handed.outcome, Handoff::Outcome::handedOver);
    EXPECT_EQ(handed.refusedByInstance, 0u);
    // Three requests are expected because each of these links has to travel alone.
    ASSERT_TRUE(received.waitFor(3));
    std::vector<std::string> got;
    for (const auto& r : received.requests()) {
        EXPECT_EQ(r.action, InstanceRequest::Action::open);
        got.insert(got.end(), r.urls.begin(), r.urls.end());
    }
    // Joined in order of arrival, the requests give back the links in their original order.
    EXPECT_EQ(got, big);

    // A sender that ignores the limit: the instance keeps the first 100 and says how many it
    // refused.
    InstanceRequest flood{InstanceRequest::Action::open, {}};
    // The links are short, so all 3000 come to roughly 53 KB and still travel in one request; it
    // is their number that exceeds the limit, not the size of the line.
    for (int i = 0; i < 3000; ++i)
        flood.urls.push_back("tarnwick://" + std::to_string(i));
    auto reply = queryRunningInstance(socket, flood, 10s);
    ASSERT_TRUE(reply);
    // 3000 links sent less the 100 kept leaves 2900 refused.
    EXPECT_EQ(*reply, R"({"status":"ok","refused":2900})");
    // The three requests of the hand-over above are still in the list, so the flood is the fourth
    // and last.
    ASSERT_TRUE(received.waitFor(4));
    const auto kept = received.requests().back().urls;
    EXPECT_EQ(kept, std::vector<std::string>(flood.urls.begin(), flood.urls.begin() + 100));
}

} // namespace
