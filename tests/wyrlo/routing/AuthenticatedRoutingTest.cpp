// Senders and receivers of URL messages as real processes in signed bundles: who counts as a
// verified sender, and how verification, launching and delivery treat copies, places, lengths
// and restarts.
#include "platform/appinstance/UrlEndpoint.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "tests/support/codesign/CheckGate.h"
#include "tests/wyrlo/routing/PeerFixture.h"
#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace tarnwick::wyrlo;
using tarnwick::wyrlo::testing::Pending;
using platform::Url;
namespace fs = std::filesystem;

namespace {

// Starts peer processes from bundles signed in different ways, passes URL messages between them,
// and reads log lines, exit codes and error cases to see who was accepted. The fixture prepares
// one receiver bundle. Most tests start it and then either let a child process send to it or
// rebuild a message in this process through authenticate. Two tests listen in this process
// instead, so that the sender check and the handler run here and can be measured or held back. The
// processes run side by side, so a test waits for a log line, a queue condition or a timer before
// it asserts on the result.
const std::string kTeam(platform::codesign::buildTeamIdentifier());

// Turns the exception thrown by f into a value that fits into one EXPECT_EQ. Exceptions of other
// types pass through and fail the test. When f returns normally the failure is recorded first, and
// busy is returned only because the function needs a value.
WyrloError::Case errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const WyrloError& e) {
        return e.errorCase();
    }
    // ADD_FAILURE and not FAIL, because FAIL contains a plain return, which does not compile in a
    // function with a result.
    ADD_FAILURE() << "no WyrloError";
    return WyrloError::Case::busy;
}

// sendMessage, waited for by this thread.
void sendNow(const std::string& url, const VerifiedApplication& target)
{
    // The error of the send comes out of this call as an exception, which is what errorOf relies
    // on when it wraps sendNow.
    runOnWyrlo(sendMessage(url, target));
}

// Names a process by pid and start time together, so a later process with the same pid does not
// match. User and group are those of this test process. When no start time can be read, as for a
// process that has ended, 0 takes its place.
platform::AuditToken tokenOf(pid_t pid)
{
    return platform::AuditToken::make(::getuid(), ::getgid(), pid, platform::processStartTime(pid).value_or(0));
}

class AuthenticatedRoutingTest : public PeerFixture {
protected:
    // The initialiser may use dir because the base class is constructed before this member.
    fs::path receiverLog = dir / "receiver.log";
    // Stays empty until SetUp has built the bundle.
    fs::path receiver;

    void SetUp() override
    {
        // The base set-up comes first, since the bundle below is placed in the applications folder
        // that the base provides.
        PeerFixture::SetUp();
        receiver = appBundle(applications / "Receiver.app", "com.ovrin.Receiver", receiverLog);
    }

    // Acts out a delivery without a second process: a message with the given token becomes the
    // current one, and url is then authenticated against it. The direct object and the URL are
    // separate parameters so that a test can let them differ. The result is empty when the message
    // is refused.
    std::optional<AuthenticatedAppMessage> authenticate(const std::string& directObject, const std::string& url,
                                                        const platform::AuditToken& token,
                                                        const std::string& eventClass = "GURL")
    {
        platform::UrlMessage message{eventClass, "GURL", directObject, token, {}};
        // The scope needs a name. An unnamed temporary would end at the semicolon, and the call
        // below would find no current message.
        platform::CurrentUrlMessageScope scope(message);
        return AuthenticatedAppMessage::fromCurrentAppleEvent(url);
    }
};

