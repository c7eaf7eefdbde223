// The icon renderers, probed pixel by pixel for each design on both system generations.
#include "app/spacers/CustomSpaceService.h"
#include "app/spacers/SpacerDrawing.h"
#include "app/spacers/SpacerIconRenderer.h"
#include "tests/app/spacers/SpacerTestSupport.h"
#include "tests/support/TempDir.h"

#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>

#include <functional>

namespace tarnwick::spacers {
namespace {

// Both colours have a low green value and at least one other low component, so neither can pass
// for label white or glass, and they are far enough apart not to be mistaken for each other.
const QColor kBody(20, 60, 220);
const QColor kFrame(230, 20, 20);

// Alpha is compared as well, so a half-transparent edge pixel of the right hue does not match.
bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

bool isClear(QColor c) { return c.alpha() == 0; }
bool isBody(QColor c) { return near(c, kBody); }
bool isFrame(QColor c) { return near(c, kFrame); }
// The floor of 200 leaves out the darker blended pixels at a letter's edge, so counts cover the
// solid part of the label.
bool isWhite(QColor c) { return c.alpha() == 255 && c.red() > 200 && c.green() > 200 && c.blue() > 200; }
// The glass look: opaque, cool grey, bluer than red.
bool isGlass(QColor c) { return c.alpha() == 255 && c.blue() > c.red() && c.red() > 150; }

// The area is clipped to the image first. A probe reaching past the edge therefore counts fewer
// pixels than its own size and fails, instead of reading outside. QRect's bottom and right are the
// last row and column inside it, hence `<=`.
int count(const QImage& image, QRect area, const std::function<bool(QColor)>& test)
{
    int n = 0;
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += test(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}

// Only the background colour is set; everything else keeps the design's defaults, so each test
// changes just the fields it is about.
SpacerDesign body()
{
    SpacerDesign d;
    d.iconBackgroundColor = kBody;
    return d;
}

struct Probe {
    const char* what;
    QRect area;                       // every pixel of it must pass
    std::function<bool(QColor)> test;
};

// One design rendered under one system version. Probes and `textArea` are checked independently: a
// row may have either, and a null rectangle skips the label check.
struct Row {
    const char* design;
    const char* system;
    SpacerDesign d;
    std::vector<Probe> probes;
    // Pixels of the label's colour must lie inside `textArea` only (when set).
    QRect textArea;
};

class SpacerRenderTest : public ::testing::Test {
protected:
    // Declared before `env`, whose value is this folder's path.
    testing::TempDir root;
    testing::ScopedEnv env{"TARNWICK_ROOT", root.path().string()};
};

TEST_F(SpacerRenderTest, FinalImageProbes)
{
    // With no body, border or label there is nothing left to draw, so the whole canvas must stay
    // clear on both systems.
    SpacerDesign transparent = body();
    transparent.isBackgroundTransparent = true;
    transparent.iconBorderPreset = IconBorderPreset::none;

    SpacerDesign framed = body();
    // The classic body runs from 204.8 to 819.2. Its corner arc is centred at 364.8, and the
    // innermost point of the corner probe, (226, 226), is about 196 from there against a radius of
    // 160, which leaves room for the border's outer half.
    framed.paddingPreset = IconPaddingPreset::large; // f = 204.8, classic radius 160
    framed.iconBorderPreset = IconBorderPreset::bold;
    framed.iconBorderColor = kFrame;

    // Both flags are set on purpose: glass has to win over transparency.
    SpacerDesign glass = body();
    glass.isBackgroundGlass = true;
    glass.isBackgroundTransparent = true;

    // For vertical text, leading means the left side of the canvas, and the mirrored variant is
    // expected in the same band. For horizontal text, trailing means the bottom.
    SpacerDesign vertical = body();
    vertical.iconText = "WORK";
    vertical.textAlignment = IconTextAlignment::leading;
    vertical.textSizePreset = TextSizePreset::small;
    SpacerDesign verticalMirrored = vertical;
    verticalMirrored.isTextMirrored = true;
    SpacerDesign horizontalTrailing = vertical;
    horizontalTrailing.textOrientation = IconTextOrientation::horizontal;
    horizontalTrailing.textAlignment = IconTextAlignment::trailing;

    SpacerDesign outlined = body();
    outlined.iconText = "H";
    outlined.textOrientation = IconTextOrientation::horizontal;
    outlined.textBorderPreset = TextBorderPreset::bold;
    outlined.textBorderColor = kFrame;

    const QRect whole(0, 0, 1024, 1024);
    // The label bands come from the default padding: 0.1 of 1024 is 102.4, which leaves 819.2
    // between the insets, rounded here to 102 and 820. A leading or trailing label must stay
    // within 300 pixels of its side.
    const std::vector<Row> rows{
        {"transparent", "15.6", transparent, {{"every pixel", whole, isClear}}},
        {"transparent", "26.0", transparent, {{"every pixel", whole, isClear}}},
        {"framed", "15.6", framed,
         {{"corner outside the inset", QRect(0, 0, 190, 190), isClear},
          {"rounded corner of the body", QRect(206, 206, 20, 20), isClear},
          {"frame on the left edge", QRect(200, 500, 8, 24), isFrame},
          {"body inside", QRect(230, 400, 560, 200), isBody}}},
        {"framed", "26.0", framed,
         {{"square corner, body to the canvas edge", QRect(0, 0, 12, 12), isBody},
          {"no frame where the classic one runs", QRect(190, 400, 30, 200), isBody},
          {"right and bottom edges", QRect(1000, 1000, 24, 24), isBody}}},
        {"glass over transparent", "15.6", glass,
         {{"body", QRect(300, 300, 400, 400), isGlass}, {"corner outside the inset", QRect(0, 0, 60, 60), isClear}}},
        {"glass over transparent", "26.0", glass, {{"whole canvas", QRect(2, 2, 1020, 1020), isGlass}}},
        {"vertical leading", "15.6", vertical, {}, QRect(102, 102, 300, 820)},
        {"vertical leading", "26.0", vertical, {}, QRect(102, 102, 300, 820)},
        {"vertical leading mirrored", "15.6", verticalMirrored, {}, QRect(102, 102, 300, 820)},
        {"horizontal trailing", "26.0", horizontalTrailing, {}, QRect(102, 622, 820, 300)},
        {"text border", "15.6", outlined, {}, QRect(102, 102, 820, 820)},
    };
    for (const Row& row : rows) {
        // Set before rendering, because the same design is drawn inset and rounded for 15.6 but
        // out to the canvas edge for 26.0.
        testing::setSystemVersion(row.system);
        const QImage image = renderIconImage(row.d);
        SCOPED_TRACE(std::string(row.design) + " on " + row.system);
        ASSERT_EQ(image.size(), QSize(1024, 1024));
        // Equality with the area's size means that every pixel passed, so a single stray one fails
        // the probe.
        for (const Probe& probe : row.probes)
            EXPECT_EQ(count(image, probe.area, probe.test), probe.area.width() * probe.area.height()) << probe.what;
        if (!row.textArea.isNull()) {
            const int inside = count(image, row.textArea, isWhite);
            // Without this minimum a label that was never drawn would pass the next check, as zero
            // inside equals zero overall.
            EXPECT_GT(inside, 500) << "label drawn in its band";
            EXPECT_EQ(count(image, whole, isWhite), inside) << "no label pixels outside its band";
        }
    }
    // A bold text border strokes the letter's outline in its colour, around the white fill.
    testing::setSystemVersion("15.6");
    const QImage outlinedImage = renderIconImage(outlined);
    EXPECT_GT(count(outlinedImage, whole, isFrame), 2000);
    EXPECT_GT(count(outlinedImage, whole, isWhite), 2000);
}

TEST_F(SpacerRenderTest, PreviewProbes)
{
    SpacerDesign transparent = body();
    transparent.isBackgroundTransparent = true;
    SpacerDesign glass = transparent;
    glass.isBackgroundGlass = true;
    auto preview = [](const SpacerDesign& d, double padding) {
        // A new QImage has undefined contents, so it is filled first; the checks for clear pixels
        // rely on that.
        QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        drawIconPreview(painter, d, QSizeF(100, 100), padding);
        return image;
    };
    // The two greys of the transparency checkerboard, 242 and 209 in 8 bits. They are 33 apart, so
    // a tolerance of 2 cannot confuse them.
    const QColor light = QColor::fromRgbF(0.95f, 0.95f, 0.95f);
    const QColor dark = QColor::fromRgbF(0.82f, 0.82f, 0.82f);

    testing::setSystemVersion("26.0");
    QImage image = preview(transparent, 0.1);
    // Stepping one column over changes the shade, and stepping one row down as well changes it
    // back, which tells a checkerboard from stripes.
    EXPECT_TRUE(near(image.pixelColor(2, 2), light, 2)) << "top-left square";
    EXPECT_TRUE(near(image.pixelColor(20, 2), dark, 2)) << "second column";
    EXPECT_TRUE(near(image.pixelColor(20, 20), light, 2));
    EXPECT_TRUE(isGlass(preview(glass, 0.1).pixelColor(50, 50))) << "glass wins over transparency";

    testing::setSystemVersion("15.6");
    image = preview(transparent, 0.0);
    // The centre of pixel (1, 1) is about 26 from the arc's centre at (20, 20), beyond the radius
    // of 20.
    EXPECT_TRUE(isClear(image.pixelColor(1, 1))) << "corner radius 20 cuts the corner";
    // Either shade will do: the point is that with no padding the board reaches the top edge.
    EXPECT_TRUE(near(image.pixelColor(50, 2), light, 2) || near(image.pixelColor(50, 2), dark, 2));
    image = preview(body(), 0.2);
    // A padding of 0.2 on 100 pixels puts the body's edge at 20, between the two probed columns 10
    // and 25.
    EXPECT_TRUE(isClear(image.pixelColor(10, 50))) << "classic body inset by the padding";
    EXPECT_TRUE(isBody(image.pixelColor(25, 50)));

    SpacerDesign labelled = body();
    labelled.iconText = "Hi";
    labelled.textOrientation = IconTextOrientation::horizontal;
    labelled.textAlignment = IconTextAlignment::leading;
    image = preview(labelled, 0.1);
    EXPECT_GT(count(image, QRect(10, 10, 80, 40), isWhite), 5) << "leading horizontal text near the top";
    EXPECT_EQ(count(image, QRect(0, 60, 100, 40), isWhite), 0);
    SpacerDesign empty = body();
    image = preview(empty, 0.1);
    EXPECT_EQ(count(image, QRect(0, 0, 100, 100), isWhite), 0) << "an empty label draws nothing";
}

TEST_F(SpacerRenderTest, LabelFitsItsIconAtEveryIconSize)
{
    // Labels the automatic size makes as large as they may be: one limited by the width, one by
    // the height, with descenders. Each icon file of the bundle is measured: where the label's
    // ink lies, and how wide it is against the width the label was fitted at.
    struct Label {
        const char* text;
        IconTextOrientation orientation;
    };
    const Label labels[] = {{"WORK", IconTextOrientation::horizontal},
                            {"Day\nplay\njoy", IconTextOrientation::horizontal},
                            {"Focus", IconTextOrientation::vertical}};
    const double inset = 0.1 * 1024; // the default padding
    const double area = 1024 - 2 * inset;
    testing::setSystemVersion("15.6");
    for (const Label& label : labels) {
        SpacerDesign d = body();
        d.iconText = label.text;
        d.textOrientation = label.orientation;
        // The fit is worked out in the units of the 1024 canvas, so below it is scaled down to
        // each file's size before comparing.
        const LabelFit fit = fittingFontSize(labelLines(QString::fromStdString(d.iconText)), area, area);
        const QImage icon = renderIconImage(d);
        for (int size : {16, 32, 128, 256, 512}) {
            SCOPED_TRACE(std::string(label.text) + " at " + std::to_string(size) + " px");
            const auto file = root.path() / ("icon_" + std::to_string(size) + ".png");
            ASSERT_TRUE(CustomSpaceService::writeResizedPNG(icon, file, size, size));
            const QImage image(QString::fromStdString(file.string()));
            ASSERT_EQ(image.size(), QSize(size, size));
            // Ink: a quarter of the way from the body's colour to the label's white, or more.
            QRect ink;
            // The threshold is 20 + 235 / 4 = 78 in red, the channel where body and label differ
            // most. Uniting single-pixel rectangles grows `ink` into the bounding box, and it
            // stays empty if nothing passes.
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    if (image.pixelColor(x, y).red() > kBody.red() + (255 - kBody.red()) / 4)
                        ink |= QRect(x, y, 1, 1);
            ASSERT_FALSE(ink.isEmpty()) << "the label is drawn";
            const double scale = size / 1024.0;
            // One pixel of slack on each side allows for smoothing when shrinking. At 16 px the
            // scale is 1/64, so the limits are 0.6 and 15.4 and ink may fill columns 1 to 14.
            const double lo = inset * scale - 1, hi = (1024 - inset) * scale + 1;
            EXPECT_GE(ink.left(), lo);
            EXPECT_GE(ink.top(), lo);
            EXPECT_LE(ink.right() + 1, hi);
            EXPECT_LE(ink.bottom() + 1, hi) << "nothing cut at the bottom";
            // A vertical label runs down the image, so its fitted width is compared with the ink's
            // height and the other way round.
            const bool across = label.orientation == IconTextOrientation::horizontal;
            const double drawnWidth = across ? ink.width() : ink.height();
            const double drawnHeight = across ? ink.height() : ink.width();
            EXPECT_LE(drawnWidth, fit.textWidth * scale + 2) << "drawn at the size it was fitted at";
            // Ink may be somewhat narrower than the measured text, which includes the space around
            // the letters. A fitted width of 800 at 128 px is 100 pixels, so 78 to 102 is
            // accepted.
            EXPECT_GE(drawnWidth, 0.8 * fit.textWidth * scale - 2);
            EXPECT_LE(drawnHeight, fit.textHeight * scale + 2);
        }
    }
}

TEST_F(SpacerRenderTest, LabelFitting)
{
    // No size can fit this line, so the search has to stop at its smallest size: 20 for the icon
    // and 6 for the preview. The single letter below tests the upper ends, 300 and 40.
    const std::vector<QString> longLine{QString(10000, QLatin1Char('W'))};
    EXPECT_EQ(fittingFontSize(longLine, 1024, 1024).fontSize, 20);
    EXPECT_EQ(previewAutoFontSize(longLine, 100, 100).fontSize, 6);
    EXPECT_EQ(fittingFontSize({"A"}, 1024, 1024).fontSize, 300);
    EXPECT_EQ(previewAutoFontSize({"A"}, 100, 100).fontSize, 40);

    // An empty line is measured as a space: only the height limits it.
    const LabelFit empty = fittingFontSize({""}, 1024, 100);
    EXPECT_GT(empty.textWidth, 0);
    // The label may take 0.85 of the height, here 85 of 100.
    EXPECT_LE(empty.textHeight, 85);

    // Three lines need three line heights and two gaps of 0.1499999999999999 line heights.
    const LabelFit three = fittingFontSize({"A", "B", "C"}, 1024, 1024);
    const double lineHeight = spacerLabelMetrics(spacerLabelFont(three.fontSize)).height();
    EXPECT_DOUBLE_EQ(three.textHeight, 3 * lineHeight + 2 * 0.1499999999999999 * lineHeight);
    EXPECT_LE(three.textHeight, 0.85 * 1024);
    // Three lines come to about 3.3 line heights and the limit is 870.4, so a line may be roughly
    // 263 high. Ten points more must overflow, which shows that the search did not stop early.
    const double biggerLine = spacerLabelMetrics(spacerLabelFont(three.fontSize + 10)).height();
    EXPECT_GT(3 * biggerLine + 2 * 0.1499999999999999 * biggerLine, 0.85 * 1024) << "the largest size that fits";

    // No painter: nothing drawn, no failure.
    QPainterPath path;
    // The path has a real area, so the null painter is the only reason for nothing to be drawn.
    path.addRect(0, 0, 10, 10);
    drawGlassBackground(nullptr, path, QRectF(0, 0, 10, 10));
}

} // namespace
} // namespace tarnwick::spacers
