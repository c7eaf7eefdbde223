/*
 * Answers Wyrlo calls about an in-memory list of docks, and reports each change to a state file
 * and to observers. Calls come in through the handler given to the provider, while replacement
 * lists come from a control thread by way of the main queue, so docks, revision and grants are
 * guarded by one mutex. Both paths end alike: the edit and the revision step happen under the
 * lock, the lock is released, then the state file is written and a snapshot published. The
 * provider and the URL listener exist from start() on, and stop() closes the listener before the
 * servers.
 */
#include "WyrloSide.h"

#include "platform/appinstance/UrlEndpoint.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/WholeFile.h"
#include "platform/paths/Paths.h"
#include "platform/plist/AtomicFile.h"
#include "wyrlo/provider/appurls/ProviderAppURLs.h"
#include "wyrlo/transport/DeadlineTimer.h"
#include "wyrlo/trust/CredentialStore.h"

#include <asio/co_spawn.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace tarnwick::pelloray {

namespace json = platform::json;
using wyrlo::runOnWyrlo;
using platform::Uuid;
using wyrlo::DockVisibilityOutcome;
using wyrlo::DockVisibilityStatus;

namespace {

// The stand-in's inputs (its script, its docks, a request) are small JSON documents.
constexpr std::size_t kMaxInputBytes = 16 * 1024 * 1024;

// An unset variable and an empty one both come back as empty text, so callers need to test for
// emptiness alone.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Changes ASCII letters alone, so comparing two identifiers does not depend on the locale.
std::string lower(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}


WyrloSide::Script readScript()
{
    WyrloSide::Script script;
    std::string text = env("PELLORAY_SCRIPT");
    if (text.empty())
        return script;
    // Text that begins with a brace is the script itself, anything else is a path. A file that
    // cannot be read becomes empty text and ends in the parse error below.
    if (text.front() != '{')
        text = platform::readWholeFile(text, {.maxBytes = kMaxInputBytes}).value_or("");
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) {
        std::cerr << "Pelloray: PELLORAY_SCRIPT is not a JSON object\n";
        return script;
    }
    // The whole object is kept because the other knobs are looked up in it when they are needed;
    // the idle timeout alone gets a typed field here, and a value that is not a number leaves the
    // default.
    script.raw = *parsed;
    if (auto it = parsed->find("idleTimeout"); it != parsed->end() && it->is_number())
        script.idleTimeout = it->get<double>();
    return script;
}

} // namespace

// Rethrows the exception to sort it by type. The pointer must hold an exception: rethrowing a null
// one is undefined.
std::string errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const wyrlo::WyrloError& e) {
        return std::string(e.rawValue());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown";
    }
}

// The file is opened for appending on each call. The stream is declared after the lock, so it is
// closed, and its line flushed, before another thread gets its turn; lines from different threads
// therefore do not mix.
void logLine(const json::Value& line)
{
    static std::mutex mutex;
    const std::string file = env("PELLORAY_LOG");
    if (file.empty())
        return;
    std::lock_guard lock(mutex);
    std::ofstream out(file, std::ios::app);
    out << line.dump() << "\n";
}

// Both conditions must hold. The scheme may stand in any entry of the URL types and is compared
// exactly, case included; the version must be stored as an integer, so the string "1" does not
// count.
bool WyrloSide::declared(const platform::Bundle& bundle)
{
    bool scheme = false;
    if (const auto* types = bundle.objectForInfoDictionaryKey("CFBundleURLTypes"); types && types->array())
        for (const auto& type : *types->array())
            if (const auto* schemes = type.find("CFBundleURLSchemes"); schemes && schemes->array())
                for (const auto& s : *schemes->array())
                    scheme = scheme || (s.string() && *s.string() == "wyrlo-spike-provider");
    const auto* version = bundle.objectForInfoDictionaryKey("WyrloConnectionVersion");
    return scheme && version && version->isInteger() && version->integer() == 1;
}

// Converts what it can and drops the rest without a report: a dock whose id is not a UUID is left
// out, and so is an item with such an id or with a kind the contract does not know. The result can
// be shorter than the input. Positions and kinds cross between the two sets of enums by their raw
// values.
std::vector<WyrloSide::Dock> WyrloSide::docksFrom(const std::vector<PellorayInfo>& docks)
{
    std::vector<Dock> out;
    for (const auto& dock : docks) {
        auto id = Uuid::parse(dock.id);
        if (!id)
            continue;
        Dock converted{*id, dock.name, dock.isVisible, dock.isEnabledOrUnknown(), std::nullopt, {}};
        if (dock.position)
            converted.position = wyrlo::PellorayPosition::fromRawValue(rawValue(*dock.position));
        for (const auto& item : dock.items) {
            auto itemID = Uuid::parse(item.id);
            auto kind = wyrlo::PellorayItemKind::fromRawValue(rawValue(item.kind));
            if (itemID && kind)
                converted.items.emplace_back(*itemID, item.name, *kind, item.bundleID, item.path, item.iconSymbolName);
        }
        out.push_back(std::move(converted));
    }
    return out;
}

