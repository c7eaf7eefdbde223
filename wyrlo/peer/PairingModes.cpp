/*
 * Defines the pairing and keychain subcommands and runs the one that was parsed. Registration
 * binds the options to a PairingCommands and stores the subcommand pointers in it, so it must come
 * before parsing, and dispatch must come after. The commands are synchronous: they start
 * coroutines on a strand of the shared runtime and block on a future until these finish. Results
 * go to standard output as short lines, mostly key=value; pair, redeem and keychain also turn
 * exceptions into an error= line and exit code 1.
 */
#include "wyrlo/peer/PairingModes.h"

#include <atomic>
#include <future>
#include <iostream>
#include <mutex>

#include <asio/co_spawn.hpp>

#include "platform/foundation/Json.h"
#include "platform/foundation/WholeFile.h"
#include "wyrlo/transport/DeadlineTimer.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/trust/CredentialStore.h"
#include "wyrlo/trust/InvitationCode.h"
#include "wyrlo/trust/PairingHost.h"

namespace tarnwick::wyrlo::peer {

namespace {

// The files a peer is handed (presets, credentials, scripts) are small JSON documents.
constexpr std::size_t kMaxInputBytes = 16 * 1024 * 1024;

// Reports an unreadable file and malformed JSON with the same exception, which names the path. The
// `text` check is needed as well because a failed read is parsed as empty text.
platform::json::Value readJson(const std::string& path)
{
    auto text = platform::readWholeFile(path, {.maxBytes = kMaxInputBytes});
    auto parsed = platform::json::parse(text.value_or(""));
    if (!text || !parsed)
        throw std::runtime_error("cannot read " + path);
    return *parsed;
}

// Runs the work on a new strand and blocks the calling thread until it ends, returning its result
// or rethrowing its exception. Do not call it from a runtime thread, which the work may need in
// order to finish.
template<class T>
T wait(asio::awaitable<T> work)
{
    std::promise<std::optional<T>> promise;
    auto future = promise.get_future();
    // On failure co_spawn still has to pass some value beside the exception. Wrapping the result
    // in an optional lets that be nullopt, so T needs no default constructor.
    auto wrapped = [](asio::awaitable<T> w) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(w); };
    asio::co_spawn(WyrloRuntime::shared().makeStrand(), wrapped(std::move(work)),
                   [&](std::exception_ptr e, std::optional<T> v) {
                       e ? promise.set_exception(e) : promise.set_value(std::move(v));
                   });
    // get() rethrows a failure first, so the dereference is reached only when the optional holds a
    // result.
    return std::move(*future.get());
}

// The counterpart of wait for work without a result: only the exception pointer comes back, so no
// optional is needed.
void waitVoid(asio::awaitable<void> work)
{
    std::promise<void> promise;
    auto future = promise.get_future();
    asio::co_spawn(WyrloRuntime::shared().makeStrand(), std::move(work),
                   [&](std::exception_ptr e) { e ? promise.set_exception(e) : promise.set_value(); });
    future.get();
}

// Serves one pairing exchange and returns once the host has stopped. Exceptions from reading the
// files or starting the host go to the caller, unlike in the other commands.
int runHost(const PairingCommands& c)
{
    std::optional<PairingRecord> record;
    if (!c.recordPath.empty()) {
        // Read and validated before the host starts, so a bad record fails before a port is
        // printed.
        record = PairingRecord::fromJson(readJson(c.recordPath));
        record->validate();
    }
    // A name that is not a known raw value is replaced by `unavailable`, so a refusal stays a
    // refusal.
    std::optional<WyrloError> refusal;
    if (!c.refuse.empty())
        refusal = WyrloError::fromRawValue(c.refuse).value_or(WyrloError(WyrloError::Case::unavailable));

    // What became of the exchange, told once the host has stopped.
    struct Outcome {
        // Guards `line`, which the host's coroutines write and the main thread reads at the end.
        // The initial "stopped" is what gets printed if the record provider is never called.
        std::mutex mutex;
        std::string line = "stopped";
    };
    auto outcome = std::make_shared<Outcome>();
    auto set = [outcome](std::string line) {
        std::lock_guard lock(outcome->mutex);
        outcome->line = std::move(line);
    };

    // Runs when the host asks for the record, and notes the outcome before it answers. It captures
    // copies, so it does not depend on runHost's locals.
    PairingHost::RecordProvider provider = [record, refusal, hang = c.hang, set]() -> asio::awaitable<ProvidedRecord> {
        if (hang) {
            // Keeps the exchange waiting without an answer; the throw is reached only if the sleep
            // runs to its end.
            co_await DeadlineTimer::sleep(86400);
            throw WyrloError(WyrloError::Case::timedOut);
        }
        if (refusal) {
            set("refused=" + std::string(refusal->rawValue()));
            throw *refusal;
        }
        set("handed=" + record->credential.id().string());
        // The second member puts the line back to "stopped", so if the host runs it, the "handed="
        // set just before is not reported.
        co_return ProvidedRecord{*record, [set]() -> asio::awaitable<void> {
                                     set("stopped");
                                     co_return;
                                 }};
    };
    // A promise cannot be copied, so the completion shares it through a pointer. set_value throws
    // on a second call, so the host must complete only once.
    auto stopped = std::make_shared<std::promise<void>>();
    PairingHost::Completion completion = [stopped]() -> asio::awaitable<void> {
        stopped->set_value();
        co_return;
    };
    auto host = PairingHost::create();
    // Without --credential a fresh one (as the start without a credential makes), so that the
    // host's completion still tells when it has stopped.
    auto credential = c.credentialPath.empty() ? PairingCredential::generate()
                                               : PairingCredential::fromJson(readJson(c.credentialPath));
    auto invitation = wait(host->start(std::move(credential), c.provider, c.lifetime, provider, completion));
    // endl flushes, so a script reading through a pipe gets the port while this command is still
    // waiting.
    std::cout << "port=" << invitation.port << std::endl;
    // The code is a bearer secret: printed only because --invite asked for it.
    if (c.invite)
        std::cout << "invitation=" << encodeInvitation(invitation) << std::endl;
    // Waits for the host's completion, not just for the grant to be handed over, so the outcome
    // line is final when it is read.
    stopped->get_future().wait();
    {
        std::lock_guard lock(outcome->mutex);
        std::cout << outcome->line << std::endl;
    }
    return 0;
}

// Joins the scopes with commas and no spaces, as in "a,b"; a record without scopes gives an empty
// string.
std::string scopesText(const PairingRecord& record)
{
    std::string scopes;
    for (const auto& s : record.scopes)
        scopes += (scopes.empty() ? "" : ",") + s;
    return scopes;
}

// Gives redeem, pair and keychain load the same grant line, with the credential's id and not the
// credential itself.
void printRecord(const PairingRecord& record)
{
    std::cout << "grant=" << record.credential.id().string() << " scopes=" << scopesText(record) << std::endl;
}

// A code from standard input (never from the command line, where other users can read it).
int runRedeem()
{
    try {
        std::string line;
        std::getline(std::cin, line);
        auto invitation = parseInvitation(line, platform::Clock::shared()->wallNow());
        printRecord(wait(PairingClient::pair(std::move(invitation))));
        return 0;
    } catch (const WyrloError& e) {
        std::cout << "error=" << e.rawValue() << std::endl;
    } catch (const std::exception& e) {
        std::cout << "error=" << e.what() << std::endl;
    }
    return 1;
}

// Builds from the options the invitation that redeem gets from a code, then pairs in the same way.
int runPair(const PairingCommands& c)
{
    try {
        // Checked while still an int, because the cast to 16 bits would wrap: 70000 would become
        // 4464.
        if (c.port <= 0 || c.port > 65535)
            throw WyrloError(WyrloError::Case::unavailable);
        // The options carry no time, so the last field is set to 300 seconds, or five minutes,
        // from now.
        PairingInvitation invitation{1, PairingCredential::fromJson(readJson(c.credentialPath)),
                                     static_cast<std::uint16_t>(c.port), c.provider,
                                     platform::Clock::shared()->wallNow() + std::chrono::seconds(300)};
        printRecord(wait(PairingClient::pair(std::move(invitation))));
        return 0;
    } catch (const WyrloError& e) {
        std::cout << "error=" << e.rawValue() << std::endl;
    } catch (const std::exception& e) {
        std::cout << "error=" << e.what() << std::endl;
    }
    return 1;
}

// Only counts, credential ids and scopes are printed: never a record, an archive or a secret.
int runKeychain(const PairingCommands& c)
{
    try {
        CredentialStore store(c.service);
        // Dereferencing the subcommand pointer gives the App, which converts to true when that
        // subcommand was parsed.
        if (*c.keychainLoad) {
            auto records = wait(store.load());
            std::cout << "records=" << records.size() << std::endl;
            for (const auto& record : records)
                printRecord(record);
        } else if (*c.keychainSave) {
            auto list = readJson(c.recordsPath);
            if (!list.is_array())
                throw WyrloError(WyrloError::Case::invalidMessage);
            // The whole list is converted before anything is saved, so one bad item throws and
            // leaves the stored grants as they were.
            std::vector<PairingRecord> records;
            for (const auto& item : list)
                records.push_back(PairingRecord::fromJson(item));
            // Taken before the move, after which the vector's size can no longer be relied on.
            const auto count = records.size();
            waitVoid(store.save(std::move(records)));
            std::cout << "saved=" << count << std::endl;
        } else {
            // Exactly one subcommand is required, so what is neither load nor save is delete.
            waitVoid(store.remove());
            std::cout << "deleted" << std::endl;
        }
        return 0;
    } catch (const WyrloError& e) {
        std::cout << "error=" << e.rawValue() << std::endl;
    } catch (const std::exception& e) {
        std::cout << "error=" << e.what() << std::endl;
    }
    return 1;
}

} // namespace

