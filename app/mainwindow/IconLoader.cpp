#include "app/mainwindow/IconLoader.h"

#include "platform/dispatch/ThreadPool.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspaceicon/WorkspaceIcon.h"

#include <QApplication>
#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMetaObject>
#include <QPixmapCache>
#include <QStyle>

namespace tarnwick {

namespace {

struct ReadIcon {
    QImage image;
    // Names the file as read (path, size, modification time): the same key for the same icon.
    QString key;
};

ReadIcon readBundleIcon(const std::filesystem::path& bundle, int size)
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
        // Stamped before the read: a file replaced meanwhile gets a new key at its next read.
        const QFileInfo file(QString::fromStdString(candidate.string()));
        QImage image = platform::readImageFile(candidate);
        if (image.isNull())
            continue;
        const QString key = QStringLiteral("tarnwick-app-icon:%1:%2:%3:%4")
                                .arg(file.absoluteFilePath())
                                .arg(file.size())
                                .arg(file.lastModified().toMSecsSinceEpoch())
                                .arg(size);
        return {image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation), key};
    }
    return {};
}

// One pixmap per icon file however many rows show it. An icon keeps what it draws in Qt's pixmap
// cache under its pixmap's own key, and the cache remembers every key it was given even after it
// has let the pixmap go: a new pixmap for each row built again would leave keys behind for good.
QIcon sharedIcon(const ReadIcon& read)
{
    QPixmap pixmap;
    if (!QPixmapCache::find(read.key, &pixmap)) {
        pixmap = QPixmap::fromImage(read.image);
        QPixmapCache::insert(read.key, pixmap);
    }
    return QIcon(pixmap);
}

} // namespace

QImage IconLoader::bundleIcon(const std::filesystem::path& bundle, int size)
{
    return readBundleIcon(bundle, size).image;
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
        ReadIcon read = isBundle ? readBundleIcon(path, 32) : ReadIcon();
        if (!target)
            return;
        QMetaObject::invokeMethod(target.data(), [path, done, read = std::move(read)] {
            done(read.image.isNull() ? genericIcon(path) : sharedIcon(read));
        }, Qt::QueuedConnection);
    });
}

} // namespace tarnwick
