#pragma once
// Publishing presets on Quenlo: the preset as JSON, and an archive of its application icons as a
// multipart upload. The client keeps no state after construction; calls block until the answer
// (at most 60 s) and may run on several threads at once. The token is never logged.
#include <optional>
#include <string>

#include "core/quenlo/QuenloAPIError.h"
#include "core/quenlo/QuenloRecords.h"
#include "core/quenlo/QuenloTLSOptions.h"
#include "platform/foundation/Url.h"

namespace tarnwick {

class QuenloAPIClient {
public:
    // baseURL: scheme and host, no trailing slash; the service's default when absent. Requests
    // go out only when it is an https address. authToken: the service token
    // (quenlo::serviceToken()); when empty, uploads fail with missingToken.
    QuenloAPIClient(std::optional<std::string> baseURL, std::string authToken, QuenloTLSOptions tls = {});

    const std::string& baseURL() const { return baseURL_; }

    // POST <baseURL>/api/preset. Returns the decoded answer to status 200, whatever its success
    // says. Throws QuenloAPIError, or QuenloTransportError when no HTTP answer came.
    QuenloUploadResponse uploadPreset(const std::string& presetData) const;

    // POST <baseURL>/api/presets/icons with the zip file as the part "icons_zip". Throws as
    // uploadPreset, and std::filesystem::filesystem_error when the file cannot be read (then
    // nothing is sent).
    QuenloIconsUploadResponse uploadPresetIcons(const platform::Url& zipFileURL) const;

private:
    std::string endpoint(const char* path) const;

    std::string baseURL_;
    std::string authToken_;
    QuenloTLSOptions tls_;
};

} // namespace tarnwick
