/*
 * Finds and decodes an application's icon, with a drawn one as the last resort.
 * workspaceIconForFile goes from the path to a bundle, from the bundle to its icon file and from
 * there to the largest image; a failure at any of these steps leads to genericApplicationIcon.
 * Both readers load the bytes into memory first, so the size limit applies before Qt decodes
 * anything.
 */
#include "platform/workspaceicon/WorkspaceIcon.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/WholeFile.h"
#include "platform/workspace/Bundle.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <algorithm>
#include <optional>

namespace tarnwick::platform {

namespace {

// The file's bytes, when it is a regular file of a picture's size.
std::optional<QByteArray> pictureBytes(const std::filesystem::path& file)
{
    auto bytes = readWholeFile(file, {.maxBytes = kMaxImageFileBytes});
    if (!bytes)
        return std::nullopt;
    // This constructor copies, so the result does not depend on the buffer read above.
    return QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
}

// The format the name suggests ("icns", "png"); the reader goes by the contents when they differ.
QByteArray formatHint(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    // extension() keeps its dot: ".ICNS" becomes "icns". A name without an extension gives an
    // empty hint.
    if (!extension.empty())
        extension.erase(0, 1);
    return QByteArray::fromStdString(extension).toLower();
}

} // namespace

QImage readImageFile(const std::filesystem::path& file)
{
    auto bytes = pictureBytes(file);
    if (!bytes)
        return {};
    // The buffer works on `bytes` in place, so `bytes` must outlive the buffer and the reader.
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, formatHint(file));
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

QImage readLargestImage(const std::filesystem::path& file)
{
    auto bytes = pictureBytes(file);
    if (!bytes)
        return {};
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, formatHint(file));
    reader.setDecideFormatFromContent(true);
    QImage best;
    // At least one read is tried, even when the format reports a count of 0.
    const int count = std::max(reader.imageCount(), 1);
    for (int i = 0; i < count; ++i) {
        // Image 0 needs no jump, so a format that cannot jump still gives its first image.
        if (i > 0 && !reader.jumpToImage(i))
            break;
        QImage image = reader.read();
        // One size that does not decode is passed over, and the others still compete.
        if (image.isNull())
            continue;
        // Areas are compared in 64 bits, since 65536 × 65536 overflows an int. Of equal areas the
        // earlier image stays.
        if (best.isNull() || qint64(image.width()) * image.height() > qint64(best.width()) * best.height())
            best = std::move(image);
    }
    return best;
}

QImage genericApplicationIcon()
{
    // Drawn once; QImage is implicitly shared, so callers get cheap copies.
    static const NoDestructor<QImage> icon([] {
        constexpr int side = 512;
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath body;
        // The body spans 48 to 464 on both axes (512 - 96 = 416 pixels a side), and the gradient
        // runs over the same height.
        body.addRoundedRect(QRectF(48, 48, side - 96, side - 96), 90, 90);
        QLinearGradient fill(0, 48, 0, side - 48);
        fill.setColorAt(0, QColor(150, 160, 175));
        fill.setColorAt(1, QColor(95, 105, 120));
        painter.fillPath(body, fill);
        // An "A" in strokes, after the system's generic application icon.
        QPen pen(QColor(245, 245, 250), 30, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawLine(QPointF(166, 380), QPointF(256, 132));
        painter.drawLine(QPointF(256, 132), QPointF(346, 380));
        painter.drawLine(QPointF(150, 300), QPointF(362, 300));
        painter.end();
        return image;
    }());
    return *icon;
}

QImage workspaceIconForFile(const std::filesystem::path& path)
{
    if (auto bundle = Bundle::atPath(path)) {
        if (auto icon = bundle->iconPath()) {
            QImage image = readLargestImage(*icon);
            if (!image.isNull())
                return image;
        }
    }
    return genericApplicationIcon();
}

} // namespace tarnwick::platform
