// What an endpoint that checks its senders' signatures lets them cost: messages of one bundle
// share one check of it, no more than two checks run at once, a replaced bundle is checked anew,
// and a sender beyond its allowance, or beyond the messages waiting, or whose check could not be
// made, is answered "busy"; and a genuine sender is served while others flood the endpoint with
// idle connections or costly checks. The senders are real processes running from signed bundles;
// the checks are the code-signing layer's, counted by it and held in place through its start hook.
#include "platform/appinstance/UrlEndpoint.h"
#include "platform/codesign/CodeSigning.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/codesign/CheckGate.h"
#include "tests/support/codesign/SignedBundles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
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

class CheckedSendersTest : public ::testing::Test {
protected:
    TempDir dir{"tw-checked-senders"};
    ScopedEnv home{"HOME", (dir / "home").string()};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
    MainQueue queue;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::mutex seenMutex;
    std::vector<std::pair<std::string, bool>> seen; // url, whether its sender verified
    std::vector<std::string> unchecked;             // urls dispatched with nothing checked
    std::unique_ptr<UrlEndpoint> endpoint;
    std::vector<std::future<ProcessResult>> senders;

    void SetUp() override
    {
        codesign::resetGuestCheckCounters();
        listen(clock);
    }

    // Records a dispatched message, and whether its check was made.
    void record(const UrlMessage& m)
    {
        std::lock_guard lock(seenMutex);
        if (const auto* verified = std::any_cast<bool>(&m.checked))
            seen.emplace_back(m.url, *verified);
        else
            unchecked.push_back(m.url);
    }

    // The endpoint, its senders' rates following `rates`. Its check tells the identity of the
    // code it verified, as the application's does.
    void listen(std::shared_ptr<Clock> rates)
    {
        endpoint.reset();
        endpoint = UrlEndpoint::listen(
            dir / "endpoint.sock", [this](const UrlMessage& m) { record(m); }, &queue,
            [](const UrlMessage& m) -> UrlCheck {
                auto guest = codesign::GuestCode::withToken(m.senderToken);
                if (!guest)
                    return std::any(false);
                auto valid = guest->checkValidity();
                if (!valid && valid.error().deferred)
                    throw UrlCheckDeferred(valid.error().reason);
                if (!valid)
                    return std::any(false);
                return UrlCheck(std::any(true), valid->teamIdentifier + "." + valid->identifier);
            },
            rates);
    }

    void TearDown() override
    {
        // Every sender has its answer before the endpoint goes.
        for (auto& sender : senders)
            if (sender.valid())
                queue.runUntil([&] { return sender.wait_for(0s) == std::future_status::ready; }, 120s);
    }

    // A bundle running the sender; with `sealedBytes`, it also seals a file of that size (sparse,
    // but read in full by every check that does not find its hash cached).
    fs::path signedSender(const std::string& name, Signer signer = Signer::development, std::uint64_t sealedBytes = 0)
    {
        BundleSpec spec;
        spec.identifier = "com.ovrin." + name;
        spec.executable = name;
        spec.program = buildDir() / URL_SENDER;
        spec.signer = sealedBytes ? Signer::none : signer;
        const auto bundle = makeBundle(dir / (name + ".app"), spec);
        if (sealedBytes) {
            writeText(bundle / "Contents/Resources/data.bin", "");
            EXPECT_EQ(::truncate((bundle / "Contents/Resources/data.bin").c_str(), static_cast<off_t>(sealedBytes)), 0);
            signWith(bundle, signer);
        }
        return bundle;
    }

    // Starts the bundle's executable sending `count` messages one after another.
    std::size_t startSender(const fs::path& bundle, const std::string& url, int count = 1,
                            std::vector<std::string> options = {})
    {
        std::vector<std::string> args{endpoint->path().string(), std::to_string(::getpid()), url, std::to_string(count)};
        args.insert(args.end(), options.begin(), options.end());
        return startProgram(bundle / "Contents/MacOS" / bundle.stem(), std::move(args));
    }

