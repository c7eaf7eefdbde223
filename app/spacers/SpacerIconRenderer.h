#pragma once
// The two renderers of a designed spacer icon, following one set of rules: the live preview
// that the designer draws into its canvas, and the final 1024 × 1024 image that becomes the
// bundle's icon. Both ask the system's generation at every render: macOS 26 and later draw the
// body over the whole canvas with square corners and no frame. Main thread only (fonts).
#include "app/spacers/SpacerDesign.h"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <vector>

class QPainter;

namespace tarnwick::spacers {

struct PreviewFontFit {
    double fontSize = 0;
    double widestLine = 0;
    double blockHeight = 0;
};

// The preview's automatic label size: the largest of 40, 38, ... 8 at which the lines fit in
// 85 % of the width and the height; 6 when none does.
PreviewFontFit previewAutoFontSize(const std::vector<QString>& lines, double width, double height);

// Draws the design into `painter` over a canvas of `size` (origin at the top left); the padding
// fraction is the one the designer captured when it built the canvas.
void drawIconPreview(QPainter& painter, const SpacerDesign& design, QSizeF size, double paddingFraction);

// The final icon: 1024 × 1024 pixels, premultiplied ARGB, transparent where nothing is drawn.
QImage renderIconImage(const SpacerDesign& design);

} // namespace tarnwick::spacers
