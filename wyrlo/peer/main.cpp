// wyrlo-peer: stands in for a paired application in tests.
//   credential FILE                         a new credential (JSON, mode 0600)
//   listen --credential FILE                prints port=<n>, then echoes every request
//   connect --credential FILE --port N --count K
//                                           sends K "test.echo" requests, checks K answers in order
//   tls-export --credential FILE --role client|server --dir DIR
//                                           the role's cert.pem and key.pem
//   app [--hold-answers]                    listens for URL messages; per URL
//                                           "url host=<host> sender=<id>/<team>/<pid>" or "sender=none";
//                                           --hold-answers answers each only after a line on stdin
//   send-url [--hold] (--to BUNDLE.app | --pid N) URL
//                                           "delivered", "launched" or "error=<errno>"; --hold
//                                           sends after a line on stdin; --pid sends to that process
//   launch --id ID --team T BUNDLE.app      "verified pid=<n>" or "error=<raw value>"
//   find --id ID --team T --role provider|consumer
//                                           "availability=<case> url=<URL|none>"
//   serve --credential FILE --contract FILE --scopes S1,S2 [--delay-ms N]
//                                           prints port=<n>, then serves the contract to a grant of
//                                           those scopes; every call answers its own payload after N ms
//   call --credential FILE --port N --contract FILE --action ID --payload JSON [--timeout S]
//                                           negotiates the whole contract, makes one call, prints the
//                                           answer as compact JSON or error=<raw value> (exit 1)
//   list-providers [BUNDLE.app ...]         the installed providers, or those bundles as given: one
//                                           JSON line each (url, bundleID, name, metadataStatus, actions)
//   provide --grants FILE / consume --credential FILE --port N [--events K]
//                                           the presets contract's two ends (PresetsPeer.cpp)
//   pair-host, pair, redeem, keychain       see PairingModes.h
//   provider-app ... / consumer-app ...     the consented connection and endpoint resolution
//                                           between signed applications (ConnectionPeer.cpp); with
//                                           --discoverable, discoverable pairing (DiscoverablePeer.h)
//   discover-pair --provider B.app --provider-id ID   the consumer of discoverable pairing
// Started as a bundle's executable without a mode, it reads its arguments from
// Contents/Resources/wyrlo-peer.args (one a line); the URLs on its own command line are opened
// (as URLs without a sender) once it has started. Lines go to stdout, and to FILE with --log FILE.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <set>
#include <thread>

#include <CLI/CLI.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "platform/appinstance/UrlEndpoint.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/WholeFile.h"
#include "platform/workspace/Workspace.h"
#include "wyrlo/peer/ConnectionPeer.h"
#include "wyrlo/peer/PresetsPeer.h"
#include "wyrlo/transport/DeadlineTimer.h"
#include "wyrlo/transport/WyrloClient.h"
#include "wyrlo/transport/WyrloConnection.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"
#include "wyrlo/trust/IntegrationDiscovery.h"
#include "wyrlo/trust/ProviderDiscovery.h"

#include <nlohmann/json.hpp>
#include "wyrlo/transport/WyrloListener.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/transport/WyrloServer.h"
#include "wyrlo/peer/DiscoverablePeer.h"
#include "wyrlo/peer/PairingModes.h"

using namespace tarnwick;
using namespace tarnwick::wyrlo;

