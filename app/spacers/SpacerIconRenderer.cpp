/*
 * Paints a designed spacer icon in two ways from the same parts: into a caller's painter at any
 * canvas size, and into a new 1024 pixel image. Both work out the geometry, build the body's
 * outline, fill it, stroke the frame and then turn the painter to draw the label, so each layer
 * covers the one before. Frame widths and fixed font sizes count in units of the 1024 canvas,
 * which the preview scales down. The label differs: the preview lays out the whole text with word
 * wrap, while the image places each line itself as an outline.
 */
#include "app/spacers/SpacerIconRenderer.h"

#include "app/spacers/SpacerDrawing.h"
#include "platform/processinfo/ProcessInfo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace tarnwick::spacers {

namespace {

constexpr double kCanvas = 1024;

struct Geometry {
    double textInset = 0;  // f
    QRectF background;     // e inset on every side
    double cornerRadius = 0;
    bool drawsIconBorder = false;
};

// The system's generation changes only the body: on a 1024 canvas with padding 0.1 the text inset
// is 102.4 either way, while the body is 819.2 wide with a frame, or the full 1024 with neither
// radius nor frame.
Geometry geometry(QSizeF size, double padding, bool newSystem, double classicRadius)
{
    Geometry g;
    g.textInset = size.width() * padding;
    const double e = newSystem ? 0 : g.textInset;
    g.background = QRectF(e, e, size.width() - 2 * e, size.height() - 2 * e);
    g.cornerRadius = newSystem ? 0 : classicRadius;
    g.drawsIconBorder = !newSystem;
    return g;
}

// Continuous corners are drawn as circular arcs.
QPainterPath backgroundShape(const Geometry& g)
{
    QPainterPath path;
    if (g.cornerRadius > 0)
        path.addRoundedRect(g.background, g.cornerRadius, g.cornerRadius);
    else
        path.addRect(g.background);
    return path;
}

// The turn about the canvas centre that gives the label its direction (Qt turns clockwise for
// positive angles, as the preview's downward coordinates do).
double labelAngle(const SpacerDesign& d)
{
    if (d.textOrientation == IconTextOrientation::horizontal)
        return d.isTextMirrored ? 180 : 0;
    return d.isTextMirrored ? -90 : 90;
}

// Moving the centre to the origin, rotating and moving back keeps the centre in place. Everything
// drawn afterwards is turned too, so the body and frame come first and the caller wraps the call
// in save and restore.
void applyLabelTurn(QPainter& painter, const SpacerDesign& d, QSizeF size)
{
    const QPointF centre(size.width() / 2, size.height() / 2);
    painter.translate(centre);
    painter.rotate(labelAngle(d));
    painter.translate(-centre);
}

// The block's top edge in the turned frame; after the turn, leading is at the top of the icon
// for horizontal text and at its left for vertical text, whatever the mirroring.
double blockTop(const SpacerDesign& d, double inset, double areaHeight, double blockHeight)
{
    // With inset 100, area height 824 and a block of 200, the three edges are 182.4 (near), 412
    // (middle) and 641.6 (far).
    const double nearEdge = inset + 0.1 * areaHeight;
    const double middle = inset + (areaHeight - blockHeight) / 2;
    const double farEdge = inset + areaHeight - blockHeight - 0.1 * areaHeight;
    if (d.textAlignment == IconTextAlignment::center)
        return middle;
    const bool leading = d.textAlignment == IconTextAlignment::leading;
    const bool horizontal = d.textOrientation == IconTextOrientation::horizontal;
    // Horizontal upright and vertical mirrored put leading near the top of the frame.
    const bool leadingNear = horizontal != d.isTextMirrored;
    // Unmirrored vertical text turns clockwise, which takes the frame's top to the icon's right;
    // leading, which belongs on the left, therefore gets the far edge. Trailing gets whichever
    // edge leading does not.
    return leading == leadingNear ? nearEdge : farEdge;
}

// A space stands in for an empty line, as in fittingFontSize, so that sizing and drawing treat
// blank lines alike.
QString measuredLine(const QString& line)
{
    return line.isEmpty() ? QStringLiteral(" ") : line;
}

// The gradients and the checkerboard span the whole canvas and are cut to the body by the clip, so
// padding crops them instead of shrinking them. Glass is tested first and wins over transparency.
void drawPreviewBackground(QPainter& painter, const SpacerDesign& d, QSizeF size, const QPainterPath& shape)
{
    const double w = size.width();
    const double h = size.height();
    const QRectF canvas(0, 0, w, h);
    if (d.isBackgroundGlass) {
        painter.save();
        // Intersecting keeps whatever clip the caller's painter already has; the save and restore
        // around it stop the body's clip from cutting the label.
        painter.setClipPath(shape, Qt::IntersectClip);
        const auto& colors = glassGradientColors();
        QLinearGradient base(QPointF(0, 0), QPointF(w, h));
        base.setColorAt(0.0, colors[0]);
        base.setColorAt(0.5, colors[1]);
        base.setColorAt(1.0, colors[2]);
        painter.fillRect(canvas, base);
        const QPointF centre(0.35 * w, 0.3 * h);
        QRadialGradient highlight(centre, 0.7 * w, centre);
        highlight.setColorAt(0.0, QColor::fromRgbF(1, 1, 1, 0.35f));
        highlight.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, 0.08f));
        highlight.setColorAt(1.0, QColor::fromRgbF(1, 1, 1, 0.0f));
        painter.fillRect(canvas, highlight);
        QLinearGradient sheen(QPointF(0, 0), QPointF(0, 0.25 * h));
        sheen.setColorAt(0.0, QColor::fromRgbF(1, 1, 1, 0.3f));
        sheen.setColorAt(1.0, QColor::fromRgbF(1, 1, 1, 0.0f));
        painter.fillRect(canvas, sheen);
        painter.restore();
    } else if (d.isBackgroundTransparent) {
        painter.save();
        painter.setClipPath(shape, Qt::IntersectClip);
        const double side = w / 6;
        // Rounding up covers a last partial row or column, and the clip trims what sticks out. A
        // canvas of 300 by 320 has squares of 50, so 6 columns and 7 rows.
        const int columns = static_cast<int>(std::ceil(w / side));
        const int rows = static_cast<int>(std::ceil(h / side));
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const double white = (c + r) % 2 == 0 ? 0.95 : 0.82;
                painter.fillRect(QRectF(c * side, r * side, side, side),
                                 QColor::fromRgbF(static_cast<float>(white), static_cast<float>(white),
                                                  static_cast<float>(white), 1.0f));
            }
        }
        painter.restore();
    } else {
        painter.fillPath(shape, d.iconBackgroundColor);
    }
}

