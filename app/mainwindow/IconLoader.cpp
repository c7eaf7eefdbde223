#include "app/mainwindow/IconLoader.h"

#include "platform/dispatch/ThreadPool.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspaceicon/WorkspaceIcon.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMetaObject>
#include <QStyle>

namespace tarnwick {

QImage IconLoader::bundleIcon(const std::filesystem::path& bundle, int size)
{
    auto info = platform::Bundle::atPath(bundle);
    if (!info)
        return {};
    auto icon = info->iconPath();
    // A name given with ".icns" that Qt cannot read still has its ".png" sibling.
    std::vector<std::filesystem::path> candidates;
    if (icon)
        candidates.push_back(*icon);
    if (auto name = info->iconFile()) {
        auto stem = std::filesystem::path(*name).stem().string();
        if (auto png = info->pathForResource(stem, "png"))
            candidates.push_back(*png);
    }
    for (const auto& candidate : candidates) {
        QImage image = platform::readImageFile(candidate);
        if (!image.isNull())
            return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return {};
}

QIcon IconLoader::genericIcon(const std::filesystem::path& path)
{
    const QString text = QString::fromStdString(path.string());
    if (text.endsWith(".app") || text.endsWith(".app/"))
        return QApplication::style()->standardIcon(QStyle::SP_DesktopIcon);
    QFileIconProvider provider;
    return provider.icon(QFileInfo(text));
}

void IconLoader::load(const std::filesystem::path& path, QObject* receiver, std::function<void(const QIcon&)> done)
{
    QPointer<QObject> target(receiver);
    const bool isBundle = path.extension() == ".app";
    platform::ThreadPool::shared().post([path, target, done = std::move(done), isBundle] {
        QImage image = isBundle ? bundleIcon(path) : QImage();
        if (!target)
            return;
        QMetaObject::invokeMethod(target.data(), [path, done, image] {
            done(image.isNull() ? genericIcon(path) : QIcon(QPixmap::fromImage(image)));
        }, Qt::QueuedConnection);
    });
}

} // namespace tarnwick