// Each sender sends one URL with its own host; the receiver names the verified sender or none.
TEST_F(AuthenticatedRoutingTest, OnlySignedSendersAreNamedWithTheirIdentifierTeamAndPid)
{
    // The handle is kept to the end of the test, because dropping it ends the receiver.
    auto app = startApp(receiver, receiverLog);
    // The host serves three purposes: it names the sender's bundle, names its log, and finds its
    // line in the receiver's log, which all four cases share.
    struct Case {
        const char* host;
        const char* identifier;
        Signer signer;
        bool named;
    };
    // The foreign case is named although its team is not ours: the check says who the sender is,
    // and judging the team is a separate step. No signature and an unknown anchor both lead to
    // none.
    const Case cases[] = {
        {"signed", "com.ovrin.Sender", Signer::development, true},
        {"foreign", "com.other.Sender", Signer::foreign, true},
        {"unsigned", "com.ovrin.Unsigned", Signer::none, false},
        {"unknownanchor", "com.ovrin.Unknown", Signer::unknownAnchor, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const fs::path log = dir / (std::string(c.host) + ".log");
        auto bundle = peerBundle(dir / "Senders" / (std::string(c.host) + ".app"), c.identifier, c.signer);
        Child sender(executableOf(bundle), {"--log", log.string(), "send-url", "--to", receiver.string(),
                                            "wyrlo-spike-consumer://" + std::string(c.host) + "?a=1"});
        // This holds for the unsigned senders too. Their message is still delivered, and only the
        // sender reported by the receiver differs.
        EXPECT_EQ(sender.wait(), 0);
        EXPECT_EQ(readLines(log), std::vector<std::string>{"delivered"});
        // The space after the host closes the name, so a longer host that begins with the same
        // letters does not match.
        auto line = waitForLine(receiverLog, std::string("url host=") + c.host + " ");
        ASSERT_TRUE(line);
        // A signed sender with pid 4321 is expected as "com.ovrin.Sender/", then the team, then
        // "/4321". The pid ties the answer to this very process and not just to its bundle.
        const std::string expected = c.named ? std::string(c.identifier) + "/" + teamOf(c.signer) + "/"
                                                   + std::to_string(sender.pid())
                                             : "none";
        EXPECT_EQ(*line, std::string("url host=") + c.host + " sender=" + expected);
    }
}

// The executable is replaced by another program and the bundle signed again while the sender
// runs: the running code is no longer the signed one.
TEST_F(AuthenticatedRoutingTest, ASenderWhoseExecutableWasReplacedAndResignedIsNone)
{
    auto app = startApp(receiver, receiverLog);
    const fs::path log = dir / "held.log";
    auto bundle = peerBundle(dir / "Held.app", "com.ovrin.Held", Signer::development);
    // With --hold the sender reports "holding" and then waits for a line on its input, which
    // leaves time to change its bundle while it runs.
    Child sender(executableOf(bundle), {"--log", log.string(), "send-url", "--hold", "--to", receiver.string(),
                                        "wyrlo-spike-consumer://held"});
    ASSERT_TRUE(waitForLine(log, "holding"));
    // The new program is copied under another name and then renamed over the old one. The running
    // process keeps its old file that way, while writing into a running executable would be
    // refused by the system.
    const fs::path replacement = bundle / "Contents/MacOS/.Peer.new";
    fs::copy_file(libexecProgram("fakeapp"), replacement);
    fs::rename(replacement, executableOf(bundle));
    // After this the bundle on disk agrees with its signature again. The answer none therefore has
    // to come from comparing the running process with the bundle, not from a broken signature.
    signWith(bundle, Signer::development);
    // Only now may the sender go on; a send before the exchange would come from an unchanged,
    // signed program.
    sender.writeLine("go");
    EXPECT_EQ(sender.wait(), 0);
    EXPECT_EQ(waitForLine(receiverLog, "url host=held "), "url host=held sender=none");
}

TEST_F(AuthenticatedRoutingTest, URLsFromTheCommandLineHaveNoSender)
{
    // The URL reaches the receiver as a program argument, so there is no sending process whose
    // token could be checked.
    auto app = startApp(receiver, receiverLog, {"wyrlo-spike-consumer://argv?x=1"});
    EXPECT_EQ(waitForLine(receiverLog, "url host=argv "), "url host=argv sender=none");
    // Outside a dispatch (a URL handed over by a second instance) there is no current message.
    EXPECT_FALSE(AuthenticatedAppMessage::fromCurrentAppleEvent("wyrlo-spike-consumer://argv?x=1"));
}

// What this process, or only the calling thread, has read so far through read(2) and its kin.
std::uint64_t bytesRead(const char* which)
{
    std::ifstream in(which);
    std::string key;
    std::uint64_t value = 0;
    // The file consists of lines such as "rchar: 3980", which the stream splits into the key with
    // its colon and the number. The counter includes reads answered from the page cache, so a file
    // that is already cached still counts.
    while (in >> key >> value)
        if (key == "rchar:")
            return value;
    ADD_FAILURE() << "no rchar in " << which;
    return 0;
}
// Covers the threads of the process together, including those that check senders in the
// background.
std::uint64_t processBytesRead() { return bytesRead("/proc/self/io"); }
// The path stands for whichever thread opens it, so this gives the main thread's figure only when
// called from the main thread.
std::uint64_t mainThreadBytesRead() { return bytesRead("/proc/thread-self/io"); }

// The application's way of taking URL messages: senders are checked off the main thread, before
// the message is dispatched with the check's answer. A sender whose signed bundle is large is
// read in full, though not by the main thread; a padded copy of a signed sender is refused from
// its file list, before any large read.
TEST_F(AuthenticatedRoutingTest, SendersAreCheckedOffTheMainThreadAndAPaddedBundleBeforeAnyLargeRead)
{
    // 512 MiB, or 536,870,912 bytes, which are covered by the signature and have to be read.
    constexpr std::uint64_t kSealedBytes = 512ull << 20;
    // 4 GiB for each of four files, so 16 GiB in all. Reading even one of them would go far beyond
    // the 4 MiB limit checked below.
    constexpr std::uint64_t kPadBytes = 4ull << 30;
    // Gives a file its length without writing the content, so the large files take up hardly any
    // disk space but read as full-length zeros. The file is created first because truncate needs
    // an existing one. A failed ASSERT_EQ leaves only the lambda, though the test still counts as
    // failed.
    auto grow = [](const fs::path& file, std::uint64_t size) {
        writeText(file, "");
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0) << file;
    };
    const fs::path largeLog = dir / "large.log";
    // Built unsigned, enlarged and only then signed, so that the large file is part of what the
    // signature covers. The padded bundle below goes the other way round: it is signed first, and
    // its extra files are unknown to the signature.
    auto large = peerBundle(dir / "Large.app", "com.ovrin.Large", Signer::none);
    grow(large / "Contents/Resources/data.bin", kSealedBytes);
    signWith(large, Signer::development);
    const fs::path paddedLog = dir / "padded.log";
    auto padded = peerBundle(dir / "Padded.app", "com.ovrin.Padded", Signer::development);
    for (int i = 0; i < 4; ++i)
        grow(padded / ("Contents/Resources/pad-" + std::to_string(i) + ".bin"), kPadBytes);

    auto& queue = platform::MainQueue::shared();
    std::vector<std::string> senders;
    // checkSender is handed over separately from the handler, and the handler picks up its answer
    // through fromCurrentAppleEvent. The handler holds a reference to senders, which is declared
    // earlier and so outlives the endpoint.
    auto endpoint = platform::UrlEndpoint::listen(
        [&](const platform::UrlMessage& message) {
            auto verified = AuthenticatedAppMessage::fromCurrentAppleEvent(message.url);
            senders.push_back(verified ? verified->sender.identity.bundleID : "none");
        },
        &queue, &AuthenticatedAppMessage::checkSender);

    struct Case {
        fs::path bundle;
        fs::path log;
        std::string sender;
    };
    for (const auto& c : {Case{large, largeLog, "com.ovrin.Large"}, Case{padded, paddedLog, "none"}}) {
        SCOPED_TRACE(c.bundle.filename().string());
        // Has to be emptied for each case, because the wait below ends as soon as the list holds
        // an entry.
        senders.clear();
        // Hashes remembered from earlier work would spare the check its reading, and the lower
        // bound for the large bundle would then fail.
        platform::codesign::clearHashCache();
        // Both counters are read before the sender starts, since the check may begin as soon as
        // its message arrives.
        const auto processBefore = processBytesRead();
        const auto mainBefore = mainThreadBytesRead();
        Child sender(executableOf(c.bundle), {"--log", c.log.string(), "send-url", "--pid", std::to_string(::getpid()),
                                              "wyrlo-spike-consumer://checked?a=1"});
        // The handler runs on this thread while runUntil works through the queue. The limit of 120
        // seconds leaves room for reading the large bundle.
        ASSERT_TRUE(queue.runUntil([&] { return !senders.empty(); }, std::chrono::seconds(120)));
        EXPECT_EQ(senders, std::vector<std::string>{c.sender});
        EXPECT_EQ(sender.wait(), 0);
        EXPECT_EQ(readLines(c.log), std::vector<std::string>{"delivered"});
        // 4 MiB leaves room for ordinary small reads and is still 128 times less than the large
        // file.
        EXPECT_LT(mainThreadBytesRead() - mainBefore, 4u << 20) << "read by the main thread";
        // The two bounds belong together. The upper one shows that the padded copy was refused
        // without reading its extra files; the lower one shows that the large bundle really was
        // read, so the main thread's low figure does not come from a check that was skipped.
        if (c.sender == "none")
            EXPECT_LT(processBytesRead() - processBefore, 4u << 20) << "read to refuse the padded copy";
        else
            EXPECT_GT(processBytesRead() - processBefore, kSealedBytes) << "read to check the large bundle";
    }
}

