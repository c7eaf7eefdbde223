/*
 * Builds the colours, button style, symbols and text labels of the action sheets.
 * SheetColors::current takes a snapshot from the theme and the widget's palette, and the other
 * helpers work from the colours they are handed. Nothing here follows theme changes: after one,
 * the caller takes a new snapshot and applies the styles and pixmaps again. Unlike the fixed point
 * sizes of the settings pages, text sizes here are multiples of a base font.
 */
#include "app/ui/SheetStyle.h"

#include "app/appsettings/ThemeManager.h"
#include "app/ui/ImageResources.h"
#include "app/ui/PlainText.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/SettingsStyle.h"
#include "app/ui/ThemePalette.h"

#include <QPainter>
#include <QSvgRenderer>

namespace tarnwick::actionviews {

SheetColors SheetColors::current(const QPalette& palette)
{
    // The application's theme in its effective appearance: the one the application palette follows.
    const ThemeColors theme = settings::SettingsTheme::instance().colors();
    SheetColors colors;
    colors.primary = toQColor(theme.primaryColor);
    colors.warning = toQColor(theme.warningColor);
    colors.background = toQColor(theme.backgroundColor);
    colors.text = toQColor(theme.textColor);
    colors.controlBackground = palette.color(QPalette::Button);
    colors.separator = palette.color(QPalette::Mid);
    colors.textBackground = palette.color(QPalette::Base);
    // Captions and hints sit on the sheet, on its cards and in its fields, and many are small:
    // the theme's secondary colour, deepened where it would not read on one of them.
    colors.secondaryText = ui::readableTint(toQColor(theme.secondaryTextColor),
                                            {colors.background, ui::over(colors.controlBackground, colors.background),
                                             ui::over(colors.textBackground, colors.background)},
                                            ui::kDrawnSmallTextContrast);
    return colors;
}

QColor prominentLabel(const SheetColors& colors)
{
    return ui::readableTextOn(colors.primary, Qt::white, ui::kDrawnTextContrast);
}

QString prominentButtonStyle(const SheetColors& colors, int radius, const QString& padding)
{
    const QColor label = prominentLabel(colors);
    const QColor darker = colors.primary.darker(115), lighter = colors.primary.lighter(115);
    // Picks the pressed fill with the higher contrast to the label, and the darker one on a tie. A
    // white label thus gets the darker fill.
    const QColor pressed = ui::contrastRatio(label, darker) >= ui::contrastRatio(label, lighter) ? darker : lighter;
    // The three-string arg() fills %1 to %3 in one step; the later calls each fill the lowest
    // marker left, so radius must come before padding.
    return QString("QPushButton { background: %1; color: %3; border-radius: %4px; padding: %5; }"
                   "QPushButton:pressed { background: %2; }")
        .arg(css(colors.primary), css(pressed), css(label))
        .arg(radius)
        .arg(padding);
}

QColor withAlpha(QColor color, double opacity)
{
    // Multiplies the alpha already there: a colour at 0.5 given opacity 0.5 ends at 0.25. Opacity
    // belongs in 0 to 1.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QString css(const QColor& color)
{
    return QString("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

QPixmap symbolPixmap(const std::string& name, int size, const QColor& color, qreal dpr)
{
    // Allocated in device pixels and then tagged with the ratio, so size 16 at ratio 2 holds 32 by
    // 32 pixels while the drawing below still counts to 16.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap's contents are undefined, and the SourceIn fill below would colour whatever
    // alpha was left in it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (auto path = imageResourcePath(name)) {
        QSvgRenderer renderer(QString::fromStdString(path->string()));
        QSizeF natural = renderer.defaultSize();
        QRectF target(0, 0, size, size);
        if (natural.width() > 0 && natural.height() > 0) {
            // Fits the image into the square and centres it: a 20 by 10 image at size 16 becomes
            // 16 by 8, placed 4 down. Without a usable natural size the image fills the whole
            // square.
            natural.scale(size, size, Qt::KeepAspectRatio);
            target = QRectF((size - natural.width()) / 2, (size - natural.height()) / 2, natural.width(),
                            natural.height());
        }
        renderer.render(&p, target);
        // From here the fill colours only what the renderer painted, weighted by its alpha, so
        // smooth edges survive.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRect(0, 0, size, size), color);
    } else {
        // The generic icon keeps its own colours; the requested colour is not applied.
        resourceIcon(name).paint(&p, QRect(0, 0, size, size));
    }
    return pixmap;
}

QLabel* symbolLabel(const std::string& name, int size, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(symbolPixmap(name, size, color, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(qs(name));
    label->setStyleSheet("background: transparent;");
    return label;
}

QFont styledFont(const QFont& baseFont, TextStyle style, QFont::Weight weight)
{
    QFont font = baseFont;
    // A font sized in pixels reports -1 for its point size, so 10 stands in as the base. On a
    // 10-point base a title gets 19 points and a caption 8.5.
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (style) {
    case TextStyle::title: font.setPointSizeF(base * 1.9); break;
    case TextStyle::title2: font.setPointSizeF(base * 1.6); break;
    case TextStyle::title3: font.setPointSizeF(base * 1.4); break;
    case TextStyle::headline:
        font.setPointSizeF(base * 1.1);
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::subheadline: font.setPointSizeF(base * 0.95); break;
    case TextStyle::body: break;
    case TextStyle::caption: font.setPointSizeF(base * 0.85); break;
    case TextStyle::caption2: font.setPointSizeF(base * 0.78); break;
    }
    // Applied after the switch, so an explicit weight overrides the headline's DemiBold. Normal
    // means "keep what the style chose" and cannot lighten a headline or a bold base font.
    if (weight != QFont::Normal)
        font.setWeight(weight);
    return font;
}

QLabel* textLabel(const QString& text, TextStyle style, const QColor& color, QWidget* parent, QFont::Weight weight)
{
    // Plain text, reordering marks written out: sheets show names of applications, presets,
    // profiles and files.
    auto* label = new QLabel(parent);
    ui::setPlainText(label, text);
    // The base is the label's own font, which it inherits from its parent, so the same style can
    // differ in size between parents.
    label->setFont(styledFont(label->font(), style, weight));
    label->setStyleSheet(QString("color: %1; background: transparent;").arg(css(color)));
    label->setWordWrap(true);
    // The accessible name gets the text as passed in, not the form setPlainText prepared for
    // display.
    label->setAccessibleName(text);
    return label;
}

} // namespace tarnwick::actionviews