// The stroke is centred on the outline, so half of its width lies outside the body. A preset
// without a width draws nothing. At a scale of 0.25 a width of 20 is drawn 5 wide.
void strokeIconBorder(QPainter& painter, const SpacerDesign& d, const QPainterPath& shape, double scale)
{
    auto width = iconBorderWidth(d.iconBorderPreset);
    if (!width)
        return;
    QPen pen(d.iconBorderColor, *width * scale, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.strokePath(shape, pen);
}

} // namespace

PreviewFontFit previewAutoFontSize(const std::vector<QString>& lines, double width, double height)
{
    // Counting at least one line keeps the gap term below from going negative for an empty list.
    const double n = static_cast<double>(std::max<std::size_t>(lines.size(), 1));
    PreviewFontFit last;
    for (int size = 40; size >= 8; size -= 2) {
        const QFontMetricsF metrics = spacerLabelMetrics(spacerLabelFont(size));
        double widest = 0;
        for (const QString& line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(measuredLine(line)));
        const double h = metrics.height();
        // Gaps lie between lines only: three lines of height 20 make 60 + 0.15 * 20 * 2 = 66,
        // which fits a height of 100, where 85 is allowed.
        const double block = n * h + kLineGapFactor * h * (n - 1);
        last = {static_cast<double>(size), widest, block};
        if (widest <= 0.85 * width && block <= 0.85 * height)
            return last;
    }
    // When nothing fits, the width and height returned are still those measured at size 8, the
    // last one tried.
    last.fontSize = 6;
    return last;
}