TEST_F(AuthenticatedRoutingTest, TheDirectObjectMustBeTheURLExactlyAndAtMost8192Bytes)
{
    auto app = startApp(receiver, receiverLog);
    // The receiver's own process plays the sender here, since a valid token needs a running
    // process from a signed bundle.
    const auto token = tokenOf(app->pid());
    const std::string base = "wyrlo-spike-provider://connect?pad=";
    // The base is 35 bytes long, so 8157 times "x" fills it up to exactly 8192. The next string is
    // one byte over the limit.
    const std::string at8192 = base + std::string(8192 - base.size(), 'x');
    const std::string at8193 = at8192 + "x";

    auto message = authenticate(at8192, at8192, token);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->sender.identity, (AppIdentity{"com.ovrin.Receiver", kTeam}));
    EXPECT_EQ(message->sender.processIdentifier, app->pid());
    EXPECT_EQ(message->sender.auditToken, token.bytes);
    EXPECT_TRUE(sameApplicationLocation(message->sender.applicationURL, Url::fileURL(receiver, true)));

    EXPECT_FALSE(authenticate(at8193, at8193, token));
    const std::string url = "wyrlo-spike-provider://connect?a=1";
    EXPECT_TRUE(authenticate(url, url, token));
    // The URL is not normalised before the comparison: a capital letter in the host or an added
    // slash before the query is enough for a refusal.
    EXPECT_FALSE(authenticate("wyrlo-spike-provider://Connect?a=1", url, token));
    EXPECT_FALSE(authenticate("wyrlo-spike-provider://connect/?a=1", url, token));
    // Here both URLs and the token are good, and the event class alone causes the refusal.
    EXPECT_FALSE(authenticate(url, url, token, "GURX"));
    // A token whose start time is not the process's (a reused pid) or whose pid is 0.
    auto stale = platform::AuditToken::make(::getuid(), ::getgid(), app->pid(), token.startTime() + 1);
    EXPECT_FALSE(authenticate(url, url, stale));
    // verifyAuditToken reports a refusal by throwing, while fromCurrentAppleEvent returns an empty
    // result.
    EXPECT_EQ(errorOf([] { verifyAuditToken(platform::AuditToken::make(::getuid(), ::getgid(), 0, 1).bytes); }),
              WyrloError::Case::permissionDenied);
    EXPECT_EQ(errorOf([] { verifyAuditToken(std::vector<std::uint8_t>(31)); }), WyrloError::Case::permissionDenied);

    // Sending: 8192 bytes arrive, 8193 never leave.
    auto target = verifyRunningApplication(*platform::RunningApplication::withProcessIdentifier(app->pid()),
                                           "com.ovrin.Receiver", kTeam);
    EXPECT_EQ(errorOf([&] { sendNow(at8193, target); }), WyrloError::Case::unavailable);
    sendNow(at8192, target);
    EXPECT_TRUE(waitForLine(receiverLog, "url host=connect "));
}