namespace {

// The files a peer is handed (presets, credentials, scripts) are small JSON documents.
constexpr std::size_t kMaxInputBytes = 16 * 1024 * 1024;

// Replaces the file at path with text so that only the owner can read or write it. A failure at
// any step throws runtime_error. The credential and tls-export modes both write through here.
void writePrivateFile(const std::string& path, const std::string& text)
{
    // The mode given to open counts only when the file is created. An existing 0644 file would
    // keep its mode, so fchmod narrows it to 0600 before the first byte is written.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0)
        throw std::runtime_error("cannot write " + path);
    std::size_t done = 0;
    // write may take fewer bytes than asked. If 200 of 300 bytes go out, done becomes 200 and the
    // next round asks for the remaining 100. An empty text skips the loop and leaves an empty
    // file.
    while (done < text.size()) {
        auto n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write counts as a failure too and is not retried; the file then keeps
        // whatever had been written.
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// Turns a credential file into the value the modes connect or listen with. A file that can't be
// read and one that isn't JSON end in the same error text.
PairingCredential readCredential(const std::string& path)
{
    auto text = platform::readWholeFile(path, {.maxBytes = kMaxInputBytes});
    // The empty fallback only lets the parse run when reading failed; the check below tests text
    // as well, so its result is not used in that case.
    auto parsed = platform::json::parse(text.value_or(""));
    if (!text || !parsed)
        throw std::runtime_error("cannot read the credential file");
    return PairingCredential::fromJson(*parsed);
}

// Runs a coroutine on the Wyrlo context and waits for it on this (non-Wyrlo) thread.
template<class T>
T run(asio::awaitable<T> work)
{
    // The completion handlers hold this promise by reference. That works because get() below keeps
    // this frame alive until one of them has filled it, so the wait must not be dropped.
    std::promise<T> promise;
    auto future = promise.get_future();
    // A void coroutine completes with an exception pointer alone and set_value() takes no argument
    // then, hence the separate branch.
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(WyrloRuntime::shared().makeStrand(), std::move(work), [&](std::exception_ptr e) {
            e ? promise.set_exception(e) : promise.set_value();
        });
    } else {
        // When e is set, v is just a default-constructed T and is ignored, so T has to be default
        // constructible.
        asio::co_spawn(WyrloRuntime::shared().makeStrand(), std::move(work), [&](std::exception_ptr e, T v) {
            e ? promise.set_exception(e) : promise.set_value(std::move(v));
        });
    }
    // get() rethrows what the coroutine threw, so callers can catch a WyrloError here as if they
    // had made the call directly.
    return future.get();
}

// Sends every message back as a response with the same id, action and payload, which is exactly
// what exchange compares on the other end.
asio::awaitable<void> echo(std::shared_ptr<WyrloConnection> connection)
{
    try {
        co_await connection->start(10);
        // The loop has no exit of its own: it ends when start, receive or send throws, for
        // instance once the connection is gone. That is the normal end of an echo session, so
        // nothing is reported.
        for (;;) {
            auto message = co_await connection->receive();
            WyrloMessage answer(WyrloMessage::Kind::response, message.id, message.action, message.payload);
            // Each answer is awaited before the next message is read, so answers leave in the
            // order the requests came in.
            auto sending = connection->send(std::move(answer));
            co_await std::move(sending);
        }
    } catch (...) {
    }
    // co_await is not allowed inside a catch block, so the close stands after it.
    co_await connection->close();
}

// Hands out connections until next() yields an empty value, which ends the coroutine.
asio::awaitable<void> serve(std::shared_ptr<WyrloListener::Connections> connections)
{
    for (;;) {
        auto next = co_await connections->next();
        if (!next)
            co_return;
        // Each connection gets its own strand and its own detached coroutine, so a peer that is
        // slow to read holds up neither the others nor the accepting loop.
        asio::co_spawn(WyrloRuntime::shared().makeStrand(), echo(*next), asio::detached);
    }
}

// Starts the echo listener, then parks the main thread in sigwait while the Wyrlo threads do the
// work. SIGTERM or SIGINT leads to an orderly stop and exit status 0.
int listen(const std::string& credentialPath)
{
    // New threads inherit the signal mask. A thread started before the block could receive SIGTERM
    // itself, and the default action would end the process before listener->stop() ran.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before the Wyrlo threads exist
    auto credential = readCredential(credentialPath);
    auto listener = WyrloListener::create();
    auto started = run(listener->start(credential));
    // endl flushes, so a parent process reading through a pipe sees the port at once, not when the
    // buffer fills.
    std::cout << "port=" << started.port << std::endl;
    // Accepting runs detached, because this thread has to go on to sigwait.
    asio::co_spawn(WyrloRuntime::shared().makeStrand(), serve(started.connections), asio::detached);
    int signal = 0;
    sigwait(&signals, &signal);
    run(listener->stop());
    return 0;
}

// Sends the messages one after another. Both parameters are taken by value so that they live in
// the coroutine's frame, as exchange spawns this and carries on without waiting for it.
asio::awaitable<void> sendAll(std::shared_ptr<WyrloConnection> connection, std::vector<WyrloMessage> messages)
{
    for (auto& m : messages)
    {
        auto sending = connection->send(m);
        co_await std::move(sending);
    }
}

// Sends count requests and checks the answers while the sending is still going on. Sending
// everything first could stall with a large count: the echoing peer stops reading when its own
// answers are not taken.
asio::awaitable<void> exchange(std::shared_ptr<WyrloConnection> connection, std::size_t count)
{
    co_await connection->start(10);
    std::vector<WyrloMessage> requests;
    // Request i carries {"n": i} and a fresh id, so with count 3 the payloads are n=0, 1 and 2,
    // and a swapped or repeated answer shows up in the comparison below.
    for (std::size_t i = 0; i < count; ++i)
        requests.emplace_back(WyrloMessage::Kind::request, platform::Uuid::generate(), "test.echo",
                              JSONValue::object({{"n", JSONValue::integer(static_cast<std::int64_t>(i))}}));
    // Carries the end of the spawned sender back to this coroutine; the handler and this frame
    // both hold it.
    auto sent = Completion<>::make();
    auto sending = sendAll(connection, requests);
    // Spawning on this coroutine's own executor, the strand chosen by run, keeps sender and
    // receiver from running at the same moment on the one connection.
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, std::move(sending), [sent](std::exception_ptr e) { sent->complete(e); });
    for (std::size_t i = 0; i < count; ++i) {
        // Answer i is held against requests[i], so order matters as well as content. A different
        // kind, id, action or payload, or an error in the answer, counts as invalidMessage.
        auto answer = co_await connection->receive();
        if (answer.kind != WyrloMessage::Kind::response || answer.id != requests[i].id
            || answer.action != requests[i].action || answer.payload != requests[i].payload || answer.error)
            throw WyrloError(WyrloError::Case::invalidMessage);
    }
    // The sender must be finished before the close, or the connection could go away under a send
    // that has not completed.
    co_await sent->wait();
    co_await connection->close();
}

// Runs one exchange and reports it as a single line: echoed=<count> with status 0, or error=<text>
// with status 1.
int connect(const std::string& credentialPath, int port, std::size_t count)
{
    try {
        auto credential = readCredential(credentialPath);
        // Checked before the cast, which would wrap silently: 65537 would turn into port 1.
        if (port < 0 || port > 65535)
            throw WyrloError(WyrloError::Case::unavailable);
        auto connection = WyrloConnection::connect(static_cast<std::uint16_t>(port), credential);
        run(exchange(connection, count));
        std::cout << "echoed=" << count << std::endl;
        return 0;
    } catch (const WyrloError& e) {
        std::cout << "error=" << e.rawValue() << std::endl;
    } catch (const std::exception& e) {
        std::cout << "error=" << e.what() << std::endl;
    }
    // Reached only after one of the handlers has printed its error line, since the try block
    // returns on success.
    return 1;
}

// Filled by the --log option while main parses the command line, so it is set before a mode runs.
// Empty means that no log file was named.
platform::NoDestructor<std::string> g_logPath;

// One output line: stdout, and the log file when one was named.
void say(const std::string& line)
{
    std::cout << line << std::endl;
    if (!g_logPath->empty()) {
        // The file is opened for appending and closed again for each line, so a line is in the
        // file when say returns and earlier lines are kept.
        std::ofstream out(*g_logPath, std::ios::app);
        out << line << "\n";
    }
}

// Prints one line per URL, such as "url host=pair sender=<id>/<team>/42". The host is left empty
// when the URL doesn't parse or has none.
void reportURL(const std::string& url)
{
    auto parsed = platform::Url::parse(url);
    std::string line = "url host=" + (parsed && parsed->host() ? *parsed->host() : std::string());
    // The sender is looked up from the event current at this moment, so this has to be called from
    // within the handling of the URL, not later. Without a message the line ends in sender=none.
    if (auto message = AuthenticatedAppMessage::fromCurrentAppleEvent(url))
        line += " sender=" + message->sender.identity.bundleID + "/" + message->sender.identity.teamID + "/"
              + std::to_string(message->sender.processIdentifier);
    else
        line += " sender=none";
    say(line);
}

// Three parties work together here: the main thread runs the queue, the endpoint's handler reports
// URLs, and a waiter thread turns a stop signal into queue.stop().
int runApp(const std::vector<std::string>& urls, bool holdAnswers)
{
    // Blocked before the endpoint and the waiter thread exist, so that SIGTERM and SIGINT are left
    // for sigwait in the waiter.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    auto& queue = platform::MainQueue::shared();
    auto endpoint = platform::UrlEndpoint::listen([holdAnswers](const platform::UrlMessage& message) {
        reportURL(message.url);
        // A peer that takes its time: the answer (sent when this returns) waits for a line.
        std::string line;
        if (holdAnswers)
            std::getline(std::cin, line);
    });
    // Printed only after the endpoint is listening, so whoever reads this line may send straight
    // away.
    say("listening pid=" + std::to_string(::getpid()));
    // These are only queued here and are reported once queue.run() starts, hence after the
    // listening line.
    for (const auto& url : urls)
        queue.post([url] { reportURL(url); });
    // run() below occupies the main thread, so waiting for the signal needs a thread of its own.
    // The signal set is copied into it; the queue is the shared one and is used by reference.
    std::thread waiter([&queue, signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        queue.stop();
    });
    queue.run();
    // run() returns after the waiter has called stop(). The join is still required, as destroying
    // a joinable std::thread terminates the process.
    waiter.join();
    endpoint.reset();
    return 0;
}

// Has two routes: with a pid the URL goes to that process alone, with a bundle it goes through the
// workspace, which may launch the application.
int sendURL(bool hold, const std::string& bundle, int pid, const std::string& url)
{
    // The "holding" line tells the driver that the process is up and waiting. End of input
    // releases it just as a line does.
    if (hold) {
        say("holding");
        std::string line;
        std::getline(std::cin, line);
    }
    // The parser forbids --to together with --pid but accepts neither. The pid is then still 0,
    // and this reports EINVAL; a negative pid ends here as well.
    if (bundle.empty() && pid < 1) {
        say("error=" + std::to_string(EINVAL));
        return 1;
    }
    if (bundle.empty()) {
        auto sent = platform::sendUrlMessage(pid, url);
        say(sent ? "delivered" : "error=" + std::to_string(sent.error()));
        return sent ? 0 : 1;
    }
    // Only the bundle route needs a parsed URL; the pid route above passes the text on unchanged.
    auto parsed = platform::Url::parse(url);
    if (!parsed) {
        say("error=" + std::to_string(EINVAL));
        return 1;
    }
    auto opened = platform::Workspace::shared().open(*parsed, platform::Url::fileURL(bundle, true),
                                                     platform::OpenConfiguration{});
    if (!opened) {
        say("error=" + std::to_string(opened.error()));
        return 1;
    }
    say(opened->route == platform::OpenedURL::Route::delivered ? "delivered" : "launched");
    return 0;
}

// The id and team form the identity the launched application is verified against. A failure
// arrives as an exception through run and becomes an error= line with status 1.
int launchPeer(const std::string& id, const std::string& team, const std::string& bundle)
{
    try {
        auto verified = run(launchVerifiedApplication(platform::Url::fileURL(bundle, true), AppIdentity{id, team}));
        say("verified pid=" + std::to_string(verified.processIdentifier));
        return 0;
    } catch (const WyrloError& e) {
        say("error=" + std::string(e.rawValue()));
    } catch (const std::exception& e) {
        say("error=" + std::string(e.what()));
    }
    return 1;
}

// Reads a contract file whole, with a limit of 16 * 1024 * 1024 = 16777216 bytes; the error names
// the path.
std::string readText(const std::string& path)
{
    auto text = platform::readWholeFile(path, {.maxBytes = kMaxInputBytes});
    if (!text)
        throw std::runtime_error("cannot read " + path);
    // *text is part of the optional, not a local variable of its own, so without the move the
    // string would be copied.
    return std::move(*text);
}

// Splits at commas, dropping empty parts and duplicates: "a,,b,a" gives {a, b} and an empty text
// gives an empty set. Blanks are kept, so "a, b" yields "a" and " b".
std::set<std::string> splitScopes(const std::string& text)
{
    std::set<std::string> scopes;
    std::stringstream in(text);
    std::string scope;
    while (std::getline(in, scope, ','))
        if (!scope.empty())
            scopes.insert(scope);
    return scopes;
}

// Fills the set that the caller later passes to sigwait and blocks the same signals in the calling
// thread. Call it before anything starts the Wyrlo runtime.
void blockStopSignals(sigset_t& signals)
{
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before the Wyrlo threads exist
}

// Builds a single grant from the credential and the scopes, serves the contract to it and waits
// for a stop signal, in the same order as listen: block, start, print the port, wait, stop.
int serveContract(const std::string& credentialPath, const std::string& contractPath, const std::string& scopes, int delayMs)
{
    sigset_t signals;
    blockStopSignals(signals);
    auto contract = ContractSchema::load(readText(contractPath));
    PairingRecord record{readCredential(credentialPath), "com.ovrin.wyrlo-peer", std::nullopt, std::nullopt,
                         splitScopes(scopes), std::nullopt};
    // Maps each action id to the scope it needs, for the server to use beside the contract. If an
    // id occurs twice, the later scope replaces the earlier one.
    std::map<std::string, std::string> actions;
    for (const auto& action : contract.actions)
        actions[action.id] = action.scope;
    // Dividing by 1000.0 keeps the fraction: 250 ms becomes 0.25 s, where integer division would
    // give 0. With zero or a negative value the handler skips the timer.
    const double delay = delayMs / 1000.0;
    // The action's name is ignored: whatever is called, the answer is the payload it came with.
    auto handler = [delay](std::string, JSONValue payload) -> asio::awaitable<JSONValue> {
        if (delay > 0)
            co_await DeadlineTimer::sleep(delay);
        co_return payload;
    };
    auto server = WyrloServer::create(std::move(record), std::move(actions), contract, std::nullopt, 300, 30, handler);
    auto port = run(server->start());
    std::cout << "port=" << port << std::endl;
    int signal = 0;
    sigwait(&signals, &signal);
    run(server->stop());
    return 0;
}

// Negotiates the contract, makes one request and prints either the answer or an error= line with
// status 1.
int callOnce(const std::string& credentialPath, int port, const std::string& contractPath, const std::string& action,
             const std::string& payload, double timeout)
{
    try {
        // The contract and the payload are read before a client exists, so bad input is reported
        // without any connection being made.
        auto requirement = ContractRequirement(ContractSchema::load(readText(contractPath)));
        auto value = JSONValue::read(payload);
        if (port < 0 || port > 65535)
            throw WyrloError(WyrloError::Case::unavailable);
        auto client = WyrloClient::create(static_cast<std::uint16_t>(port), readCredential(credentialPath));
        // The lambda captures nothing and takes everything by value. Parameters are kept in the
        // coroutine's frame, whereas captures would stay in the lambda object and depend on its
        // lifetime.
        auto exchange = [](std::shared_ptr<WyrloClient> client, ContractRequirement requirement, std::string action,
                           JSONValue value, double timeout) -> asio::awaitable<JSONValue> {
            // Keeps the exception until the client is closed. The close needs co_await, which a
            // catch block doesn't allow, and it has to happen after success and failure alike.
            std::exception_ptr failure;
            JSONValue answer;
            try {
                auto connecting = client->connect(requirement);
                co_await std::move(connecting);
                auto calling = client->request(std::move(action), std::move(value), timeout, requirement);
                answer = co_await std::move(calling);
            } catch (...) {
                failure = std::current_exception();
            }
            co_await client->close();
            if (failure)
                std::rethrow_exception(failure);
            co_return answer;
        };
        auto answer = run(exchange(client, std::move(requirement), action, std::move(value), timeout));
        std::cout << answer.text() << std::endl;
        return 0;
    } catch (const WyrloError& e) {
        std::cout << "error=" << e.rawValue() << std::endl;
    } catch (const ContractDiagnostic& e) {
        std::cout << "error=" << e.message() << std::endl;
    } catch (const std::exception& e) {
        std::cout << "error=" << e.what() << std::endl;
    }
    return 1;
}

// The parser admits only "provider" and "consumer", so anything but "provider" can be taken as
// consumer. The status is 0 even when no installation is found; the printed line carries the
// result.
int find(const std::string& id, const std::string& team, const std::string& role)
{
    auto found = IntegrationDiscovery::findInstallation(
        id, team, role == "provider" ? IntegrationDiscovery::Role::provider : IntegrationDiscovery::Role::consumer);
    say("availability=" + std::string(IntegrationDiscovery::rawValue(found.availability))
        + " url=" + (found.applicationURL ? found.applicationURL->string() : std::string("none")));
    return 0;
}

int listProviders(const std::vector<std::string>& bundles)
{
    std::vector<ProviderDiscovery::Candidate> candidates;
    // Without arguments the installed providers are listed; otherwise just the named bundles, in
    // the order given.
    if (bundles.empty())
        candidates = ProviderDiscovery::candidates();
    for (const auto& bundle : bundles)
        candidates.push_back(ProviderDiscovery::candidate(platform::Url::fileURL(bundle, true)));
    for (const auto& c : candidates) {
        // ordered_json keeps the keys in this order in the output. A missing bundle id or manifest
        // is written as null, so each line has the same five keys.
        nlohmann::ordered_json line{{"url", c.url.string()},
                                    {"bundleID", c.bundleID ? nlohmann::ordered_json(*c.bundleID) : nullptr},
                                    {"name", c.name},
                                    {"metadataStatus", ProviderDiscovery::rawValue(c.metadataStatus)},
                                    {"actions", c.manifest ? nlohmann::ordered_json(c.manifest->actions) : nullptr}};
        // The indent of -1 keeps each object on one line. With the replace handler, bytes that are
        // not valid UTF-8 become U+FFFD; the default handler would throw and cut the list short.
        say(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    return 0;
}

// A bundle's executable started without a mode takes its mode from the bundle's args file; its own
// arguments follow as URLs.
std::vector<std::string> bundleArguments(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    // Has to be kept in step with the subcommands added in main and addPairingCommands. In a
    // bundle with an args file, a mode missing here would be passed on behind the file's
    // arguments, as if it were a URL.
    static const platform::NoDestructor<std::set<std::string>> modes(std::set<std::string>{"credential", "listen", "connect", "tls-export", "serve", "call",
                                             "app",        "send-url", "launch", "find",     "--log", "-h",
                                             "--help",     "list-providers", "provide", "consume", "pair-host", "pair",
                                             "redeem", "discover-pair",
                                             "provider-app", "consumer-app", "keychain"});
    if (argc > 1 && modes->contains(args[1]))
        return args;
    std::error_code ec;
    // The link gives the real path of the executable, even when argv[0] is a bare name or a
    // symbolic link.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto contents = exe.parent_path().parent_path();
    // Expects <bundle>/Contents/MacOS/<executable>. In any other place, or if the link can't be
    // read, the arguments stay as they were.
    if (ec || exe.parent_path().filename() != "MacOS" || contents.filename() != "Contents")
        return args;
    std::ifstream in(contents / "Resources" / "wyrlo-peer.args");
    if (!in)
        return args;
    std::vector<std::string> result{args[0]};
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            result.push_back(line);
    result.insert(result.end(), args.begin() + 1, args.end());
    return result;
}

} // namespace

// Declares every mode's options, parses once, then runs the one mode that was chosen and returns
// its status.
int main(int rawArgc, char** rawArgv)
{
    auto arguments = bundleArguments(rawArgc, rawArgv);
    // These point into the strings of arguments, so that vector must stay unchanged for as long as
    // argv is in use.
    std::vector<char*> pointers;
    for (auto& a : arguments)
        pointers.push_back(a.data());
    int argc = static_cast<int>(pointers.size());
    char** argv = pointers.data();
    CLI::App app("wyrlo-peer");
    // Exactly one mode must be given, which is why several modes below can share variables such as
    // credentialPath, port and role.
    app.require_subcommand(1);
    std::string credentialPath, role, dir;
    int port = 0;
    std::size_t count = 1;

    auto* credentialCmd = app.add_subcommand("credential", "write a new credential");
    credentialCmd->add_option("file", credentialPath)->required();
    auto* listenCmd = app.add_subcommand("listen", "echo every request");
    listenCmd->add_option("--credential", credentialPath)->required();
    auto* connectCmd = app.add_subcommand("connect", "send test.echo requests");
    connectCmd->add_option("--credential", credentialPath)->required();
    connectCmd->add_option("--port", port)->required();
    connectCmd->add_option("--count", count)->required();
    auto* exportCmd = app.add_subcommand("tls-export", "the role's certificate and key");
    exportCmd->add_option("--credential", credentialPath)->required();
    exportCmd->add_option("--role", role)->required()->check(CLI::IsMember({"client", "server"}));
    exportCmd->add_option("--dir", dir)->required();
    // Belongs to the app and not to a mode, so it is given before the mode's name.
    app.add_option("--log", *g_logPath, "also append every line to this file");

    std::vector<std::string> urls;
    auto* appCmd = app.add_subcommand("app", "listen for URL messages");
    appCmd->add_option("urls", urls);
    bool holdAnswers = false;
    appCmd->add_flag("--hold-answers", holdAnswers);
    bool hold = false;
    std::string bundle, url, id, team;
    int targetPid = 0;
    auto* sendCmd = app.add_subcommand("send-url", "send one URL to a bundle or a process");
    sendCmd->add_flag("--hold", hold);
    auto* toOption = sendCmd->add_option("--to", bundle);
    auto* pidOption = sendCmd->add_option("--pid", targetPid);
    // Giving both is a parse error. Giving neither passes the parser and is answered by sendURL
    // with EINVAL.
    toOption->excludes(pidOption);
    sendCmd->add_option("url", url)->required();
    auto* launchCmd = app.add_subcommand("launch", "find or launch a verified peer");
    launchCmd->add_option("--id", id)->required();
    launchCmd->add_option("--team", team)->required();
    launchCmd->add_option("bundle", bundle)->required();
    auto* findCmd = app.add_subcommand("find", "find a peer's installation");
    findCmd->add_option("--id", id)->required();
    findCmd->add_option("--team", team)->required();
    findCmd->add_option("--role", role)->required()->check(CLI::IsMember({"provider", "consumer"}));
    std::string contractPath, scopes, action, payload;
    int delayMs = 0;
    double timeout = 10;
    auto* serveCmd = app.add_subcommand("serve", "serve a contract to one grant");
    serveCmd->add_option("--credential", credentialPath)->required();
    serveCmd->add_option("--contract", contractPath)->required();
    serveCmd->add_option("--scopes", scopes)->required();
    serveCmd->add_option("--delay-ms", delayMs);
    auto* callCmd = app.add_subcommand("call", "negotiate a contract and make one call");
    callCmd->add_option("--credential", credentialPath)->required();
    callCmd->add_option("--port", port)->required();
    callCmd->add_option("--contract", contractPath)->required();
    callCmd->add_option("--action", action)->required();
    callCmd->add_option("--payload", payload)->required();
    callCmd->add_option("--timeout", timeout);
    std::vector<std::string> providerBundles;
    auto* listProvidersCmd = app.add_subcommand("list-providers", "list provider applications and their contracts");
    listProvidersCmd->add_option("bundles", providerBundles);
    std::string grantsPath;
    int events = 1;
    auto* provideCmd = app.add_subcommand("provide", "serve the presets contract to every grant of an archive");
    provideCmd->add_option("--grants", grantsPath)->required();
    auto* consumeCmd = app.add_subcommand("consume", "read, subscribe, apply and wait for events");
    consumeCmd->add_option("--credential", credentialPath)->required();
    consumeCmd->add_option("--port", port)->required();
    consumeCmd->add_option("--events", events);
    // The parser keeps references to these option structs and to the variables above, so they have
    // to live in main until parsing is done.
    peer::PairingCommands pairing;
    peer::addPairingCommands(app, pairing);
    connectionpeer::ProviderOptions providerOptions;
    auto* providerAppCmd = app.add_subcommand("provider-app", "grant access by consent and answer endpoint requests");
    providerAppCmd->add_option("--store", providerOptions.store);
    providerAppCmd->add_option("--approve", providerOptions.approve);
    providerAppCmd->add_option("--lifetime", providerOptions.lifetime);
    providerAppCmd->add_option("--offer", providerOptions.offerBundle);
    providerAppCmd->add_option("--offer-id", providerOptions.offerID);
    providerAppCmd->add_option("--offer-team", providerOptions.offerTeam);
    providerAppCmd->add_option("--offer-scopes", providerOptions.offerScopes);
    providerAppCmd->add_option("urls", providerOptions.urls);
    providerAppCmd->add_option("--discoverable", providerOptions.discoverable);
    providerAppCmd->add_option("--allow", providerOptions.allow);
    discoverablepeer::DiscoverOptions discoverOptions;
    auto* discoverPairCmd = app.add_subcommand("discover-pair", "pair with a discoverable provider after comparing codes");
    discoverPairCmd->add_option("--provider", discoverOptions.provider)->required();
    discoverPairCmd->add_option("--provider-id", discoverOptions.providerID)->required();
    connectionpeer::ConsumerOptions consumerOptions;
    auto* consumerAppCmd = app.add_subcommand("consumer-app", "obtain a grant by consent, resolve its port, read presets");
    consumerAppCmd->add_option("--provider", consumerOptions.provider)->required();
    consumerAppCmd->add_option("--provider-id", consumerOptions.providerID)->required();
    consumerAppCmd->add_option("--team", consumerOptions.team)->required();
    consumerAppCmd->add_option("--scopes", consumerOptions.scopes);
    consumerAppCmd->add_option("--replacing", consumerOptions.replacing);
    consumerAppCmd->add_option("--store", consumerOptions.store);
    consumerAppCmd->add_flag("--apply", consumerOptions.apply);
    consumerAppCmd->add_flag("--answer-offers", consumerOptions.answerOffers);
    consumerAppCmd->add_flag("--wait-for-offer", consumerOptions.waitForOffer);
    consumerAppCmd->add_flag("--observe", consumerOptions.observe);
    consumerAppCmd->add_option("--apply-name", consumerOptions.applyName);
    consumerAppCmd->add_option("--reread-after", consumerOptions.rereadAfter)->check(CLI::Range(0.1, 86400.0));
    consumerAppCmd->add_option("urls", consumerOptions.urls);
    // On a parse error or --help the macro prints the message and returns from main, so the code
    // below runs only with a valid mode.
    CLI11_PARSE(app, argc, argv);

    try {
        // Yields no value when none of the pairing modes was chosen; the checks below then find
        // the mode.
        if (auto status = peer::runPairingCommands(pairing))
            return *status;
        if (*credentialCmd) {
            writePrivateFile(credentialPath, PairingCredential::generate().toJson().dump() + "\n");
            return 0;
        }
        if (*listenCmd)
            return listen(credentialPath);
        if (*connectCmd)
            return connect(credentialPath, port, count);
        if (*appCmd)
            return runApp(urls, holdAnswers);
        if (*sendCmd)
            return sendURL(hold, bundle, targetPid, url);
        if (*launchCmd)
            return launchPeer(id, team, bundle);
        if (*findCmd)
            return find(id, team, role);
        if (*serveCmd)
            return serveContract(credentialPath, contractPath, scopes, delayMs);
        if (*listProvidersCmd)
            return listProviders(providerBundles);
        if (*provideCmd)
            return presetspeer::provide(grantsPath);
        if (*consumeCmd)
            return presetspeer::consume(credentialPath, port, events);
        // say is local to this file, so the modes implemented elsewhere are handed the log path as
        // an argument.
        if (*providerAppCmd)
            return connectionpeer::providerApp(providerOptions, *g_logPath);
        if (*discoverPairCmd)
            return discoverablepeer::discoverPair(discoverOptions, *g_logPath);
        if (*consumerAppCmd)
            return connectionpeer::consumerApp(consumerOptions, *g_logPath);
        if (*callCmd)
            return callOnce(credentialPath, port, contractPath, action, payload, timeout);
        if (*exportCmd) {
            // The role was limited to "client" and "server" by the parser, so the second branch
            // can only mean server.
            auto parameters = LoopbackTLS::parameters(readCredential(credentialPath),
                                                      role == "client" ? LoopbackTLS::Role::client : LoopbackTLS::Role::server);
            // The folder holds a private key: made for the owner only when it does not exist yet.
            if (std::filesystem::create_directories(dir))
                std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
            // writePrivateFile gives both files mode 0600, so the key is for the owner only even
            // if the folder already existed with wider permissions.
            writePrivateFile(dir + "/cert.pem", parameters->certificatePEM());
            writePrivateFile(dir + "/key.pem", parameters->privateKeyPEM());
            return 0;
        }
    } catch (const WyrloError& e) {
        // Takes the errors that a mode did not handle itself. They go to stderr with the program's
        // name, unlike the error= lines on stdout, and the status is 1.
        std::cerr << "wyrlo-peer: " << e.rawValue() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "wyrlo-peer: " << e.what() << "\n";
    }
    return 1;
}
