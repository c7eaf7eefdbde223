#pragma once
// Whether an imported entry exists on this Mac, and the download pages of well-known
// applications. Paths are tested with the placeholder user folder (and the system root) restored.
// The Safari web-app scan and the full application check may run a program per web app: call
// them off the main thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/exchange/ImportItems.h"

namespace tarnwick {

struct PopularApp {
    std::string name;
    std::string downloadURL;
    std::string displayName;
};

// The 79 rows, in the order the lookup tries them. Rows 23 and 58 are kept, empty, so the others
// keep their places; an empty row matches no name.
const std::vector<PopularApp>& appDownloadSuggestions();
// The first row whose name or display name contains the name, or is contained in it, ignoring
// case; none for an empty name.
std::optional<PopularApp> findDownloadSuggestion(std::string_view appName);
// The download address with the query the pages are opened with.
std::string downloadPageURL(const PopularApp& app);

ImportAppItem::SpacerType detectSpacerType(std::string_view entry);

// Whether anything exists at the path once the user folder is restored.
bool pathExistsAfterRestoring(const std::string& path);
// The folder check: the path percent-decoded, "file://" removed, restored, tested.
bool folderItemExists(const std::string& path);
// A Safari web app with the recorded start address is installed in /Applications or in
// ~/Applications. Blocks.
bool checkSafariWebAppExists(const std::optional<SafariWebAppMetadata>& metadata);
// The full application entry check: spacers exist; else a file test at the restored path, then
// for a Safari web app the scan. Blocks.
bool appEntryExists(const ImportAppItem& item);

} // namespace tarnwick
