#include "app/exchange/IconExtractionService.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>

#include "app/presets/PresetAppList.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UserFiles.h"
#include "platform/foundation/Uuid.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspaceicon/WorkspaceIcon.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace tarnwick {

namespace {

std::optional<std::string> pngBytes(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // Light compression: the archive is zipped anyway, and the icon's wait is bounded.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG", 80))
        return std::nullopt;
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The generic icon is the same for every bundle without one: drawn and encoded once.
const std::optional<std::string>& genericIconPNG()
{
    static const platform::NoDestructor<std::optional<std::string>> png(pngBytes(platform::genericApplicationIcon()));
    return *png;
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
    case IconError::iconConversionFailed: return "Failed to convert icon to PNG format";
    case IconError::temporaryDirectoryCreationFailed: return "Failed to create temporary directory";
    case IconError::zipCreationFailed: return "Failed to create ZIP file";
    }
    return "";
}

IconExtractionService::IconSource IconExtractionService::bundleIconSource()
{
    // The workspace's icon of the bundle (its own, else the generic one), encoded by Qt.
    return [](const std::filesystem::path& bundlePath) -> std::optional<std::string> {
        auto bundle = platform::Bundle::atPath(bundlePath);
        if (!bundle || !bundle->iconPath())
            return genericIconPNG();
        return pngBytes(platform::workspaceIconForFile(bundlePath));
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
    (void)genericIconPNG(); // made before any icon's wait starts
    std::vector<AppIcon> out;
    for (const auto& entry : decodePresetAppList(appsText).apps) {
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
        if (!platform::writeFileAtomically(file, icon.png))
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
