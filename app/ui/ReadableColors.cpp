/*
 * Picks colours that keep a wanted contrast with the ground they are drawn on. Contrast is
 * computed from luminance, which ignores alpha, so colours are made opaque first and a translucent
 * one should go through over() to be judged as it is drawn. Text falls back from the preferred
 * colour to a theme ink and then to black or white, while tints move step by step towards the ink
 * so they keep as much of their hue as the floor allows.
 */
#include "app/ui/ReadableColors.h"

#include "app/ui/SettingsStyle.h"

#include <algorithm>
#include <cmath>

#include <QFontInfo>

namespace tarnwick::ui {

namespace {

double luminance(const QColor& c)
{
    // Undoes the sRGB encoding so the weights, which add up to 1, apply to linear light: black
    // gives 0 and white 1.
    auto channel = [](double s) { return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor opaque(QColor c)
{
    c.setAlphaF(1.0f);
    return c;
}

// Blends the encoded channel values, with 0 giving `from` and 1 giving `to`; the result is opaque.
QColor mix(const QColor& from, const QColor& to, double amount)
{
    auto channel = [&](double a, double b) { return static_cast<float>(a + (b - a) * amount); };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                            channel(from.blueF(), to.blueF()));
}

// Of the theme's two text colours, the one that reads better on `ground`.
QColor betterInk(const QColor& ground)
{
    const TextInks inks = themeTextInks();
    return contrastRatio(inks.dark, ground) >= contrastRatio(inks.light, ground) ? inks.dark : inks.light;
}

QColor themeAccent()
{
    return settings::SettingsTheme::color(settings::SettingsTheme::instance().colors().accentColor);
}

} // namespace

double drawnTextContrast(const QFont& font)
{
    const QFontInfo info(font);
    const double points = info.pointSizeF();
    // Large text is settled by point size first; the pixel sizes below grade the rest, with
    // smaller text asking for more.
    if (points >= 18 || (info.bold() && points >= 14))
        return kDrawnMarkContrast;
    const int pixels = info.pixelSize();
    return pixels >= 16 ? 5.0 : pixels >= 12 ? kDrawnTextContrast : kDrawnSmallTextContrast;
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    // The order of the arguments does not matter. The 0.05 keeps black from dividing by zero:
    // white against black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& top, const QColor& ground)
{
    // The top colour's alpha is the share of the way from the ground: black at 25 % over white
    // gives channels of 0.75.
    return mix(opaque(ground), opaque(top), top.alphaF());
}

TextInks themeTextInks()
{
    const ThemeManager* manager = settings::SettingsTheme::instance().manager();
    auto text = [&](ColorScheme scheme) {
        return opaque(settings::SettingsTheme::color(manager ? manager->colorsForScheme(scheme).textColor
                                                             : ThemeManager::currentColors(scheme).textColor));
    };
    return {text(ColorScheme::light), text(ColorScheme::dark)};
}

QColor readableTextOn(const QColor& fill, const QColor& preferred, double floor)
{
    const QColor ground = opaque(fill);
    if (preferred.isValid() && contrastRatio(opaque(preferred), ground) >= floor)
        return opaque(preferred);
    const QColor ink = betterInk(ground);
    if (contrastRatio(ink, ground) >= floor)
        return ink;
    // The better of black and white reaches at least about 4.58 on any ground, so a higher floor
    // can go unmet; the result is then the strongest candidate, with ties going to the theme's
    // ink.
    const QColor black(Qt::black), white(Qt::white);
    const QColor extreme = contrastRatio(black, ground) >= contrastRatio(white, ground) ? black : white;
    return contrastRatio(extreme, ground) > contrastRatio(ink, ground) ? extreme : ink;
}

QColor readableTint(const QColor& tint, const QColor& ground, double floor)
{
    const QColor base = opaque(tint), back = opaque(ground);
    if (contrastRatio(base, back) >= floor)
        return base;
    const QColor ink = betterInk(back);
    // Twenty steps find the floor within 5 % of the way to the ink; the ink itself ends the walk.
    for (int step = 1; step < 20; ++step) {
        // The first step that passes wins: if 12 % of the way would do, step 3 returns the 15 %
        // mix.
        const QColor deeper = mix(base, ink, step / 20.0);
        if (contrastRatio(deeper, back) >= floor)
            return deeper;
    }
    // Stands in for step 20, the pure ink, and goes on to black or white where even that falls
    // short.
    return readableTextOn(back, ink, floor);
}

QColor readableTint(const QColor& tint, std::initializer_list<QColor> grounds, double floor)
{
    // The grounds of one appearance are all light or all dark, so deepening for one never undoes
    // another.
    QColor colour = tint;
    // Each ground starts from the colour the one before it left; an empty list returns the tint as
    // given, alpha included.
    for (const QColor& ground : grounds)
        colour = readableTint(colour, ground, floor);
    return colour;
}

QColor focusMarkColor(const QColor& ground)
{
    return readableTint(themeAccent(), ground, kTextContrast);
}

QColor focusMarkColor(std::initializer_list<QColor> grounds)
{
    return readableTint(themeAccent(), grounds, kTextContrast);
}

} // namespace tarnwick::ui
