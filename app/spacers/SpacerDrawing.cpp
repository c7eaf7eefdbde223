#include "app/spacers/SpacerDrawing.h"
#include "platform/foundation/NoDestructor.h"

#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>
#include <QRadialGradient>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tarnwick::spacers {

namespace {

constexpr const char* kLabelFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

const QString& labelFamily()
{
    static const platform::NoDestructor<QString> family([] {
        // Registered from its file so that the face is the same whatever fontconfig prefers.
        if (QFile::exists(kLabelFontFile)) {
            const int id = QFontDatabase::addApplicationFont(kLabelFontFile);
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                return families.front();
        }
        return QStringLiteral("DejaVu Sans");
    }());
    return *family;
}

// A 72-dpi device, so that a point is one unit of the canvas.
const QImage& referenceDevice()
{
    static const platform::NoDestructor<QImage> device([] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
        return image;
    }());
    return *device;
}

// NSGradient's drawInRect:angle: in downward coordinates: the gradient line through the
// rectangle's centre at `degrees` (counter-clockwise, as on screen), long enough that its ends
// touch the rectangle's far corners.
QLinearGradient angledGradient(const QRectF& rect, double degrees)
{
    const double radians = degrees * M_PI / 180.0;
    const double dx = std::cos(radians);
    const double dy = -std::sin(radians);
    const double half = (std::abs(rect.width() * dx) + std::abs(rect.height() * dy)) / 2.0;
    const QPointF centre = rect.center();
    return QLinearGradient(centre - QPointF(dx, dy) * half, centre + QPointF(dx, dy) * half);
}

} // namespace

const std::array<QColor, 3>& glassGradientColors()
{
    static const platform::NoDestructor<std::array<QColor, 3>> colors(std::array<QColor, 3>{QColor::fromRgbF(0.9f, 0.92f, 0.96f, 1.0f),
                                              QColor::fromRgbF(0.8f, 0.84f, 0.9f, 1.0f),
                                              QColor::fromRgbF(0.68f, 0.73f, 0.8f, 1.0f)});
    return *colors;
}

void drawGlassBackground(QPainter* painter, const QPainterPath& outline, const QRectF& rect)
{
    if (!painter || !painter->isActive())
        return;
    painter->save();
    painter->setClipPath(outline, Qt::IntersectClip);

    QLinearGradient base = angledGradient(rect, -45);
    const auto& colors = glassGradientColors();
    base.setColorAt(0.0, colors[0]);
    base.setColorAt(0.5, colors[1]);
    base.setColorAt(1.0, colors[2]);
    painter->fillRect(rect, base);

    // Past the outer circle the last stop is transparent: nothing is painted there.
    const QPointF centre(rect.left() + 0.35 * rect.width(), rect.top() + 0.35 * rect.height());
    QRadialGradient highlight(centre, 0.7 * rect.width(), centre);
    highlight.setColorAt(0.0, QColor::fromRgbF(1, 1, 1, 0.35f));
    highlight.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, 0.08f));
    highlight.setColorAt(1.0, QColor::fromRgbF(1, 1, 1, 0.0f));
    painter->fillRect(rect, highlight);

    const QRectF band(rect.left(), rect.top(), rect.width(), 0.25 * rect.height());
    QLinearGradient sheen = angledGradient(band, 90);
    sheen.setColorAt(0.0, QColor::fromRgbF(1, 1, 1, 0.0f));
    sheen.setColorAt(1.0, QColor::fromRgbF(1, 1, 1, 0.3f));
    painter->fillRect(band, sheen);

    painter->restore();
}

QFont spacerLabelFont(double size, const QPaintDevice* device)
{
    QFont font(labelFamily());
    font.setWeight(QFont::Bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    const int dpi = device ? device->logicalDpiY() : 72;
    font.setPointSizeF(std::max(size, 0.01) * 72.0 / (dpi > 0 ? dpi : 72));
    return font;
}

QFontMetricsF spacerLabelMetrics(const QFont& font)
{
    return QFontMetricsF(font, &referenceDevice());
}

QPainterPath spacerLabelPath(double size, QPointF origin, const QString& text)
{
    // QPainterPath::addText lays a point-sized font out at the screen's resolution (96 dpi and
    // more), not the canvas's 72, which drew labels a third larger than they were fitted. A pixel
    // size means the same everywhere; the outline is made large and scaled to the size, which
    // unhinted glyphs follow exactly.
    constexpr int kOutlinePixels = 1000;
    QFont face = spacerLabelFont(size);
    face.setPixelSize(kOutlinePixels);
    QPainterPath outline;
    outline.addText(QPointF(0, 0), face, text);
    QTransform place;
    place.translate(origin.x(), origin.y());
    place.scale(size / kOutlinePixels, size / kOutlinePixels);
    return place.map(outline);
}

std::vector<QString> labelLines(const QString& text)
{
    std::vector<QString> lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines.push_back(line);
    return lines;
}

LabelFit fittingFontSize(const std::vector<QString>& lines, double width, double height)
{
    const double widthLimit = 0.85 * width;
    const double heightLimit = 0.85 * height;
    const double n = static_cast<double>(std::max<std::size_t>(lines.size(), 1));
    LabelFit last;
    for (int size = 300; size >= 30; size -= 10) {
        const QFontMetricsF metrics = spacerLabelMetrics(spacerLabelFont(size));
        double widest = 0;
        for (const QString& line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(line.isEmpty() ? QStringLiteral(" ") : line));
        const double lineHeight = metrics.height();
        const double textHeight = lineHeight * n + lineHeight * kLineGapFactor * (n - 1);
        last = {static_cast<double>(size), widest, textHeight};
        if (widest <= widthLimit && textHeight <= heightLimit)
            return last;
    }
    last.fontSize = 20;
    return last;
}

} // namespace tarnwick::spacers
