#pragma once
// Colours chosen so that what they draw can be read: text on a coloured fill, a tinted text on
// its own wash, and focus marks. Every theme has to work in both appearances, and some of its
// colours (Neon's electric green, Default's teal) are too light for white text or too close to
// their ground; these helpers keep the theme's colour where it reads and otherwise move to the
// nearest one that does, with WCAG's measure of contrast.
#include <QColor>
#include <QFont>

#include <initializer_list>

namespace tarnwick::ui {

// WCAG's floors: body text, large text (18 pt, or bold from 14 pt), and marks that are not text
// (focus marks, the outline that tells a control from its ground).
inline constexpr double kTextContrast = 4.5;
inline constexpr double kLargeTextContrast = 3.0;
inline constexpr double kMarkContrast = 3.0;
// What the application computes its colours to: a little above those floors, because small text
// and thin marks are drawn antialiased and reach their colour only in part of their pixels.
inline constexpr double kDrawnTextContrast = 5.5;
inline constexpr double kDrawnMarkContrast = 3.5;
// Captions and hints under 12 pixels, whose strokes are mostly antialiased.
inline constexpr double kDrawnSmallTextContrast = 6.5;
// The same for text in `font`: the smaller the text, the more of its strokes fall between pixels.
double drawnTextContrast(const QFont& font);

// WCAG's contrast ratio of two colours (1 to 21); their alpha is ignored.
double contrastRatio(const QColor& a, const QColor& b);

// `top` as it shows when laid over the opaque `ground` (its alpha blended in).
QColor over(const QColor& top, const QColor& ground);

// The current theme's two text colours: the light appearance's (dark ink) and the dark
// appearance's (light ink).
struct TextInks {
    QColor dark;
    QColor light;
};
TextInks themeTextInks();

// The colour for text drawn on the opaque `fill`: `preferred` when it reaches `floor` there;
// otherwise whichever of the theme's two text colours reads better, or black or white when
// neither reaches the floor.
QColor readableTextOn(const QColor& fill, const QColor& preferred = QColor(Qt::white), double floor = kTextContrast);

// `tint` for text or a mark on the opaque `ground`: itself when it reaches `floor` there;
// otherwise deepened toward the theme's text colour that reads better on `ground`, only as far as
// the floor needs, so a warning stays amber and a success stays green.
QColor readableTint(const QColor& tint, const QColor& ground, double floor = kTextContrast);
// The same for a tint drawn on each of `grounds` (a card shown on the page and inside a section):
// deepened until it reads on all of them.
QColor readableTint(const QColor& tint, std::initializer_list<QColor> grounds, double floor = kTextContrast);

// The colour of a focus mark drawn on the opaque `ground`: the theme's accent where it stands out
// there as text would (4.5:1, a margin over the 3:1 marks need, for grounds known only roughly),
// else the accent deepened until it does.
QColor focusMarkColor(const QColor& ground);
// The same for a mark that lies between several grounds (a ring on a row's edge, between the
// list and the row's selection wash): deepened until it stands out from each of them.
QColor focusMarkColor(std::initializer_list<QColor> grounds);

} // namespace tarnwick::ui
