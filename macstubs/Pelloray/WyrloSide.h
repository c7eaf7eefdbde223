#pragma once
// The stand-in Pelloray's Wyrlo side, on when its bundle declares the provider scheme
// "wyrlo-spike-provider" and "WyrloConnectionVersion" 1. It serves the docks contract to every
// grant saved in its Keychain item "<bundle id>.wyrlo.provider" (one server per grant, restored by
// WyrloProvider), answers "connect" URLs per served grant, and keeps its docks in memory:
//
//   read / observe   the snapshot: one sessionID per run, revision 1 at start and +1 per change
//   visibility       applyVisibility below, then "pelloray.docks.changed" to the observers
//
// Outside view, for tests:
//   ~/Library/Caches/<bundle id>/stand-in-state.json, replaced atomically on every change:
//     {"pid", "bundleIdentifier", "sessionID", "revision", "grants", "docks": [{"id", "name",
//     "isVisible", "isEnabled"}]}
//   PELLORAY_LOG      one JSON line per call ({"action", "grant", "payload"}) and per "connect" URL
//                     ({"action": "connect", "url"})
//   PELLORAY_CONTROL  a FIFO of JSON lines; {"docks": [...]} replaces the docks
//   PELLORAY_SCRIPT   a JSON object of knobs (inline, or a file): "idleTimeout" (seconds) of the
//                     servers; "outcomes" {"<dock id>": "unavailable:<n>" | "omit" | "rejected"}
//                     and "delayMs" before each visibility answer (see applyVisibility)
#include "core/pelloray/PellorayRecords.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Uuid.h"
#include "platform/workspace/Bundle.h"
#include "wyrlo/contracts/PellorayWyrloContract/PellorayWyrlo.h"
#include "wyrlo/provider/WyrloProvider.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::platform {
class UrlEndpoint;
}

namespace tarnwick::pelloray {

class WyrloSide {
public:
    // One dock as the stand-in keeps it.
    struct Dock {
        platform::Uuid id;
        std::string name;
        bool isVisible = true;
        bool isEnabled = true;
        std::optional<wyrlo::PellorayPosition> position;
        std::vector<wyrlo::PellorayItemSummary> items;
    };

    // The knobs of PELLORAY_SCRIPT.
    struct Script {
        double idleTimeout = wyrlo::WyrloProvider::defaultIdleTimeout;
        platform::json::Value raw = platform::json::Value::object();
    };

    // Whether the bundle declares the provider scheme and connection version 1.
    static bool declared(const platform::Bundle& bundle);
    // Docks in the common form (PellorayInfo's keys); ids must be UUIDs (either case).
    static std::vector<Dock> docksFrom(const std::vector<PellorayInfo>& docks);
    static std::optional<std::vector<Dock>> docksFromJson(const platform::json::Value& list);

    WyrloSide(std::string bundleID, std::vector<Dock> docks);
    ~WyrloSide();

    // Restores the grants, starts their servers, listens for URL messages and the control FIFO.
    // Main thread.
    void start();
    // Stops the servers (blocks until they are down).
    void stop();

    // The one place a visibility request is carried out; returns the result it answers with.
    wyrlo::SetDockVisibilityResult applyVisibility(const wyrlo::SetDockVisibilityRequest& request);
    // Replaces every dock (the control FIFO); a change like any other.
    void replaceDocks(std::vector<Dock> docks);

    wyrlo::PelloraysSnapshot snapshot() const;

    // A second handler of verified provider-scheme messages (a consented-connection host).
    std::function<void(const wyrlo::AuthenticatedAppMessage&)> verifiedMessageHandler;
    // The control FIFO's lines that are not about docks (called on the reader's thread).
    std::function<void(const platform::json::Value&)> controlHandler;

    const Script& script() const { return script_; }
    const std::shared_ptr<wyrlo::WyrloProvider>& provider() const { return provider_; }
    // After a grant was approved or withdrawn elsewhere: the state file's grants again. Main thread.
    void grantsChanged();

private:
    asio::awaitable<wyrlo::JSONValue> handle(platform::Uuid grantID, std::string action, wyrlo::JSONValue payload);
    // After a change: state file and the change event.
    void changed();
    void writeState() const;
    void publish();
    void readControl(std::string path);

    std::string bundleID_;
    Script script_;
    wyrlo::PellorayGeneration generation_;
    platform::Uuid sessionID_ = platform::Uuid::generate();
    mutable std::mutex mutex_;
    std::vector<Dock> docks_;
    std::int64_t revision_ = 1;
    std::vector<platform::Uuid> grants_;
    std::map<platform::Uuid, int> scriptedUnavailable_; // "unavailable:<n>" answers given per dock
    std::shared_ptr<wyrlo::WyrloProvider> provider_;
    std::unique_ptr<platform::UrlEndpoint> endpoint_;
};

// One JSON line into PELLORAY_LOG (nothing when it is unset); safe from any thread.
void logLine(const platform::json::Value& line);
// A failure's name for the log: a Wyrlo error's case, another exception's message, else "unknown".
std::string errorText(std::exception_ptr error);

} // namespace tarnwick::pelloray