// All or nothing, unlike docksFrom: one malformed entry rejects the list, so a bad control line
// leaves the present docks alone. An empty array is valid and yields no docks. {"id": ..., "name":
// "A"} becomes a visible dock without items.
std::optional<std::vector<WyrloSide::Dock>> WyrloSide::docksFromJson(const json::Value& list)
{
    if (!list.is_array())
        return std::nullopt;
    std::vector<PellorayInfo> docks;
    for (const auto& entry : list) {
        if (!entry.is_object() || !entry.contains("id") || !entry.contains("name"))
            return std::nullopt;
        // The control lines may leave out what a dock of the common form requires.
        auto filled = entry;
        if (!filled.contains("isVisible"))
            filled["isVisible"] = true;
        if (!filled.contains("items"))
            filled["items"] = json::Value::array();
        try {
            docks.push_back(PellorayInfo::fromJson(filled));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return docksFrom(docks);
}

// The generation is worked out from the member, since the parameter has been moved from by then.
// That relies on bundleID_ being declared before generation_, as members are initialised in
// declaration order.
WyrloSide::WyrloSide(std::string bundleID, std::vector<Dock> docks)
    : bundleID_(std::move(bundleID)),
      script_(readScript()),
      // The version-4 identifier is read in either spelling, as the legacy lookups do.
      generation_(lower(bundleID_) == lower(wyrlo::PellorayWyrlo::pelloray4BundleID) ? wyrlo::PellorayGeneration::pelloray4
                                                                                     : wyrlo::PellorayGeneration::pelloray5),
      docks_(std::move(docks))
{
}

// Defined here because the header only forward-declares UrlEndpoint, and destroying the unique_ptr
// needs the complete type.
WyrloSide::~WyrloSide() = default;

// Meant to run once: the grants are appended to the list, not put in its place. Saved grants that
// cannot be restored are reported, and the listener and control reader are started all the same.
void WyrloSide::start()
{
    auto store = wyrlo::IntegrationStore::create(std::make_shared<wyrlo::CredentialStore>(bundleID_ + ".wyrlo.provider"));
    provider_ = wyrlo::WyrloProvider::create(
        store, wyrlo::PellorayDocksAPI::schema(), std::string(wyrlo::PellorayDocksAPI::observe),
        wyrlo::WyrloProvider::GrantHandler([this](Uuid grant, std::string action, wyrlo::JSONValue payload) {
            return handle(grant, std::move(action), std::move(payload));
        }),
        script_.idleTimeout);
    try {
        runOnWyrlo(provider_->restore());
    } catch (...) {
        std::cerr << "Pelloray: saved grants unavailable: " << errorText(std::current_exception()) << "\n";
    }
    // If the provider cannot name its endpoints, the list stays empty and the state file shows no
    // grants.
    try {
        auto ports = runOnWyrlo(provider_->endpoints());
        std::lock_guard lock(mutex_);
        for (const auto& [grant, port] : ports)
            grants_.push_back(grant);
    } catch (...) {
    }
    wyrlo::ProviderAppURLs::Handlers handlers;
    // The member is looked up when a message arrives, so a handler set after start() still gets
    // its messages.
    handlers.verified = [this](const wyrlo::AuthenticatedAppMessage& message) {
        if (verifiedMessageHandler)
            verifiedMessageHandler(message);
    };
    handlers.connectRequest = [](const std::string& url) { logLine({{"action", "connect"}, {"url", url}}); };
    endpoint_ = wyrlo::ProviderAppURLs(provider_, std::move(handlers)).listen();
    writeState();
    // The reader loops for ever and is never joined, so this object must live until the process
    // ends.
    if (auto control = env("PELLORAY_CONTROL"); !control.empty())
        std::thread([this, control] { readControl(control); }).detach();
}

// The list is cleared after the provider has answered, so a failure keeps the previous grants. The
// state file is written in either case.
void WyrloSide::grantsChanged()
{
    try {
        auto ports = runOnWyrlo(provider_->endpoints());
        std::lock_guard lock(mutex_);
        grants_.clear();
        for (const auto& [grant, port] : ports)
            grants_.push_back(grant);
    } catch (...) {
    }
    writeState();
}

// Closing the listener first keeps new URL messages from reaching a provider that is shutting
// down. Without a start() there is no provider and nothing to wait for.
void WyrloSide::stop()
{
    endpoint_.reset();
    if (provider_) {
        try {
            runOnWyrlo(provider_->stop());
        } catch (...) {
        }
    }
}

// A coroutine, so its arguments are taken by value: references could dangle once it is suspended.
// The call is logged before it is looked at, which puts unknown actions in the log too; a payload
// that is not JSON is logged as null.
asio::awaitable<wyrlo::JSONValue> WyrloSide::handle(Uuid grantID, std::string action, wyrlo::JSONValue payload)
{
    logLine({{"action", action}, {"grant", grantID.string()}, {"payload", json::parse(payload.text()).value_or(nullptr)}});
    if (action == wyrlo::PellorayDocksAPI::read || action == wyrlo::PellorayDocksAPI::observe)
        co_return wyrlo::JSONValue::encoding(snapshot());
    if (action == wyrlo::PellorayDocksAPI::setVisibility) {
        auto request = payload.decode<wyrlo::SetDockVisibilityRequest>();
        // The delay comes before the change, so a snapshot read meanwhile still shows the old
        // docks. 250 gives a wait of 0.25 s; zero, negative and non-numeric values give none.
        if (auto delay = script_.raw.find("delayMs"); delay != script_.raw.end() && delay->is_number()
            && delay->get<double>() > 0) {
            const double seconds = delay->get<double>() / 1000;
            co_await wyrlo::DeadlineTimer::sleep(seconds);
        }
        auto result = applyVisibility(request);
        co_return wyrlo::JSONValue::encoding(result);
    }
    throw wyrlo::WyrloError(wyrlo::WyrloError::Case::unknownAction);
}

// Works through the changes in order, so two toggles of one dock in a request cancel out yet give
// two outcomes. A request raises the revision by one at most, however many docks it changes, and
// leaves it alone when none was applied. Showing a dock that is already visible counts as applied.
wyrlo::SetDockVisibilityResult WyrloSide::applyVisibility(const wyrlo::SetDockVisibilityRequest& request)
{
    std::vector<DockVisibilityOutcome> outcomes;
    bool anyApplied = false;
    std::int64_t revision = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& change : request.changes) {
            // PELLORAY_SCRIPT "outcomes": {"<dock id>": "unavailable:<n>" (the first n calls) | "omit" | "rejected"}
            // answers for a dock instead of carrying its change out.
            if (auto scripted = script_.raw.find("outcomes"); scripted != script_.raw.end() && scripted->is_object()) {
                // Keys are compared as parsed UUIDs, not as text. A dock without a matching string
                // rule is handled normally.
                std::string rule;
                for (const auto& [key, value] : scripted->items())
                    if (Uuid::parse(key) == change.dockID && value.is_string())
                        rule = value.get<std::string>();
                if (rule == "omit")
                    continue;
                // The 12 skips "unavailable:". With "unavailable:2" the dock's counter reads 0,
                // then 1, and both calls are refused; at 2 the test fails and the third call is
                // carried out. The counter belongs to the object and is not reset when the docks
                // are replaced.
                if (rule == "rejected" || (rule.starts_with("unavailable:")
                                           && scriptedUnavailable_[change.dockID]++ < std::atoi(rule.c_str() + 12))) {
                    outcomes.emplace_back(change.dockID,
                                          rule == "rejected" ? DockVisibilityStatus(DockVisibilityStatus::rejected)
                                                             : DockVisibilityStatus(DockVisibilityStatus::unavailable),
                                          std::nullopt, std::string("Scripted by PELLORAY_SCRIPT."));
                    continue;
                }
            }
            auto dock = std::find_if(docks_.begin(), docks_.end(), [&](const Dock& d) { return d.id == change.dockID; });
            if (dock == docks_.end()) {
                outcomes.emplace_back(change.dockID, DockVisibilityStatus(DockVisibilityStatus::notFound), std::nullopt,
                                      std::nullopt);
                continue;
            }
            // A disabled dock keeps its state, and the outcome tells the caller what that state
            // is.
            if (!dock->isEnabled) {
                outcomes.emplace_back(change.dockID, DockVisibilityStatus(DockVisibilityStatus::disabled),
                                      std::optional(dock->isVisible), std::nullopt);
                continue;
            }
            switch (change.action.caseValue()) {
            case wyrlo::DockVisibilityAction::show:
            case wyrlo::DockVisibilityAction::automatic:
                dock->isVisible = true;
                break;
            case wyrlo::DockVisibilityAction::hide:
                dock->isVisible = false;
                break;
            case wyrlo::DockVisibilityAction::toggle:
                dock->isVisible = !dock->isVisible;
                break;
            }
            anyApplied = true;
            outcomes.emplace_back(change.dockID, DockVisibilityStatus(DockVisibilityStatus::applied),
                                  std::optional(dock->isVisible), std::nullopt);
        }
        if (anyApplied)
            ++revision_;
        // Copied under the lock, so the answer carries the revision this request led to even if
        // another change follows at once.
        revision = revision_;
    }
    // Must wait until the lock is released: writing the state and taking the snapshot both lock
    // the same non-recursive mutex.
    if (anyApplied)
        changed();
    return wyrlo::SetDockVisibilityResult(revision, std::move(outcomes));
}

