/*
 * Looks up images by bare name in the main bundle's resources and turns them into icons. The
 * existence check and the icon loading share one lookup, and a name it can't resolve ends in the
 * style's computer icon.
 */
#include "app/shellui/ImageResources.h"

#include "platform/paths/Paths.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace tarnwick {

std::optional<std::filesystem::path> imageResourcePath(const std::string& name)
{
    // The name becomes part of a path, so one that could lead out of the folder is refused:
    // "../logo" fails, "logo.v2" passes.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return std::nullopt;
    auto folder = platform::paths::mainBundle() / "Contents" / "Resources";
    // With both files present the SVG wins; a file system error counts as not found instead of
    // throwing.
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

QIcon statusIcon(const StatusImage& image)
{
    QIcon base = resourceIcon(image.resource);
    const QSize size(kStatusImageSize, kStatusImageSize);
    QPixmap pixmap = base.pixmap(size);
    if (image.tintedForScope) {
        QPainter painter(&pixmap);
        // SourceAtop keeps the image's own alpha, so the blue, at 153/255 or 60%, colours the
        // drawn shape and not its transparent surroundings.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(pixmap.rect(), QColor(0, 122, 255, 153));
    }
    return QIcon(pixmap);
}

} // namespace tarnwick