    std::size_t startProgram(const fs::path& program, std::vector<std::string> args)
    {
        ProcessRequest request;
        request.program = program;
        request.args = std::move(args);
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

TEST_F(CheckedSendersTest, BeyondTheSharedPlacesASenderWaitingAlreadyIsBusyWhileANewSenderFindsAPlace)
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
    // The shared places are taken: a sender with nothing waiting still gets one of its own, and
    // its check waits its turn...
    const auto first = startSender(c, "wyrlo-spike-provider://c");
    ASSERT_TRUE(until([] { return codesign::guestCheckCounters().waiting == 1; }));
    // ...but its next message, while that one waits, is answered busy at once.
    EXPECT_EQ(answers(startSender(c, "wyrlo-spike-provider://c")), times(1, "busy"));
    gate.release();
    for (std::size_t i = 0; i < 2 * UrlEndpoint::kSenderBurst; ++i)
        EXPECT_EQ(answers(i), times(1, "ok"));
    EXPECT_EQ(answers(first), times(1, "ok"));
    // With the waiting ones answered, there is room again.
    EXPECT_EQ(answers(startSender(c, "wyrlo-spike-provider://c")), times(1, "ok"));
}

TEST_F(CheckedSendersTest, AMessageWhoseCheckCouldNotBeMadeIsAnsweredBusyAndItsRetryIsServed)
{
    std::atomic<int> checks{0};
    endpoint = UrlEndpoint::listen(
        dir / "deferring.sock", [this](const UrlMessage& m) { record(m); }, &queue,
        [&](const UrlMessage&) -> std::any {
            if (checks++ == 0)
                throw UrlCheckDeferred("too many signature checks are waiting");
            return true;
        },
        clock);
    EXPECT_EQ(answers(startSender(signedSender("Sender"), "tarnwick://open", 2)), (std::vector<std::string>{"busy", "ok"}));
    queue.drain();
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(unchecked, std::vector<std::string>{}) << "the message whose check was not made was dispatched";
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"tarnwick://open", true}}));
}

// An application is what it runs, not where it lies: a copy of a signed bundle at another path
// shares the original's allowance once a check has verified the copy's code.
TEST_F(CheckedSendersTest, CopiesOfOneVerifiedBundleShareOneAllowance)
{
    // The clock stands still: the burst is all there is.
    const auto original = signedSender("Sender");
    const auto copy = dir / "Elsewhere" / "Sender.app";
    fs::create_directories(copy.parent_path());
    fs::copy(original, copy, fs::copy_options::recursive);
    // Verified at its first message, the original counts as its code from then on, the burst
    // shared between the two.
    auto expected = times(UrlEndpoint::kSenderBurst, "ok");
    expected.push_back("busy");
    EXPECT_EQ(answers(startSender(original, "tarnwick://open", static_cast<int>(UrlEndpoint::kSenderBurst) + 1)),
              expected);
    // The copy's first message is checked as its own file's; once its code is known, it shares
    // the used-up burst.
    EXPECT_EQ(answers(startSender(copy, "tarnwick://open", 2)), (std::vector<std::string>{"ok", "busy"}));
}

// While FILE exists, programs started with "--while FILE" go on; it goes with the scope.
class WhileFile {
public:
    explicit WhileFile(fs::path path) : path_(std::move(path)) { writeText(path_, "on\n"); }
    ~WhileFile() { end(); }
    void end() { fs::remove(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Changes the files' times again and again, so no check finds their hashes cached: every check
// of their bundles reads them in full, as an attacker who touches its own files gets.
class KeepUnsettled {
public:
    explicit KeepUnsettled(std::vector<fs::path> files)
        : thread_([this, files = std::move(files)] {
              std::unique_lock lock(mutex_);
              while (!stopped_) {
                  for (const auto& file : files)
                      ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
                  changed_.wait_for(lock, 200ms, [this] { return stopped_; });
              }
          })
    {
    }
    ~KeepUnsettled()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::thread thread_;
};

std::size_t okCount(const std::vector<std::string>& lines)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "ok"));
}

// The genuine sender sends ten messages, one every kSenderInterval (within its allowance), each
// given the 10 s a sender waits for its reply.
const std::vector<std::string> kGenuineOptions{"--timeout", "10000", "--every",
                                               std::to_string(UrlEndpoint::kSenderInterval.count())};

