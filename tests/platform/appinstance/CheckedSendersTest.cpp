// What an endpoint that checks its senders' signatures lets them cost: messages of one bundle
// share one check of it, no more than two checks run at once, a replaced bundle is checked anew,
// and a sender beyond its allowance, or beyond the messages waiting, is answered "busy". The
// senders are real processes running from signed bundles; the checks are the code-signing
// layer's, counted by it and held in place through its start hook.
#include "platform/appinstance/UrlEndpoint.h"
#include "platform/codesign/CodeSigning.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/codesign/SignedBundles.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::platform;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace codesign = tarnwick::platform::codesign;

namespace {

// Holds every check at its start until released.
class CheckGate {
public:
    CheckGate()
    {
        codesign::setGuestCheckStartHook([this](const fs::path&) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return open_; });
        });
    }
    ~CheckGate()
    {
        release();
        codesign::setGuestCheckStartHook(nullptr);
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

class CheckedSendersTest : public ::testing::Test {
protected:
    TempDir dir{"tw-checked-senders"};
    ScopedEnv home{"HOME", (dir / "home").string()};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
    MainQueue queue;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::mutex seenMutex;
    std::vector<std::pair<std::string, bool>> seen; // url, whether its sender verified
    std::unique_ptr<UrlEndpoint> endpoint;
    std::vector<std::future<ProcessResult>> senders;

    void SetUp() override
    {
        codesign::resetGuestCheckCounters();
        endpoint = UrlEndpoint::listen(
            dir / "endpoint.sock",
            [this](const UrlMessage& m) {
                std::lock_guard lock(seenMutex);
                seen.emplace_back(m.url, std::any_cast<bool>(m.checked));
            },
            &queue,
            [](const UrlMessage& m) -> std::any {
                auto guest = codesign::GuestCode::withToken(m.senderToken);
                return guest && guest->checkValidity().has_value();
            },
            clock);
    }

    void TearDown() override
    {
        // Every sender has its answer before the endpoint goes.
        for (auto& sender : senders)
            if (sender.valid())
                queue.runUntil([&] { return sender.wait_for(0s) == std::future_status::ready; }, 120s);
    }

    fs::path signedSender(const std::string& name)
    {
        BundleSpec spec;
        spec.identifier = "com.ovrin." + name;
        spec.executable = name;
        spec.program = URL_SENDER;
        makeBundle(dir / (name + ".app"), spec);
        return dir / (name + ".app");
    }

    // Starts the bundle's executable sending `count` messages one after another.
    std::size_t startSender(const fs::path& bundle, const std::string& url, int count = 1)
    {
        ProcessRequest request;
        request.program = bundle / "Contents/MacOS" / bundle.stem();
        request.args = {endpoint->path().string(), std::to_string(::getpid()), url, std::to_string(count)};
        request.timeLimit = 120s;
        senders.push_back(std::async(std::launch::async, [request] { return ProcessRunner().run(request); }));
        return senders.size() - 1;
    }

    // The lines the sender printed, once it has ended; the queue turns meanwhile.
    std::vector<std::string> answers(std::size_t sender)
    {
        auto& future = senders.at(sender);
        EXPECT_TRUE(queue.runUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 90s));
        auto result = future.get();
        std::vector<std::string> lines;
        std::istringstream in(result.out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    bool until(const std::function<bool()>& condition) { return queue.runUntil(condition, 60s); }

    std::size_t verifiedMessages()
    {
        std::lock_guard lock(seenMutex);
        return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [](auto& s) { return s.second; }));
    }

    static std::vector<std::string> times(std::size_t n, const std::string& line)
    {
        return std::vector<std::string>(n, line);
    }
};

TEST_F(CheckedSendersTest, EightMessagesOfOneBundleAtOnceShareOneCheck)
{
    const auto bundle = signedSender("Sender");
    CheckGate gate;
    for (int i = 0; i < 8; ++i)
        startSender(bundle, "wyrlo-spike-provider://hello?n=" + std::to_string(i));
    // The first check is held; the other seven messages find it under way.
    ASSERT_TRUE(until([] {
        auto c = codesign::guestCheckCounters();
        return c.started == 1 && c.joined == 7;
    })) << "started " << codesign::guestCheckCounters().started << ", joined " << codesign::guestCheckCounters().joined;
    gate.release();
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(answers(i), times(1, "ok"));
    EXPECT_EQ(codesign::guestCheckCounters().started, 1u);
    EXPECT_EQ(verifiedMessages(), 8u) << "every message takes the shared result";
}