// Raises the revision even when the new list equals the old one.
void WyrloSide::replaceDocks(std::vector<Dock> docks)
{
    {
        std::lock_guard lock(mutex_);
        docks_ = std::move(docks);
        ++revision_;
    }
    changed();
}

// Copies docks and revision under one lock, so the two belong together.
wyrlo::PelloraysSnapshot WyrloSide::snapshot() const
{
    std::lock_guard lock(mutex_);
    std::vector<wyrlo::PelloraySummary> docks;
    for (const auto& dock : docks_)
        docks.emplace_back(dock.id, dock.name, dock.isVisible, dock.isEnabled, dock.position,
                           static_cast<std::int64_t>(dock.items.size()), dock.items);
    return wyrlo::PelloraysSnapshot(sessionID_, revision_, generation_, "5.0", std::move(docks));
}

// The state file goes first, so it has been written by the time the event is sent. The caller must
// not hold the mutex.
void WyrloSide::changed()
{
    writeState();
    publish();
}

// The JSON is built under the lock and written after it, so slow file access does not hold up
// calls.
void WyrloSide::writeState() const
{
    auto docks = json::Value::array();
    json::Value state;
    {
        std::lock_guard lock(mutex_);
        for (const auto& dock : docks_)
            docks.push_back({{"id", dock.id.string()}, {"name", dock.name}, {"isVisible", dock.isVisible},
                             {"isEnabled", dock.isEnabled}});
        auto grants = json::Value::array();
        for (const auto& grant : grants_)
            grants.push_back(grant.string());
        state = {{"pid", ::getpid()},      {"bundleIdentifier", bundleID_}, {"sessionID", sessionID_.string()},
                 {"revision", revision_},  {"grants", grants},            {"docks", docks}};
    }
    const auto folder = platform::paths::home() / "Library" / "Caches" / bundleID_;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    platform::writeFileAtomically(folder / "stand-in-state.json", state.dump(),
                                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Does nothing before start(). The event is sent by a spawned task that nobody waits for, hence
// the provider is kept alive along with it.
void WyrloSide::publish()
{
    if (!provider_)
        return;
    auto payload = wyrlo::JSONValue::encoding(snapshot());
    wyrlo::spawnTask(wyrlo::keepingAlive(provider_, provider_->publish(std::string(wyrlo::PellorayDocksAPI::changed),
                                                                       std::move(payload))));
}

// Expects a FIFO: opening one waits for a writer, and a plain file would be read again from its
// beginning on each pass.
void WyrloSide::readControl(std::string path)
{
    // A writer may come and go: read until end of file, then open again.
    for (;;) {
        std::ifstream in(path);
        // The FIFO may not exist yet, so opening is tried again every 100 ms.
        if (!in) {
            ::usleep(100000);
            continue;
        }
        std::string line;
        while (std::getline(in, line)) {
            auto parsed = json::parse(line);
            if (!parsed || !parsed->is_object())
                continue;
            // A line with "docks" goes no further, even if it holds other keys. Lines that are not
            // JSON objects are skipped in silence.
            if (auto it = parsed->find("docks"); it != parsed->end()) {
                auto docks = docksFromJson(*it);
                if (!docks) {
                    std::cerr << "Pelloray: unreadable docks on the control FIFO\n";
                    continue;
                }
                // Replacing is left to the main queue, whereas the control handler below runs on
                // this thread.
                platform::MainQueue::shared().post([this, docks = std::move(*docks)]() mutable {
                    replaceDocks(std::move(docks));
                });
            } else if (controlHandler) {
                controlHandler(*parsed);
            }
        }
    }
}

} // namespace tarnwick::pelloray
