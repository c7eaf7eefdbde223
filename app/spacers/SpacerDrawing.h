#pragma once
// The two drawing helpers of designed spacer icons: the glass body and the automatic label size.
// Coordinates are Qt's (y grows downwards); AppKit's upward rules are converted where they apply.
// Text is DejaVu Sans Bold, the label font on every machine, so icons come out the same
// everywhere; sizes are points, one pixel each at the icons' 72 dots per inch.
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPointF>
#include <QString>

#include <array>
#include <vector>

class QPainter;
class QPainterPath;
class QPaintDevice;
class QRectF;

namespace tarnwick::spacers {

// The three opaque colours of the glass look, made once.
const std::array<QColor, 3>& glassGradientColors();

// Paints the glass body clipped to `outline`: a -45° base gradient (top-left to bottom-right), a
// soft radial highlight 35 % of the height below the top edge and a sheen in the top quarter.
// Nothing is drawn without an active painter.
void drawGlassBackground(QPainter* painter, const QPainterPath& outline, const QRectF& rect);

// The bold label font at `size` points as laid out on `device` (a device of other than 72 dpi
// gets the point size that makes `size` device pixels); without a device, at 72 dpi.
QFont spacerLabelFont(double size, const QPaintDevice* device = nullptr);
// Metrics of that font at 72 dpi: widths and heights in points of the canvas.
QFontMetricsF spacerLabelMetrics(const QFont& font);
// The outline of `text` in the label face at `size` canvas units, its baseline starting at
// `origin`: the glyphs measured by spacerLabelMetrics at that size, on whatever screen.
QPainterPath spacerLabelPath(double size, QPointF origin, const QString& text);

// 1.15 - 1.0 as doubles compute it (0.1499999999999999): the gap between label lines.
inline constexpr double kLineGapFactor = 1.15 - 1.0;

struct LabelFit {
    double fontSize = 0;
    double textWidth = 0;
    double textHeight = 0;
};

// The largest of 300, 290, ... 30 at which the lines fit in 85 % of the width and the height;
// 20 (with the size-30 measurements) when none does. An empty line counts as one space.
LabelFit fittingFontSize(const std::vector<QString>& lines, double width, double height);

// Splits a label at line feeds (an empty label is one empty line).
std::vector<QString> labelLines(const QString& text);

} // namespace tarnwick::spacers
