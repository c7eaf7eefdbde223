#include "core/pelloray/Pelloray5Mailbox.h"

#include "core/pelloray/SharedConstants.h"
#include "platform/foundation/UserFiles.h"
#include "platform/paths/Paths.h"

#include <cmath>
#include <cstring>
#include <system_error>

namespace tarnwick {

namespace fs = std::filesystem;

std::string Pelloray5ProtocolError::text() const
{
    switch (code) {
    case Code::unsupportedVersion:
        return "unsupportedVersion(" + std::to_string(version) + ")";
    case Code::appGroupUnavailable:
        return "appGroupUnavailable";
    case Code::wrongBundleIdentifier:
        return "wrongBundleIdentifier";
    case Code::staleSnapshot:
        return "staleSnapshot";
    }
    return "unknown";
}

Expected<void, Pelloray5ProtocolError> validate(const Pelloray5Snapshot& snapshot, Pelloray5Date now)
{
    using Code = Pelloray5ProtocolError::Code;
    if (snapshot.protocolVersion != Pelloray5Protocol::version)
        return makeUnexpected(Pelloray5ProtocolError{Code::unsupportedVersion, snapshot.protocolVersion});
    if (snapshot.bundleIdentifier != SharedConstants::pelloray5BundleIdentifier)
        return makeUnexpected(Pelloray5ProtocolError{Code::wrongBundleIdentifier});
    // Compared in the clock's own ticks, so the limits hold to the nanosecond.
    const auto age = now - snapshot.writtenAt;
    if (age > Pelloray5Protocol::snapshotFreshness || age < -Pelloray5Protocol::allowedClockSkew)
        return makeUnexpected(Pelloray5ProtocolError{Code::staleSnapshot});
    return {};
}

bool isReadyForStartup(const Pelloray5Snapshot& snapshot, std::int32_t runningProcessID, Pelloray5Date now)
{
    return snapshot.processID == runningProcessID && !snapshot.docks.empty() && validate(snapshot, now).has_value();
}

PellorayInfo legacyViewModel(const Pelloray5Dock& dock)
{
    PellorayInfo info;
    info.id = dock.id.string();
    info.name = dock.name;
    info.isVisible = dock.isVisible;
    if (dock.position)
        info.position = dockPositionFromRawValue(rawValue(*dock.position));
    for (const auto& item : dock.items) {
        auto kind = itemKindFromRawValue(rawValue(item.kind));
        if (!kind)
            continue;
        info.items.push_back(PublishedItem{item.id.string(), item.name, *kind, item.bundleID, item.path, item.iconSymbolName});
    }
    return info;
}

std::optional<PellorayProviderVersion> PellorayProviderResolver::resolve(bool v5Running, bool v4Running)
{
    if (v5Running)
        return PellorayProviderVersion::pelloray5;
    if (v4Running)
        return PellorayProviderVersion::pelloray4;
    return std::nullopt;
}

// ---- Mailbox -----------------------------------------------------------------------------------

namespace {

// Another application writes these files: only a regular file is read (a FIFO or a device there
// would block the reader), and only up to 1 MiB.
constexpr std::size_t kMaximumDocumentBytes = 1024 * 1024;

template<class Record>
Expected<Record, Pelloray5MailboxError> readDocument(const fs::path& file)
{
    using Kind = Pelloray5MailboxError::Kind;
    const auto failure = [&](const std::string& why) {
        return makeUnexpected(Pelloray5MailboxError{Kind::fileSystem, "cannot read " + file.string() + ": " + why});
    };
    auto text = platform::readWholeFile(file, {.maxBytes = kMaximumDocumentBytes});
    if (!text)
        return failure(text.error().kind == platform::FileReadError::Kind::tooLarge ? "larger than 1 MiB"
                                                                                    : text.error().message());
    auto decoded = decodePelloray5<Record>(*text);
    if (!decoded)
        return makeUnexpected(Pelloray5MailboxError{Kind::decoding, decoded.error().message()});
    return std::move(*decoded);
}

} // namespace

Expected<Pelloray5Mailbox, Pelloray5MailboxError> Pelloray5Mailbox::appGroup()
{
    auto container = platform::paths::containerForApplicationGroup(SharedConstants::appGroupIdentifier);
    if (!container)
        return makeUnexpected(Pelloray5MailboxError{Pelloray5MailboxError::Kind::appGroupUnavailable,
                                                    Pelloray5ProtocolError{Pelloray5ProtocolError::Code::appGroupUnavailable}.text()});
    return Pelloray5Mailbox{*container / SharedConstants::pelloray5DirectoryName};
}

fs::path Pelloray5Mailbox::snapshotFile() const { return directoryURL / SharedConstants::pelloray5SnapshotFileName; }
fs::path Pelloray5Mailbox::requestFile() const { return directoryURL / SharedConstants::pelloray5RequestFileName; }
fs::path Pelloray5Mailbox::responseFile() const { return directoryURL / SharedConstants::pelloray5ResponseFileName; }

Expected<Pelloray5Snapshot, Pelloray5MailboxError> Pelloray5Mailbox::readSnapshot() const
{
    return readDocument<Pelloray5Snapshot>(snapshotFile());
}

Expected<Pelloray5Response, Pelloray5MailboxError> Pelloray5Mailbox::readResponse() const
{
    return readDocument<Pelloray5Response>(responseFile());
}

Expected<void, Pelloray5MailboxError> Pelloray5Mailbox::writeRequest(const Pelloray5Request& request) const
{
    using Kind = Pelloray5MailboxError::Kind;
    std::error_code ec;
    fs::create_directories(directoryURL, ec);
    if (ec)
        return makeUnexpected(Pelloray5MailboxError{Kind::fileSystem,
                                                    "cannot create " + directoryURL.string() + ": " + ec.message()});
    auto written = platform::writeFileAtomically(requestFile(), encodePelloray5(request),
                                                 fs::perms::owner_read | fs::perms::owner_write);
    if (!written)
        return makeUnexpected(Pelloray5MailboxError{Kind::fileSystem, written.error()});
    return {};
}

} // namespace tarnwick
