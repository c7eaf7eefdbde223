// appicon DIR: writes DIR/AppIcon.icns and DIR/AppIcon.png, two 128-point application icons (a
// rounded square with a Dock-like bar) for the emulated Mac's fixture bundles.
#include "macstubs/icns/Icns.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

std::string pngOf(const QColor& colour)
{
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it has to be cleared before anything is drawn;
    // the area outside the rounded square stays transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    // Every shape is centred across the 128-pixel width: the square leaves 8 on each side (8 + 112
    // = 120), the bar 28 and the circle 44.
    square.addRoundedRect(QRectF(8, 8, 112, 112), 26, 26);
    painter.fillPath(square, colour);
    painter.fillRect(QRectF(28, 78, 72, 14), QColor(255, 255, 255, 220));
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(44, 30, 40, 40));
    // Painting has to be finished before the image is encoded below.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: appicon DIR\n");
        return 64;
    }
    const std::filesystem::path dir = argv[1];
    // An ofstream creates no folders, so this comes first. A folder that already exists is fine.
    std::filesystem::create_directories(dir);
    // Each stream is a temporary, closed at the end of its statement. The colour tells the two
    // icons apart.
    std::ofstream(dir / "AppIcon.icns", std::ios::binary)
        << tarnwick::icns::writeIcns({{"ic07", pngOf(QColor(10, 132, 255))}});
    std::ofstream(dir / "AppIcon.png", std::ios::binary) << pngOf(QColor(255, 149, 0));
    return 0;
}
