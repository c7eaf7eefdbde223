#pragma once
// Icons of preset entries, read off the main thread: an application bundle's CFBundleIconFile
// (".icns" through Qt's image plugins, ".png" as fallback), else a generic icon; folders and
// files from the platform's file icons.
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>

namespace tarnwick {

class IconLoader {
public:
    // The bundle's own icon, or a null image when it has none that Qt can read.
    static QImage bundleIcon(const std::filesystem::path& bundle, int size = 32);
    // The generic icon of a bundle, folder or file at `path`.
    static QIcon genericIcon(const std::filesystem::path& path);
    // Reads the icon of `path` on the thread pool and hands it to `done` on the main thread while
    // `receiver` lives; the generic icon when there is no own one.
    static void load(const std::filesystem::path& path, QObject* receiver, std::function<void(const QIcon&)> done);
};

} // namespace tarnwick