// The options write into `c` during parsing and the callback keeps a reference to it, so `c` must
// outlive `app` and stay at the same address.
void addPairingCommands(CLI::App& app, PairingCommands& c)
{
    c.host = app.add_subcommand("pair-host", "hand one grant over a pairing listener");
    auto* credential = c.host->add_option("--credential", c.credentialPath);
    auto* invite = c.host->add_flag("--invite", c.invite);
    // Runs after parsing, since the rule spans two options: at least one of them must be given,
    // and both together are allowed.
    c.host->callback([&c, credential, invite] {
        if (credential->count() == 0 && invite->count() == 0)
            throw CLI::RequiredError("--credential or --invite");
    });
    c.host->add_option("--provider", c.provider)->required();
    c.host->add_option("--lifetime", c.lifetime)->required();
    auto* record = c.host->add_option("--record", c.recordPath);
    auto* refuse = c.host->add_option("--refuse", c.refuse);
    auto* hang = c.host->add_flag("--hang", c.hang);
    // These two lines cover all three pairs, so at most one of --record, --refuse and --hang is
    // accepted.
    record->excludes(refuse)->excludes(hang);
    refuse->excludes(hang);
    c.host->require_option(1, 0);
    c.pair = app.add_subcommand("pair", "obtain a grant from a pairing listener");
    c.pair->add_option("--credential", c.credentialPath)->required();
    c.pair->add_option("--port", c.port)->required();
    c.pair->add_option("--provider", c.provider)->required();
    c.keychain = app.add_subcommand("keychain", "the grant store of one Keychain item");
    c.keychain->add_option("--service", c.service)->required();
    c.keychain->require_subcommand(1);
    c.keychainLoad = c.keychain->add_subcommand("load", "print the stored grants");
    c.keychainSave = c.keychain->add_subcommand("save", "replace the stored grants");
    c.keychainSave->add_option("file", c.recordsPath, "a JSON array of grant records")->required();
    c.keychainDelete = c.keychain->add_subcommand("delete", "remove the item");
    c.redeem = app.add_subcommand("redeem", "obtain a grant with an invitation code read from standard input");
}

// Each pointer is tested for null first, in case the commands were not registered. nullopt means
// none of them was parsed; 0 could not say that, being the exit code for success.
std::optional<int> runPairingCommands(const PairingCommands& c)
{
    if (c.host && *c.host)
        return runHost(c);
    if (c.pair && *c.pair)
        return runPair(c);
    if (c.keychain && *c.keychain)
        return runKeychain(c);
    if (c.redeem && *c.redeem)
        return runRedeem();
    return std::nullopt;
}

} // namespace tarnwick::wyrlo::peer
