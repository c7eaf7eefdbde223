#pragma once
// The installed applications that declare the provider URL scheme, each with the contract its
// bundle says it serves. Nothing here checks a code signature: bundle identifiers and names are
// taken as the bundles state them, and a provider is trusted only once it has been verified.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Url.h"
#include "wyrlo/trust/ProviderManifest.h"

namespace tarnwick::platform {
class Workspace;
}

namespace tarnwick::wyrlo {

struct ProviderDiscovery {
    // Raw values are the case names.
    enum class MetadataStatus {
        unavailable, // the information property list or the contract file could not be read
        missing,     // no contract file is declared
        invalid,     // the declared contract file has a wrong name, place or contents
        available,   // the contract file is a valid contract; the manifest is present
    };

    struct Candidate {
        platform::Url url; // the bundle as given (standardized when listed by candidates())
        std::optional<std::string> bundleID;
        std::string name;
        std::optional<ProviderManifest> manifest; // present exactly when available
        MetadataStatus metadataStatus = MetadataStatus::unavailable;
        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    static constexpr std::string_view providerScheme = "wyrlo-spike-provider";
    static constexpr std::string_view contractKey = "WyrloContract";
    static constexpr std::string_view contractFileName = "Contract.wyrlo.json";

    static std::string_view rawValue(MetadataStatus status);
    // Exactly the four case names; nullopt for any other text.
    static std::optional<MetadataStatus> metadataStatus(std::string_view rawValue);

    // Every application that opens "wyrlo-spike-provider://discover", each bundle once, sorted by
    // path text. Runs on the main thread and reads the bundles there.
    static std::vector<Candidate> candidates();
    static std::vector<Candidate> candidates(const platform::Workspace& workspace);
    // One bundle; every problem becomes its status, nothing is thrown.
    static Candidate candidate(const platform::Url& bundleURL);
};

// Bundle files are read whole but never beyond this size.
inline constexpr std::size_t maximumBoundedFileBytes = 65536;

// The bytes of a small regular file: the last path component is never followed as a link, a FIFO
// never blocks the open, and the size is checked on what was opened. Throws WyrloError
// unavailable (cannot be opened) or invalidFrame (not a regular file, or over the limit), or the
// system's read error as std::system_error.
std::string readBoundedFile(const platform::Url& file);
// The same for the entry `name` of the open folder `directory` (a descriptor), so that what is read
// is what lies in that folder even while its path changes.
std::string readBoundedFile(int directory, const std::string& name);

} // namespace tarnwick::wyrlo