TEST_F(CheckedSendersTest, AGenuineSenderIsServedWhileAnotherProgramOfTheUserHoldsIdleConnections)
{
    listen(Clock::shared());
    const auto genuine = signedSender("Genuine");
    WhileFile flooding(dir / "idle-flood");
    const auto holder = startProgram(buildDir() / URL_SENDER, {"--hold-idle", endpoint->path().string(), "--while",
                                                  flooding.path().string()});
    ASSERT_TRUE(until([&] { return fs::exists(flooding.path().string() + ".flooding"); }));

    const auto lines = answers(startSender(genuine, "wyrlo-spike-provider://genuine", 10, kGenuineOptions));
    flooding.end();
    EXPECT_GE(okCount(lines), 9u) << ::testing::PrintToString(lines);
    EXPECT_EQ(answers(holder).size(), 1u);
}

TEST_F(CheckedSendersTest, AGenuineSenderIsServedWhileEightForeignBundlesWithLargeSealedFilesSend)
{
    constexpr std::uint64_t kSealedBytes = 256ull << 20;
    listen(Clock::shared());
    const auto genuine = signedSender("Genuine");
    std::vector<fs::path> foreign, sealed;
    for (int i = 0; i < 8; ++i) {
        foreign.push_back(signedSender("Foreign" + std::to_string(i), Signer::foreign, kSealedBytes));
        sealed.push_back(foreign.back() / "Contents/Resources/data.bin");
    }
    KeepUnsettled unsettled(sealed);
    WhileFile flooding(dir / "foreign-flood");
    // Four processes of each, so every bundle has messages waiting all the time.
    std::vector<std::size_t> flooders;
    for (const auto& bundle : foreign)
        for (int copy = 0; copy < 4; ++copy)
            flooders.push_back(startProgram(bundle / "Contents/MacOS" / bundle.stem(),
                                            {"--flood", endpoint->path().string(), std::to_string(::getpid()),
                                             "wyrlo-spike-provider://foreign", "--while", flooding.path().string()}));
    // Every foreign bundle has been checked once: the flood is on.
    ASSERT_TRUE(until([] { return codesign::guestCheckCounters().started >= 8; }));

    const auto lines = answers(startSender(genuine, "wyrlo-spike-provider://genuine", 10, kGenuineOptions));
    flooding.end();
    EXPECT_GE(okCount(lines), 9u) << ::testing::PrintToString(lines);
    for (auto flooder : flooders)
        EXPECT_EQ(answers(flooder).size(), 1u);
}

// One foreign bundle with a large sealed file, linked into 120 places (every file a hard link of
// its own) and sending from each of them at once, each check reading the sealed file anew: every
// copy runs the same executable file, so together they are one application with one allowance
// and one line of costly checks, and the genuine sender keeps its place.
TEST_F(CheckedSendersTest, AGenuineSenderIsServedWhileAHundredAndTwentyLinkedCopiesOfAForeignBundleSend)
{
    constexpr std::uint64_t kSealedBytes = 64ull << 20;
    listen(Clock::shared());
    const auto genuine = signedSender("Genuine");
    const auto original = signedSender("Foreign", Signer::foreign, kSealedBytes);
    KeepUnsettled unsettled({original / "Contents/Resources/data.bin"});
    WhileFile flooding(dir / "linked-flood");
    std::vector<std::size_t> flooders;
    for (int i = 0; i < 120; ++i) {
        const auto copy = dir / "Copies" / ("Foreign" + std::to_string(i) + ".app");
        fs::create_directories(copy.parent_path());
        fs::copy(original, copy, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        flooders.push_back(startProgram(copy / "Contents/MacOS/Foreign",
                                        {"--flood", endpoint->path().string(), std::to_string(::getpid()),
                                         "wyrlo-spike-provider://foreign", "--while", flooding.path().string()}));
    }
    // Copies at many paths have been checked: the flood is on.
    ASSERT_TRUE(until([] { return codesign::guestCheckCounters().started >= 16; }));

    const auto lines = answers(startSender(genuine, "wyrlo-spike-provider://genuine", 10, kGenuineOptions));
    flooding.end();
    EXPECT_GE(okCount(lines), 9u) << ::testing::PrintToString(lines);
    for (auto flooder : flooders)
        EXPECT_EQ(answers(flooder).size(), 1u);
}

} // namespace
