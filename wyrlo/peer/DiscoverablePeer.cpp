/*
 * Drives both ends of discoverable pairing for a command-line peer. The provider end starts a host
 * and gives it an approval coroutine that refuses, asks on standard input or grants, and that
 * stores a grant with the provider before returning it. The consumer end listens for URL replies,
 * runs discovery and then connection as a coroutine, and keeps the main queue running until that
 * coroutine finishes or a signal arrives. Both ends report through a `say` callback and share the
 * same yes/no prompt.
 */
#include "wyrlo/peer/DiscoverablePeer.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/appinstance/UrlEndpoint.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/workspace/Bundle.h"
#include "wyrlo/provider/WyrloProvider.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/BootstrapMessages.h"
#include "wyrlo/trust/DiscoverablePairingHost.h"
#include "wyrlo/trust/PairingDiscovery.h"

namespace tarnwick::wyrlo::discoverablepeer {

namespace {

using platform::Url;

// Every scope of the presets contract.
const platform::NoDestructor<std::set<std::string>> presetsScopes(std::set<std::string>{"tarnwick.presets.apply", "tarnwick.presets.observe",
                                          "tarnwick.presets.read"});

// Splits on commas and drops empty pieces; the set removes duplicates, so "a,,b,a" gives {a, b}.
// Spaces are kept as part of an item.
std::set<std::string> splitList(const std::string& text)
{
    std::set<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            items.insert(item);
    return items;
}

// Joins in the set's sorted order, so the printed text does not depend on the order the items were
// given in: {"b", "a"} gives "a,b".
std::string joinList(const std::set<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

// Turns an exception into the text after "error=". The pointer must not be null. std::system_error
// derives from std::exception, so its handler has to come first for a cancellation to be
// recognised.
std::string raw(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WyrloError& e) {
        return std::string(e.rawValue());
    } catch (const std::system_error& e) {
        return isCancellation(e) ? "cancelled" : e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
}

// One line from standard input, read on a thread of its own; "y" or "yes" is a yes.
asio::awaitable<bool> askUser()
{
    // The blocking read happens on a detached thread, so the awaiting coroutine suspends and does
    // not hold up the thread it runs on.
    auto answer = Completion<std::string>::make();
    std::thread([answer] {
        std::string line;
        // End of input becomes an empty line, which counts as a no.
        if (!std::getline(std::cin, line))
            line.clear();
        answer->succeed(line);
    }).detach();
    const std::string line = co_await answer->wait();
    co_return line == "y" || line == "yes";
}

// Keeps a line's console and log output together when discoverPair's `say` is called from several
// threads.
std::mutex g_sayMutex;

} // namespace

// Returns null both when no session was asked for and when the host fails to start; the second
// case also prints an error line.
std::shared_ptr<DiscoverablePairingHost> openSession(double seconds, const std::string& allow, const std::string& approve,
                                                     std::shared_ptr<WyrloProvider> provider, const std::string& self,
                                                     std::function<void(const std::string&)> say)
{
    if (seconds <= 0)
        return nullptr;
    auto host = DiscoverablePairingHost::create();
    // Left unset without an allow list, which the host can tell apart from a list that is present
    // but empty.
    std::optional<std::set<std::string>> allowed;
    if (!allow.empty())
        allowed = splitList(allow);
    // Captures copies, because the host calls this after openSession has returned.
    DiscoverablePairingHost::Approve approval =
        [provider, self, approve, say](DiscoverablePairingHost::Request request) -> asio::awaitable<PairingRecord> {
        // rfind at position 0 is a prefix test. An error name starts at index 5, after "deny:", so
        // bare "deny" (4 characters) and "deny:" (5) both give permissionDenied.
        if (approve.rfind("deny", 0) == 0) {
            say("denied consumer=" + request.consumerBundleID);
            throw WyrloError(approve.size() > 5 ? BootstrapMessages::parseErrorName(approve.substr(5))
                                                : WyrloError::Case::permissionDenied);
        }
        if (approve == "ask") {
            say("consumer=" + request.consumerBundleID + " " + (request.verifiedConsumer ? "verified" : "unverified")
                + " code=" + request.verificationCode);
            say("Allow? [y/N]");
            auto asking = askUser();
            if (!co_await std::move(asking)) {
                say("denied consumer=" + request.consumerBundleID);
                throw WyrloError(WyrloError::Case::permissionDenied);
            }
        }
        PairingRecord record{PairingCredential::generate(), self, request.consumerBundleID, std::nullopt,
                             *presetsScopes, request.verifiedConsumer};
        // Awaited before the record is returned: if the provider fails to take it, the exception
        // leaves here and no grant is handed out.
        auto saving = provider->approve(record);
        co_await std::move(saving);
        say("approved grant=" + record.credential.id().string() + " consumer=" + request.consumerBundleID
            + " scopes=" + joinList(record.scopes));
        co_return record;
    };
    try {
        const auto until = host->start(self, allowed, seconds, std::move(approval));
        say("discoverable until=" + BootstrapMessages::expiresText(
                                        std::chrono::duration<double>(until.time_since_epoch()).count()));
    } catch (...) {
        say("error=" + raw(std::current_exception()));
        return nullptr;
    }
    return host;
}

// Returns 0 only if the flow ended without an error before the loop stopped.
int discoverPair(const DiscoverOptions& options, const std::string& logPath)
{
    auto say = [logPath](const std::string& line) {
        std::lock_guard lock(g_sayMutex);
        std::cout << line << std::endl;
        if (!logPath.empty()) {
            std::ofstream out(logPath, std::ios::app);
            out << line << "\n";
        }
    };
    // New threads inherit this mask. SIGTERM and SIGINT must stay blocked in them, or their
    // default action could end the process before sigwait takes the signal.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before the Wyrlo threads exist

    auto& queue = platform::MainQueue::shared();
    const std::string self = platform::Bundle::main().bundleIdentifier().value_or("");
    // Declared before the endpoint, whose handler refers to it.
    PairingDiscovery discovery;
    // Replies count only with their verified sender.
    auto endpoint = platform::UrlEndpoint::listen([&discovery](const platform::UrlMessage& message) {
        auto parsed = Url::parse(message.url);
        if (!parsed || parsed->scheme() != BootstrapMessages::consumerScheme)
            return;
        std::optional<VerifiedApplication> sender;
        if (auto verified = AuthenticatedAppMessage::fromCurrentAppleEvent(message.url))
            sender = verified->sender;
        discovery.handleCallback(message.url, sender);
    });

    // Stays 1 if a signal stops the loop before the flow has finished.
    int exitCode = 1;
    // Takes its inputs as parameters, which are kept in the coroutine frame; captures would live
    // in the lambda object instead.
    auto flow = [](PairingDiscovery* discovery, DiscoverOptions options, std::string self,
                   std::function<void(const std::string&)> say) -> asio::awaitable<void> {
        auto discovering = discovery->discover(Url::fileURL(options.provider, true), options.providerID, self);
        const auto candidate = co_await std::move(discovering);
        say("candidate session=" + candidate.id.string());
        auto connecting = discovery->connect(candidate, self, [say](std::string code) -> asio::awaitable<bool> {
            say("code=" + code);
            auto asking = askUser();
            co_return co_await std::move(asking);
        });
        const auto record = co_await std::move(connecting);
        say("grant=" + record.credential.id().string() + " scopes=" + joinList(record.scopes));
    };
    queue.post([&] {
        spawnToMain(flow(&discovery, options, self, say), std::nullopt, [&](std::exception_ptr error) {
            if (error)
                say("error=" + raw(error));
            exitCode = error ? 1 : 0;
            platform::MainQueue::shared().stop();
        });
    });
    std::thread waiter([&queue, signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        queue.stop();
    });
    // Blocks until the flow or the waiter stops the queue. If a signal already woke the waiter,
    // the SIGTERM sent next stays blocked and pending.
    queue.run();
    ::kill(::getpid(), SIGTERM); // wakes the waiter when the flow ended the loop itself
    waiter.join();
    endpoint.reset();
    return exitCode;
}

} // namespace tarnwick::wyrlo::discoverablepeer
