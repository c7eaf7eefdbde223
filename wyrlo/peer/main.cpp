// wyrlo-peer: stands in for a paired application in tests.
//   credential FILE                         a new credential (JSON, mode 0600)
//   listen --credential FILE                prints port=<n>, then echoes every request
//   connect --credential FILE --port N --count K
//                                           sends K "test.echo" requests, checks K answers in order
//   tls-export --credential FILE --role client|server --dir DIR
//                                           the role's cert.pem and key.pem
//   serve --credential FILE --contract FILE --scopes S1,S2 [--delay-ms N]
//                                           prints port=<n>, then serves the contract to a grant of
//                                           those scopes; every call answers its own payload after N ms
//   call --credential FILE --port N --contract FILE --action ID --payload JSON [--timeout S]
//                                           negotiates the whole contract, makes one call, prints the
//                                           answer as compact JSON or error=<raw value> (exit 1)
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

#include <CLI/CLI.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "wyrlo/transport/DeadlineTimer.h"
#include "wyrlo/transport/WyrloClient.h"
#include "wyrlo/transport/WyrloConnection.h"
#include "wyrlo/transport/WyrloListener.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/transport/WyrloServer.h"

using namespace tarnwick;
using namespace tarnwick::wyrlo;

namespace {

void writePrivateFile(const std::string& path, const std::string& text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0)
        throw std::runtime_error("cannot write " + path);
    std::size_t done = 0;
    while (done < text.size()) {
        auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

PairingCredential readCredential(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = platform::json::parse(text.str());
    if (!in || !parsed)
        throw std::runtime_error("cannot read the credential file");
    return PairingCredential::fromJson(*parsed);
}

// Runs a coroutine on the Wyrlo context and waits for it on this (non-Wyrlo) thread.
template<class T>
T run(asio::awaitable<T> work)
{
    std::promise<T> promise;
    auto future = promise.get_future();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(WyrloRuntime::shared().makeStrand(), std::move(work), [&](std::exception_ptr e) {
            e ? promise.set_exception(e) : promise.set_value();
        });
    } else {
        asio::co_spawn(WyrloRuntime::shared().makeStrand(), std::move(work), [&](std::exception_ptr e, T v) {
            e ? promise.set_exception(e) : promise.set_value(std::move(v));
        });
    }
    return future.get();
}

asio::awaitable<void> echo(std::shared_ptr<WyrloConnection> connection)
{
    try {
        co_await connection->start(10);
        for (;;) {
            auto message = co_await connection->receive();
            WyrloMessage answer(WyrloMessage::Kind::response, message.id, message.action, message.payload);
            auto sending = connection->send(std::move(answer));
            co_await std::move(sending);
        }
    } catch (...) {
    }
    co_await connection->close();
}

asio::awaitable<void> serve(std::shared_ptr<WyrloListener::Connections> connections)
{
    for (;;) {
        auto next = co_await connections->next();
        if (!next)
            co_return;
        asio::co_spawn(WyrloRuntime::shared().makeStrand(), echo(*next), asio::detached);
    }
}

int listen(const std::string& credentialPath)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before the Wyrlo threads exist
    auto credential = readCredential(credentialPath);
    auto listener = WyrloListener::create();
    auto started = run(listener->start(credential));
    std::cout << "port=" << started.port << std::endl;
    asio::co_spawn(WyrloRuntime::shared().makeStrand(), serve(started.connections), asio::detached);
    int signal = 0;
    sigwait(&signals, &signal);
    run(listener->stop());
    return 0;
}

asio::awaitable<void> sendAll(std::shared_ptr<WyrloConnection> connection, std::vector<WyrloMessage> messages)
{
    for (auto& m : messages)
    {
        auto sending = connection->send(m);
        co_await std::move(sending);
    }
}

asio::awaitable<void> exchange(std::shared_ptr<WyrloConnection> connection, std::size_t count)
{
    co_await connection->start(10);
    std::vector<WyrloMessage> requests;
    for (std::size_t i = 0; i < count; ++i)
        requests.emplace_back(WyrloMessage::Kind::request, platform::Uuid::generate(), "test.echo",
                              JSONValue::object({{"n", JSONValue::integer(static_cast<std::int64_t>(i))}}));
    auto sent = Completion<>::make();
    auto sending = sendAll(connection, requests);
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, std::move(sending), [sent](std::exception_ptr e) { sent->complete(e); });
    for (std::size_t i = 0; i < count; ++i) {
        auto answer = co_await connection->receive();
        if (answer.kind != WyrloMessage::Kind::response || answer.id != requests[i].id
            || answer.action != requests[i].action || answer.payload != requests[i].payload || answer.error)
            throw WyrloError(WyrloError::Case::invalidMessage);
    }
    co_await sent->wait();
    co_await connection->close();
}

int connect(const std::string& credentialPath, int port, std::size_t count)
{
    try {
        auto credential = readCredential(credentialPath);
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
    return 1;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return text.str();
}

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

void blockStopSignals(sigset_t& signals)
{
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before the Wyrlo threads exist
}

int serveContract(const std::string& credentialPath, const std::string& contractPath, const std::string& scopes, int delayMs)
{
    sigset_t signals;
    blockStopSignals(signals);
    auto contract = ContractSchema::load(readText(contractPath));
    PairingRecord record{readCredential(credentialPath), "com.ovrin.wyrlo-peer", std::nullopt, std::nullopt,
                         splitScopes(scopes), std::nullopt};
    std::map<std::string, std::string> actions;
    for (const auto& action : contract.actions)
        actions[action.id] = action.scope;
    const double delay = delayMs / 1000.0;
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

int callOnce(const std::string& credentialPath, int port, const std::string& contractPath, const std::string& action,
             const std::string& payload, double timeout)
{
    try {
        auto requirement = ContractRequirement(ContractSchema::load(readText(contractPath)));
        auto value = JSONValue::read(payload);
        if (port < 0 || port > 65535)
            throw WyrloError(WyrloError::Case::unavailable);
        auto client = WyrloClient::create(static_cast<std::uint16_t>(port), readCredential(credentialPath));
        auto exchange = [](std::shared_ptr<WyrloClient> client, ContractRequirement requirement, std::string action,
                           JSONValue value, double timeout) -> asio::awaitable<JSONValue> {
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

} // namespace

int main(int argc, char** argv)
{
    CLI::App app("wyrlo-peer");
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
    CLI11_PARSE(app, argc, argv);

    try {
        if (*credentialCmd) {
            writePrivateFile(credentialPath, PairingCredential::generate().toJson().dump() + "\n");
            return 0;
        }
        if (*listenCmd)
            return listen(credentialPath);
        if (*connectCmd)
            return connect(credentialPath, port, count);
        if (*serveCmd)
            return serveContract(credentialPath, contractPath, scopes, delayMs);
        if (*callCmd)
            return callOnce(credentialPath, port, contractPath, action, payload, timeout);
        if (*exportCmd) {
            auto parameters = LoopbackTLS::parameters(readCredential(credentialPath),
                                                      role == "client" ? LoopbackTLS::Role::client : LoopbackTLS::Role::server);
            writePrivateFile(dir + "/cert.pem", parameters->certificatePEM());
            writePrivateFile(dir + "/key.pem", parameters->privateKeyPEM());
            return 0;
        }
    } catch (const WyrloError& e) {
        std::cerr << "wyrlo-peer: " << e.rawValue() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "wyrlo-peer: " << e.what() << "\n";
    }
    return 1;
}
