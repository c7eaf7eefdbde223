/*
 * Turns a name into a file in the bundle, or into an icon that falls back to the style's own when
 * there is no file or the file gives a null icon.
 */
#include "app/ui/ImageResources.h"

#include "platform/paths/Paths.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace tarnwick {

std::optional<std::filesystem::path> imageResourcePath(const std::string& name)
{
    // A name is a bare file name: a slash or ".." could lead out of the folder.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return std::nullopt;
    auto folder = platform::paths::mainBundle() / "Contents" / "Resources";
    // The order decides: with both files there, the ".svg" is taken.
    for (const char* extension : {".svg", ".png"}) {
        auto path = folder / (name + extension);
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec))
            return path;
    }
    return std::nullopt;
}

bool hasImageResource(const std::string& name)
{
    return imageResourcePath(name).has_value();
}

QIcon resourceIcon(const std::string& name)
{
    if (auto path = imageResourcePath(name)) {
        QIcon icon(QString::fromStdString(path->string()));
        if (!icon.isNull())
            return icon;
    }
    return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
}

} // namespace tarnwick