TEST_F(AuthenticatedRoutingTest, TwoCopiesAreAmbiguousAndNoneIsChosen)
{
    auto first = startApp(receiver, receiverLog);
    auto second = startApp(receiver, receiverLog);
    // With two processes there is no single answer, even though both run from the same bundle.
    // What counts is the number of processes, not of places.
    EXPECT_FALSE(runningApplicationURL("com.ovrin.Receiver"));
    Pending<VerifiedApplication> launch(launchVerifiedApplication(Url::fileURL(receiver, true),
                                                                  AppIdentity{"com.ovrin.Receiver", kTeam}));
    EXPECT_EQ(errorOf([&] { launch.get(); }), WyrloError::Case::ambiguousProvider);
    // Put together by hand, because the launch above yields no target. It names the exact pid of
    // the first copy, and the send is refused all the same while a second one runs.
    VerifiedApplication target{{"com.ovrin.Receiver", kTeam}, Url::fileURL(receiver, true), first->pid(), std::nullopt};
    EXPECT_EQ(errorOf([&] { sendNow("wyrlo-spike-consumer://x", target); }), WyrloError::Case::ambiguousProvider);
}

TEST_F(AuthenticatedRoutingTest, ACopyRunningFromElsewhereIsNotTheVerifiedBundle)
{
    const fs::path elsewhereLog = dir / "elsewhere.log";
    auto elsewhere = appBundle(dir / "Elsewhere/Receiver.app", "com.ovrin.Receiver", elsewhereLog);
    auto app = startApp(elsewhere, elsewhereLog);
    // The installed bundle itself is not running. The launch still finds the identifier in use at
    // another place and gives up instead of starting a second copy beside it.
    Pending<VerifiedApplication> launch(launchVerifiedApplication(Url::fileURL(receiver, true),
                                                                  AppIdentity{"com.ovrin.Receiver", kTeam}));
    EXPECT_EQ(errorOf([&] { launch.get(); }), WyrloError::Case::ambiguousProvider);
    // Joins the installed bundle's location with the pid of the copy running elsewhere. With only
    // one process there is nothing ambiguous, so the send fails as unavailable: the process does
    // not belong to the place named in the target.
    VerifiedApplication target{{"com.ovrin.Receiver", kTeam}, Url::fileURL(receiver, true), app->pid(), std::nullopt};
    EXPECT_EQ(errorOf([&] { sendNow("wyrlo-spike-consumer://x", target); }), WyrloError::Case::unavailable);
}