TEST_F(CheckedSendersTest, TwoBundlesAreCheckedSideBySideAndAThirdWaitsItsTurn)
{
    const fs::path bundles[] = {signedSender("First"), signedSender("Second"), signedSender("Third")};
    CheckGate gate;
    for (const auto& bundle : bundles)
        startSender(bundle, "wyrlo-spike-provider://hello");
    ASSERT_TRUE(until([] {
        auto c = codesign::guestCheckCounters();
        return c.running == 2 && c.waiting == 1;
    })) << "running " << codesign::guestCheckCounters().running << ", waiting "
        << codesign::guestCheckCounters().waiting;
    EXPECT_EQ(codesign::guestCheckCounters().started, 2u);
    gate.release();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(answers(i), times(1, "ok"));
    auto counters = codesign::guestCheckCounters();
    EXPECT_EQ(counters.started, 3u);
    EXPECT_EQ(counters.joined, 0u);
    EXPECT_EQ(counters.peakRunning, 2u);
    EXPECT_EQ(verifiedMessages(), 3u);
}

TEST_F(CheckedSendersTest, ABundleReplacedWhileItsCheckRunsIsCheckedAnew)
{
    const auto bundle = signedSender("Sender");
    CheckGate gate;
    startSender(bundle, "wyrlo-spike-provider://before");
    ASSERT_TRUE(until([] { return codesign::guestCheckCounters().started == 1; }));
    // Same path, same identifier and bytes, but another bundle on disk.
    signedSender("Sender");
    startSender(bundle, "wyrlo-spike-provider://after");
    ASSERT_TRUE(until([] { return codesign::guestCheckCounters().started == 2; }))
        << "joined " << codesign::guestCheckCounters().joined;
    EXPECT_EQ(codesign::guestCheckCounters().joined, 0u);
    gate.release();
    EXPECT_EQ(answers(0), times(1, "ok"));
    EXPECT_EQ(answers(1), times(1, "ok"));
}

TEST_F(CheckedSendersTest, ASenderBeyondItsAllowanceIsAnsweredBusyUntilTimeRefillsIt)
{
    const auto bundle = signedSender("Sender");
    const auto other = signedSender("Other");
    // The clock stands still: the burst is all there is.
    auto first = startSender(bundle, "tarnwick://open", static_cast<int>(UrlEndpoint::kSenderBurst) + 2);
    auto expected = times(UrlEndpoint::kSenderBurst, "ok");
    expected.insert(expected.end(), {"busy", "busy"});
    EXPECT_EQ(answers(first), expected);
    // Another process of the same bundle shares its allowance; another bundle has its own.
    EXPECT_EQ(answers(startSender(bundle, "tarnwick://open")), times(1, "busy"));
    EXPECT_EQ(answers(startSender(other, "tarnwick://open")), times(1, "ok"));
    clock->advance(UrlEndpoint::kSenderInterval);
    EXPECT_EQ(answers(startSender(bundle, "tarnwick://open", 2)), (std::vector<std::string>{"ok", "busy"}));
    queue.drain();
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen.size(), UrlEndpoint::kSenderBurst + 2) << "busy messages are not dispatched";
}

TEST_F(CheckedSendersTest, BeyondTheMessagesWaitingForTheirCheckTheNextIsAnsweredBusy)
{
    const auto a = signedSender("First");
    const auto b = signedSender("Second");
    const auto c = signedSender("Third");
    CheckGate gate;
    static_assert(UrlEndpoint::kMaxPendingChecks == 2 * UrlEndpoint::kSenderBurst);
    for (std::size_t i = 0; i < UrlEndpoint::kSenderBurst; ++i) {
        startSender(a, "wyrlo-spike-provider://a");
        startSender(b, "wyrlo-spike-provider://b");
    }
    ASSERT_TRUE(until([] {
        auto counters = codesign::guestCheckCounters();
        return counters.started == 2 && counters.joined == 2 * (UrlEndpoint::kSenderBurst - 1);
    }));
    EXPECT_EQ(answers(startSender(c, "wyrlo-spike-provider://c")), times(1, "busy"));
    gate.release();
    for (std::size_t i = 0; i < 2 * UrlEndpoint::kSenderBurst; ++i)
        EXPECT_EQ(answers(i), times(1, "ok"));
    // With the waiting ones answered, there is room again.
    EXPECT_EQ(answers(startSender(c, "wyrlo-spike-provider://c")), times(1, "ok"));
}

} // namespace