// The painter comes back as it was given: hints, transform, font and pen are all changed between
// the save and the restore.
void drawIconPreview(QPainter& painter, const SpacerDesign& d, QSizeF size, double padding)
{
    const bool newSystem = platform::isMacOS26OrLater();
    const double w = size.width();
    const double h = size.height();
    const Geometry g = geometry(size, padding, newSystem, 0.2 * w * (1 - padding));
    const QPainterPath shape = backgroundShape(g);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawPreviewBackground(painter, d, size, shape);
    if (g.drawsIconBorder)
        strokeIconBorder(painter, d, shape, w / kCanvas);

    // An empty label skips the text altogether, including the measuring.
    if (!d.iconText.empty()) {
        const double f = g.textInset;
        const double areaWidth = w - 2 * f;
        const double areaHeight = h - 2 * f;
        const QString text = QString::fromStdString(d.iconText);
        const auto lines = labelLines(text);
        double fontSize = 0;
        // A fixed size shrinks with the text area: a preset of 200 in an area 512 wide gives 100.
        // The automatic size is already in canvas units and is not scaled. The qualifier is needed
        // because the local variable hides the function.
        if (auto fixed = spacers::fontSize(d.textSizePreset))
            fontSize = areaWidth / kCanvas * *fixed;
        else
            fontSize = previewAutoFontSize(lines, areaWidth, areaHeight).fontSize;
        const QFont font = spacerLabelFont(fontSize, painter.device());

        applyLabelTurn(painter, d, size);
        const QFontMetricsF metrics(font, painter.device());
        // The same flags and text serve measuring and drawing, so the lines break at the same
        // places in both.
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
        const QRectF measured = metrics.boundingRect(QRectF(0, 0, areaWidth, areaHeight), flags, text);
        const double top = blockTop(d, f, areaHeight, measured.height());
        // The block is centred as a whole, while its lines stay left-aligned inside it.
        const QRectF block(f + (areaWidth - measured.width()) / 2, top, measured.width(), measured.height());
        painter.setFont(font);
        if (auto border = textBorderWidth(d.textBorderPreset)) {
            const double offset = areaWidth / kCanvas * *border;
            painter.setPen(d.textBorderColor);
            // Eight copies shifted around the label form its border. They must be drawn before the
            // label itself, which covers their middle and leaves only the rim showing.
            for (QPointF shift : {QPointF(-offset, -offset), QPointF(0, -offset), QPointF(offset, -offset),
                                  QPointF(-offset, 0), QPointF(offset, 0), QPointF(-offset, offset),
                                  QPointF(0, offset), QPointF(offset, offset)})
                painter.drawText(block.translated(shift), flags, text);
        }
        painter.setPen(d.iconTextColor);
        painter.drawText(block, flags, text);
    }
    painter.restore();
}

QImage renderIconImage(const SpacerDesign& d)
{
    const bool newSystem = platform::isMacOS26OrLater();
    const double padding = paddingFraction(d.paddingPreset);
    const QSizeF size(kCanvas, kCanvas);
    const Geometry g = geometry(size, padding, newSystem, 200 * (1 - padding));

    QImage image(static_cast<int>(kCanvas), static_cast<int>(kCanvas), QImage::Format_ARGB32_Premultiplied);
    // 2835 dots per metre is 72 dpi, where a point is a pixel. It is set before the painter and
    // the font are made, since both take their resolution from the image.
    image.setDotsPerMeterX(2835);
    image.setDotsPerMeterY(2835);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is blended onto
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QPainterPath shape = backgroundShape(g);
    // Glass wins over transparency; a transparent body is filled with the clear colour, which
    // leaves the canvas as it is.
    if (d.isBackgroundGlass)
        drawGlassBackground(&painter, shape, g.background);
    else if (!d.isBackgroundTransparent)
        painter.fillPath(shape, d.iconBackgroundColor);
    if (g.drawsIconBorder)
        strokeIconBorder(painter, d, shape, 1.0);

    const double f = g.textInset;
    const double area = kCanvas - 2 * f;
    const auto lines = labelLines(QString::fromStdString(d.iconText));
    double fontSize = 0;
    // A fixed size is used as it stands here, whatever the padding; only the automatic one depends
    // on the text area.
    if (auto fixed = spacers::fontSize(d.textSizePreset))
        fontSize = *fixed;
    else
        fontSize = fittingFontSize(lines, area, area).fontSize;
    const QFont font = spacerLabelFont(fontSize, &image);
    const QFontMetricsF metrics(font, &image);

    painter.save();
    applyLabelTurn(painter, d, size);
    const double n = static_cast<double>(lines.size());
    const double lineHeight = metrics.height();
    // Lines of height 100 start 115 apart: three of them begin at 0, 115 and 230 and end at 330,
    // which is the block height computed here. This sum and the line step in the loop must change
    // together.
    const double blockHeight = n * lineHeight + (n - 1) * kLineGapFactor * lineHeight;
    const double top = blockTop(d, f, area, blockHeight);
    const auto border = textBorderWidth(d.textBorderPreset);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QString line = measuredLine(lines[i]);
        const double width = metrics.horizontalAdvance(line);
        // Each line is centred by its own width, so one wider than the area overhangs equally on
        // both sides.
        const double x = f + (area - width) / 2;
        const double lineTop = top + static_cast<double>(i) * lineHeight * (1 + kLineGapFactor);
        // Glyph outlines are placed by their baseline, not their top, hence the ascent.
        const double baseline = lineTop + metrics.ascent();
        const QPainterPath glyphs = spacerLabelPath(fontSize, QPointF(x, baseline), line);
        // A negative stroke width: the glyphs are filled, then stroked (centred on the outline)
        // at that percentage of the font size.
        painter.fillPath(glyphs, d.iconTextColor);
        if (border)
            painter.strokePath(glyphs, QPen(d.textBorderColor, fontSize * *border / 100.0, Qt::SolidLine,
                                            Qt::FlatCap, Qt::MiterJoin));
    }
    painter.restore();
    // Painting ends before the return, so the image is not handed out with a painter still active
    // on it.
    painter.end();
    return image;
}

} // namespace tarnwick::spacers