TEST_F(AuthenticatedRoutingTest, ARestartedPeerMustBeVerifiedAgain)
{
    auto app = startApp(receiver, receiverLog);
    auto target = verifyRunningApplication(*platform::RunningApplication::withProcessIdentifier(app->pid()),
                                           "com.ovrin.Receiver", kTeam);
    // The first process has to end before the second starts. Two running copies would give
    // ambiguousProvider instead of the error expected here.
    app.reset();
    auto restarted = startApp(receiver, receiverLog);
    // Bundle, identifier and team are unchanged, but the target is tied to the process that was
    // verified and does not pass over to its successor.
    EXPECT_EQ(errorOf([&] { sendNow("wyrlo-spike-consumer://old", target); }), WyrloError::Case::unavailable);
    // A token of the first process names nobody now.
    EXPECT_FALSE(authenticate("wyrlo-spike-consumer://old", "wyrlo-spike-consumer://old", tokenOf(target.processIdentifier)));
}

TEST_F(AuthenticatedRoutingTest, LaunchingReturnsTheVerifiedPeerOnceItListens)
{
    // No receiver has been started by this test, so the launch itself has to start one.
    Pending<VerifiedApplication> launch(launchVerifiedApplication(Url::fileURL(receiver, true),
                                                                  AppIdentity{"com.ovrin.Receiver", kTeam}));
    auto verified = launch.get();
    // Asked without any waiting, because a finished launch promises that the peer already listens.
    EXPECT_TRUE(platform::endpointAnswers(verified.processIdentifier));
    EXPECT_EQ(verified.identity, (AppIdentity{"com.ovrin.Receiver", kTeam}));
    // Empty here, unlike for the sender of a message, whose entry carries the bytes of the token
    // it came with.
    EXPECT_FALSE(verified.auditToken);
    // A running copy is found, not launched again; the peer program says the same.
    Pending<VerifiedApplication> again(launchVerifiedApplication(Url::fileURL(receiver, true),
                                                                 AppIdentity{"com.ovrin.Receiver", kTeam}));
    // The same pid shows that the second launch returned the running process.
    EXPECT_EQ(again.get().processIdentifier, verified.processIdentifier);
    const fs::path log = dir / "launcher.log";
    Child launcher(libexecProgram("wyrlo-peer"),
                   {"--log", log.string(), "launch", "--id", "com.ovrin.Receiver", "--team", kTeam, receiver.string()});
    EXPECT_EQ(launcher.wait(), 0);
    EXPECT_EQ(readLines(log), std::vector<std::string>{"verified pid=" + std::to_string(verified.processIdentifier)});
    // The signing tool checks the running process the same way; this test program runs from no bundle.
    const fs::path verifyLog = dir / "verify.log";
    auto verifyPid = [&](pid_t pid) {
        Child tool(libexecProgram("ovrin-codesign"), {"verify", "--identifier", "com.ovrin.Receiver", "--pid",
                                                      std::to_string(pid)});
        return tool.wait();
    };
    EXPECT_EQ(verifyPid(verified.processIdentifier), 0);
    EXPECT_EQ(verifyPid(::getpid()), 1);
    // Another team's expectation is refused before anything starts.
    Child refused(libexecProgram("wyrlo-peer"),
                  {"--log", (dir / "refused.log").string(), "launch", "--id", "com.ovrin.Receiver", "--team",
                   teamOf(Signer::foreign), receiver.string()});
    EXPECT_EQ(refused.wait(), 1);
    EXPECT_EQ(readLines(dir / "refused.log"), std::vector<std::string>{"error=permissionDenied"});
}

