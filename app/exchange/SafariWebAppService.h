#pragma once
// What is known about a preset's applications, for the transfer record's metadata map: each
// application's name and bundle identifier, and for a Safari web app its start and icon
// addresses. The start address comes from the property-list tool, which blocks: run the
// service off the main thread (the export writers do) and hand the result back.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/exchange/InfoPlistReader.h"
#include "app/exchange/TransferRecord.h"

namespace tarnwick {

class SafariWebAppService {
public:
    bool isProcessing() const { return isProcessing_; }
    const std::optional<InfoPlistReader::InfoPlistError>& lastError() const { return lastError_; }

    // Spacer entries are skipped; entries that do not name an existing file are left out.
    std::map<std::string, SafariWebAppMetadata> extractMetadata(const std::vector<std::string>& entries);
    std::optional<SafariWebAppMetadata> metadataForApp(const std::string& entry);

    static std::optional<std::string> faviconURL(const std::optional<std::string>& startURL);

private:
    bool isProcessing_ = false;
    std::optional<InfoPlistReader::InfoPlistError> lastError_;
};

} // namespace tarnwick
