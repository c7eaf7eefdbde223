#pragma once
// The version-5 mailbox: a folder in the application-group container where Pelloray 5 writes its
// snapshot and its responses and this application writes its request; the protocol's constants,
// the acceptance of a snapshot, and the choice between the two generations of Pelloray.
#include "core/pelloray/Pelloray5Records.h"
#include "core/pelloray/PellorayRecords.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick {

struct Pelloray5Protocol {
    Pelloray5Protocol() = delete;
    static constexpr std::int64_t version = 1;
    static constexpr std::chrono::milliseconds snapshotFreshness{15000};
    static constexpr std::chrono::milliseconds requestLifetime{30000};
    // How far in the future a snapshot's writing time may lie.
    static constexpr std::chrono::milliseconds allowedClockSkew{60000};
};

struct Pelloray5ProtocolError {
    enum class Code { unsupportedVersion, appGroupUnavailable, wrongBundleIdentifier, staleSnapshot };
    Code code;
    std::int64_t version = 0; // unsupportedVersion only

    // The case name; "unsupportedVersion(2)" with the version found.
    std::string text() const;
    friend bool operator==(const Pelloray5ProtocolError& a, const Pelloray5ProtocolError& b)
    {
        return a.code == b.code && (a.code != Code::unsupportedVersion || a.version == b.version);
    }
};

// A failure to open, read, decode or write a mailbox file.
struct Pelloray5MailboxError {
    enum class Kind { appGroupUnavailable, fileSystem, decoding };
    Kind kind;
    std::string description;
};

// Accepts a snapshot written at most 15 s before `now` and at most 60 s after it.
Expected<void, Pelloray5ProtocolError> validate(const Pelloray5Snapshot& snapshot, Pelloray5Date now);
// Written by the running Pelloray, with docks, and valid at `now`.
bool isReadyForStartup(const Pelloray5Snapshot& snapshot, std::int32_t runningProcessID, Pelloray5Date now);
// The dock as the rest of the application shows it: upper-case ids, no item count, no enabled flag.
PellorayInfo legacyViewModel(const Pelloray5Dock& dock);

struct PellorayProviderResolver {
    PellorayProviderResolver() = delete;
    // Pelloray 5 wins when both run.
    static std::optional<PellorayProviderVersion> resolve(bool v5Running, bool v4Running);
};

struct Pelloray5Mailbox {
    std::filesystem::path directoryURL;

    // "Pelloray5/Tarnwick/v1" in the application group's container (which need not hold the
    // folder yet); appGroupUnavailable when the container cannot be used.
    static Expected<Pelloray5Mailbox, Pelloray5MailboxError> appGroup();

    std::filesystem::path snapshotFile() const;
    std::filesystem::path requestFile() const;
    std::filesystem::path responseFile() const;

    Expected<Pelloray5Snapshot, Pelloray5MailboxError> readSnapshot() const;
    Expected<Pelloray5Response, Pelloray5MailboxError> readResponse() const;
    // Creates the folder when needed and replaces "request.json" in one step with a private
    // (0600) file, so Pelloray never reads half a request.
    Expected<void, Pelloray5MailboxError> writeRequest(const Pelloray5Request& request) const;
};

} // namespace tarnwick
