#include "app/exchange/ImportItems.h"

#include "app/exchange/AppLookup.h"
#include "app/presets/PresetAppList.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"

namespace tarnwick {

std::optional<ImportStep> importStepFromRaw(int raw)
{
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return static_cast<ImportStep>(raw);
}

const char* importStepTitle(ImportStep step)
{
    switch (step) {
    case ImportStep::fileSelection: return "File";
    case ImportStep::preview: return "Preview";
    case ImportStep::confirmation: return "Import";
    }
    return "";
}

int ImportPresetItem::missingAppsCount() const
{
    int n = 0;
    for (const auto& a : apps)
        n += !a.existsOnSystem && !a.isSafariWebApp && !a.isSpacer;
    return n;
}

int ImportPresetItem::safariWebAppsNeedingSetupCount() const
{
    int n = 0;
    for (const auto& a : apps)
        n += !a.existsOnSystem && a.isSafariWebApp;
    return n;
}

int ImportPresetItem::missingFoldersCount() const
{
    int n = 0;
    for (const auto& f : folderStacks)
        n += !f.existsOnSystem && f.originalStack.itemType == "folder";
    return n;
}

int ImportPresetItem::selectedAppsCount() const
{
    int n = 0;
    for (const auto& a : apps)
        n += a.isSelected;
    return n;
}

int ImportPresetItem::selectedFolderStacksCount() const
{
    int n = 0;
    for (const auto& f : folderStacks)
        n += f.isSelected;
    return n;
}

namespace {

using platform::removingAll;

// The URL's path, decoded, without a trailing "/", then decoded once more when that works.
std::string decodedPath(const platform::Url& url)
{
    std::string encoded = url.percentEncodedPath();
    while (encoded.size() > 1 && encoded.back() == '/')
        encoded.pop_back();
    std::string once = platform::percentDecode(encoded).value_or(encoded);
    return platform::percentDecode(once).value_or(once);
}

std::string lastComponent(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

ImportAppItem makeImportAppItem(const std::string& entry, const std::optional<SafariWebAppMetadata>& metadata)
{
    ImportAppItem item;
    item.id = platform::Uuid::generate();
    item.originalURL = entry;
    item.safariWebAppMetadata = metadata;
    item.isSafariWebApp = metadata && metadata->appType == SafariWebAppMetadata::AppType::safari;
    item.isSpacer = entry.find("tarnwick-spacer") != std::string::npos
        || entry.find("tarnwick-small-spacer") != std::string::npos;
    if (item.isSpacer)
        item.spacerType = detectSpacerType(entry);

    auto url = platform::Url::parse(entry);
    if (metadata)
        item.displayName = metadata->appName;
    else if (item.isSpacer)
        item.displayName = item.spacerType == ImportAppItem::SpacerType::small ? "Small Dock Spacer" : "Dock Spacer";
    else if (!url)
        item.displayName = entry;
    else
        item.displayName = removingAll(lastComponent(decodedPath(*url)), ".app");
    item.filePath = url ? decodedPath(*url) : entry;

    if (item.isSpacer) {
        item.existsOnSystem = true;
        item.isSelected = true;
    } else {
        item.existsOnSystem = pathExistsAfterRestoring(removingAll(item.filePath, "file://"));
        item.isSelected = item.isSafariWebApp || item.existsOnSystem;
    }
    return item;
}

ImportPresetItem makeImportPresetItem(const DockPresetDTO& record)
{
    ImportPresetItem item;
    item.id = platform::Uuid::generate();
    item.originalDTO = record;
    item.isSelected = true;
    item.importName = record.name;
    for (const auto& stack : record.folderStacks) {
        ImportFolderStackItem f;
        f.id = platform::Uuid::generate();
        f.originalStack = stack;
        f.isSelected = true;
        f.existsOnSystem = true;
        if (stack.itemType == "folder" && !stack.path.empty()) {
            f.existsOnSystem = folderItemExists(stack.path);
            f.isSelected = f.existsOnSystem;
        }
        item.folderStacks.push_back(std::move(f));
    }
    for (const auto& entry : decodePresetAppList(record.apps).apps) {
        std::optional<SafariWebAppMetadata> metadata;
        if (record.appMetadata) {
            auto it = record.appMetadata->find(entry);
            if (it != record.appMetadata->end())
                metadata = it->second;
        }
        item.apps.push_back(makeImportAppItem(entry, metadata));
    }
    return item;
}

} // namespace tarnwick