// A signed application that never opens its endpoint: the launch ends at 15 s of the virtual
// clock, and sending to it fails at once instead of waiting.
TEST_F(AuthenticatedRoutingTest, APeerThatNeverListensEndsTheLaunchAt15SecondsAndCannotBeSentTo)
{
    BundleSpec spec;
    spec.identifier = "com.ovrin.Silent";
    spec.executable = "Peer";
    spec.program = libexecProgram("fakeapp");
    auto silent = makeBundle(applications / "Silent.app", spec);
    // Time for the launch passes only when the test advances this clock, so the 15 seconds need
    // not really go by. The loops below still sleep in real time, at most 3000 times 10 ms, or 30
    // seconds.
    auto clock = std::make_shared<platform::VirtualClock>();
    Pending<VerifiedApplication> launch(
        launchVerifiedApplication(Url::fileURL(silent, true), AppIdentity{"com.ovrin.Silent", kTeam}, clock));
    std::optional<platform::RunningApplication> running;
    for (int i = 0; i < 3000 && !running; ++i) {
        // Work posted to the main queue runs only when this thread takes it, so the queue is
        // emptied on each round of the wait.
        platform::MainQueue::shared().drain();
        auto apps = platform::Workspace::shared().runningApplications("com.ovrin.Silent");
        if (!apps.empty())
            running = apps.front();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(running);
    // The launch waits now: its 15-second limit and its first pause are set.
    for (int i = 0; i < 3000 && clock->pendingTimers() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(launch.isDone());
    // Must come after both timers are set. A limit set only after this step would count its 15
    // seconds from the 14th second, and the last step would not reach it.
    clock->advance(std::chrono::seconds(14));
    // The pause that ran out is set again once the launch has looked at the 14th second.
    for (int i = 0; i < 3000 && !launch.isDone() && clock->pendingTimers() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(launch.isDone()) << "the launch ended before its 15 seconds";
    // 14 and 1 make 15, the first moment at which the launch may give up.
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(errorOf([&] { launch.get(); }), WyrloError::Case::timedOut);
    EXPECT_FALSE(running->isTerminated()); // the launched application keeps running

    // Verification asks for a running process with the right signature, not for an open endpoint,
    // so it succeeds here and the failure comes from the send.
    auto target = verifyRunningApplication(*running, "com.ovrin.Silent", kTeam);
    EXPECT_EQ(errorOf([&] { sendNow("wyrlo-spike-consumer://x", target); }), WyrloError::Case::unavailable);
}

TEST_F(AuthenticatedRoutingTest, BundlesOnDiskAndTheirLocations)
{
    fs::create_symlink(receiver, dir / "Link.app");
    // The link is followed before comparing, so two different paths can be the same location.
    EXPECT_TRUE(sameApplicationLocation(Url::fileURL(dir / "Link.app", true), Url::fileURL(receiver, true)));
    // A missing location matches nothing.
    EXPECT_FALSE(sameApplicationLocation(std::nullopt, Url::fileURL(receiver, true)));
    // Success shows in the absence of an exception; a thrown error would fail the test.
    verifyApplicationBundle(Url::fileURL(receiver, true), "com.ovrin.Receiver", kTeam);
    // The letter case of the extension does not matter, so ".APP" is accepted. The ".bundle" below
    // is refused although it carries the same identifier.
    auto upper = appBundle(dir / "Upper.APP", "com.ovrin.Receiver", receiverLog);
    verifyApplicationBundle(Url::fileURL(upper, true), "com.ovrin.Receiver", kTeam);
    auto plugin = appBundle(dir / "Plugin.bundle", "com.ovrin.Receiver", receiverLog);
    EXPECT_EQ(errorOf([&] { verifyApplicationBundle(Url::fileURL(plugin, true), "com.ovrin.Receiver", kTeam); }),
              WyrloError::Case::permissionDenied);
    EXPECT_EQ(errorOf([&] { verifyApplicationBundle(Url::fileURL(receiver, true), "com.ovrin.Other", kTeam); }),
              WyrloError::Case::permissionDenied);
    // A malformed team is refused while the requirement is being built, before any bundle is
    // looked at.
    EXPECT_EQ(errorOf([&] { signingRequirement("com.ovrin.Receiver", "bad-team"); }), WyrloError::Case::permissionDenied);

    // Both paths lead to one place and so count as one installation. Two places are ambiguous even
    // when they hold the same identifier.
    EXPECT_EQ(singleInstallation({Url::fileURL(receiver, true), Url::fileURL(applications / "./Receiver.app", true)}),
              Url::fileURL(receiver, true));
    EXPECT_EQ(errorOf([&] { singleInstallation({Url::fileURL(receiver, true), Url::fileURL(upper, true)}); }),
              WyrloError::Case::ambiguousProvider);
    EXPECT_EQ(errorOf([&] { singleInstallation({}); }), WyrloError::Case::unavailable);
    // A path where nothing exists is no candidate, so the result is the same as for an empty list.
    EXPECT_EQ(errorOf([&] { singleInstallation({Url::fileURL(dir / "Gone.app", true)}); }), WyrloError::Case::unavailable);
}

// A sender whose signature check was never made, because too many checks were waiting, is
// answered busy, not dispatched as a sender that did not verify; its retry, once the checks have
// gone through, is verified.
TEST_F(AuthenticatedRoutingTest, ASenderWhoseCheckWasNeverMadeIsAnsweredBusyAndVerifiedOnItsRetry)
{
    namespace codesign = platform::codesign;
    // Running applications of bundles of their own, each a check of its own: two run, held at
    // their start, and the others wait until no more may.
    std::vector<std::unique_ptr<Child>> running;
    // The sum of both limits fills every place exactly, and the next check to arrive is the first
    // one refused.
    for (std::size_t i = 0; i < codesign::kMaxRunningGuestChecks + codesign::kMaxWaitingGuestChecks; ++i) {
        BundleSpec spec;
        spec.identifier = "com.ovrin.Sleeper" + std::to_string(i);
        spec.executable = "Sleeper";
        // A program that simply stays alive; its 120 seconds outlast the waits of this test.
        spec.program = "/bin/sleep";
        const auto bundle = makeBundle(dir / "Sleepers" / ("Sleeper" + std::to_string(i) + ".app"), spec);
        running.push_back(std::make_unique<Child>(bundle / "Contents/MacOS/Sleeper", std::vector<std::string>{"120"}));
    }
    // Declared after the processes and before the gate. If an assertion leaves the test early, the
    // gate is destroyed first, then the threads are joined, and the processes they look at go
    // last.
    std::vector<std::jthread> checks;
    CheckGate gate;
    // Starts the counts at zero, so that the refusal counted below belongs to this test.
    codesign::resetGuestCheckCounters();
    for (const auto& child : running)
        checks.emplace_back([pid = child->pid()] {
            // The result is dropped on purpose: these checks are only there to occupy places.
            if (auto guest = codesign::GuestCode::withPid(pid))
                (void)guest->checkValidity();
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (codesign::guestCheckCounters().waiting < codesign::kMaxWaitingGuestChecks
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Everything below needs the full queue, so the test stops here if the 30 seconds were not
    // enough.
    ASSERT_EQ(codesign::guestCheckCounters().waiting, codesign::kMaxWaitingGuestChecks);

    auto& queue = platform::MainQueue::shared();
    std::vector<std::string> senders;
    auto endpoint = platform::UrlEndpoint::listen(
        [&](const platform::UrlMessage& message) {
            auto verified = AuthenticatedAppMessage::fromCurrentAppleEvent(message.url);
            senders.push_back(verified ? verified->sender.identity.bundleID : "none");
        },
        &queue, &AuthenticatedAppMessage::checkSender);
    const auto sender = peerBundle(dir / "Sender.app", "com.ovrin.Sender", Signer::development);
    // The sender's log, and whether it ended successfully (a send answered busy fails).
    auto send = [&](const fs::path& log) {
        // The pid sends the message to the endpoint of this test process, not to the receiver
        // bundle.
        Child child(executableOf(sender), {"--log", log.string(), "send-url", "--pid", std::to_string(::getpid()),
                                           "wyrlo-spike-consumer://checked?a=1"});
        // Waits for the sender's log and not for the handler, because a send answered busy never
        // reaches the handler.
        EXPECT_TRUE(queue.runUntil([&] { return !readLines(log).empty(); }, std::chrono::seconds(30)));
        const bool succeeded = child.wait() == 0;
        // Runs whatever is still queued, so that the caller sees the final state of senders.
        queue.drain();
        return std::pair(readLines(log), succeeded);
    };
    // The sender logs the error number it was given. EBUSY is 16 on Linux, which makes the line
    // "error=16".
    EXPECT_EQ(send(dir / "first.log"), std::pair(std::vector<std::string>{"error=" + std::to_string(EBUSY)}, false));
    EXPECT_GE(codesign::guestCheckCounters().refused, 1u);
    // The message is built only when the expectation fails, so front is not called on an empty
    // list.
    EXPECT_TRUE(senders.empty()) << "dispatched as " << senders.front();

    // All held checks are let go and joined before the retry, which therefore finds free places.
    gate.release();
    for (auto& check : checks)
        check.join();
    EXPECT_EQ(send(dir / "retry.log"), std::pair(std::vector<std::string>{"delivered"}, true));
    // One entry for two attempts: the refused one left no trace in the handler.
    EXPECT_EQ(senders, std::vector<std::string>{"com.ovrin.Sender"});
}

} // namespace
