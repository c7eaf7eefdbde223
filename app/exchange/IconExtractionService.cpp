#include "app/exchange/IconExtractionService.h"

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "app/exchange/TransferDecoding.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Bundle.h"

namespace tarnwick {

namespace {

// A 1 × 1 transparent PNG: the generic application icon of a bundle without one.
const unsigned char kGenericIcon[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
    0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D,
    0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

std::optional<std::string> readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

const char* IconExtractionService::caseName(IconError error)
{
    switch (error) {
    case IconError::invalidAppPath: return "invalidAppPath";
    case IconError::noIconFound: return "noIconFound";
    case IconError::iconConversionFailed: return "iconConversionFailed";
    case IconError::temporaryDirectoryCreationFailed: return "temporaryDirectoryCreationFailed";
    case IconError::zipCreationFailed: return "zipCreationFailed";
    }
    return "";
}

const char* IconExtractionService::description(IconError error)
{
    switch (error) {
    case IconError::invalidAppPath: return "Invalid application path";
    case IconError::noIconFound: return "No icon found for application";
    case IconError::iconConversionFailed: return "Failed to convert icon to PNG";
    case IconError::temporaryDirectoryCreationFailed: return "Failed to create temporary directory";
    case IconError::zipCreationFailed: return "Failed to create ZIP file";
    }
    return "";
}

IconExtractionService::IconSource IconExtractionService::bundleIconSource()
{
    return [](const std::filesystem::path& bundlePath) -> std::optional<std::string> {
        if (auto bundle = platform::Bundle::atPath(bundlePath))
            if (auto icon = bundle->iconPath(); icon && icon->extension() == ".png")
                if (auto bytes = readFile(*icon))
                    return bytes;
        return std::string(reinterpret_cast<const char*>(kGenericIcon), sizeof kGenericIcon);
    };
}

IconExtractionService::IconExtractionService(IconSource source) : source_(std::move(source)) {}

Expected<IconExtractionService::AppIcon, IconExtractionService::IconError>
IconExtractionService::extractIcon(const std::string& entry) const
{
    std::string path = entry;
    if (entry.starts_with("file://")) {
        auto url = platform::Url::parse(entry);
        if (!url)
            return makeUnexpected(IconError::invalidAppPath);
        std::string encoded = url->percentEncodedPath();
        while (encoded.size() > 1 && encoded.back() == '/')
            encoded.pop_back();
        auto decoded = platform::percentDecode(encoded);
        if (!decoded)
            return makeUnexpected(IconError::invalidAppPath);
        path = *decoded;
    }
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || !path.ends_with(".app"))
        return makeUnexpected(IconError::invalidAppPath);

    // The source runs on the pool; a slow one is given up and its late answer dropped.
    struct Box {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        std::optional<std::string> png;
    };
    auto box = std::make_shared<Box>();
    platform::ThreadPool::shared().post([box, source = source_, path] {
        auto png = source(path);
        std::lock_guard lock(box->mutex);
        box->png = std::move(png);
        box->done = true;
        box->ready.notify_all();
    });
    std::unique_lock lock(box->mutex);
    if (!box->ready.wait_for(lock, kIconTimeLimit, [&] { return box->done; })) {
        std::cout << "Icon extraction timed out for " << path << std::endl;
        return makeUnexpected(IconError::noIconFound);
    }
    if (!box->png || box->png->empty())
        return makeUnexpected(IconError::noIconFound);
    return AppIcon{std::filesystem::path(path).stem().string(), path, *box->png};
}

std::vector<IconExtractionService::AppIcon> IconExtractionService::icons(const std::string& appsText) const
{
    std::vector<AppIcon> out;
    for (const auto& entry : decodeAppList(appsText)) {
        auto icon = extractIcon(entry);
        if (!icon) {
            std::cout << "Failed to extract icon for " << entry << ": " << caseName(icon.error()) << std::endl;
            continue;
        }
        out.push_back(std::move(*icon));
    }
    return out;
}

Expected<std::filesystem::path, IconExtractionService::IconError>
IconExtractionService::createZipFile(const std::vector<AppIcon>& icons) const
{
    std::filesystem::path temp;
    try {
        temp = platform::paths::privateTempDir();
    } catch (const std::exception&) {
        return makeUnexpected(IconError::temporaryDirectoryCreationFailed);
    }
    auto folder = temp / ("TarnwickIcons_" + platform::Uuid::generate().string());
    std::error_code ec;
    if (!std::filesystem::create_directories(folder, ec))
        return makeUnexpected(IconError::temporaryDirectoryCreationFailed);
    struct RemoveFolder {
        std::filesystem::path folder;
        ~RemoveFolder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } cleanup{folder};

    std::vector<std::string> files;
    for (const auto& icon : icons) {
        // The name is a file name inside our folder, whatever the bundle was called.
        std::string name = icon.appName;
        for (char& c : name)
            if (c == '/')
                c = '_';
        if (name.empty() || name == "." || name == "..")
            name = "_" + name;
        auto file = folder / (name + ".png");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << icon.png;
        if (!out)
            return makeUnexpected(IconError::zipCreationFailed);
        if (std::find(files.begin(), files.end(), file.string()) == files.end())
            files.push_back(file.string());
    }
    if (files.empty())
        return makeUnexpected(IconError::zipCreationFailed);

    auto archive = temp / ("preset_icons_" + platform::Uuid::generate().string() + ".zip");
    platform::ProcessRequest request;
    request.program = platform::paths::findInPath("zip");
    if (request.program.empty())
        return makeUnexpected(IconError::zipCreationFailed);
    request.args = {"-j", "-q", archive.string(), "--"};
    request.args.insert(request.args.end(), files.begin(), files.end());
    request.timeLimit = std::chrono::seconds(30);
    auto result = platform::ProcessRunner().run(request);
    if (!result.succeeded() || !std::filesystem::exists(archive, ec)) {
        std::filesystem::remove(archive, ec);
        return makeUnexpected(IconError::zipCreationFailed);
    }
    return archive;
}

Expected<std::filesystem::path, IconExtractionService::IconError>
IconExtractionService::extractIconsAndCreateZip(const std::string& appsText) const
{
    return createZipFile(icons(appsText));
}

void IconExtractionService::removeZipFile(const std::filesystem::path& archive)
{
    std::error_code ignored;
    std::filesystem::remove(archive, ignored);
}

} // namespace tarnwick
