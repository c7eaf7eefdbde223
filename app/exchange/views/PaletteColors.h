#pragma once
// The theme colours the share views draw with, read from the widget's palette. This is the one
// place to switch to the application's theme colours (light and dark) once they are available.
#include <QColor>
#include <QPalette>

namespace tarnwick::exchange_views {

struct PaletteColors {
    QColor primary;       // prominent buttons and accents
    QColor background;
    QColor surface;
    QColor text;          // text on prominent buttons
    QColor secondaryText;
};

// Dark when the window colour is darker than its text.
inline bool isDarkAppearance(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

inline PaletteColors paletteColors(const QPalette& palette)
{
    return {palette.color(QPalette::Highlight), palette.color(QPalette::Window), palette.color(QPalette::Base),
            palette.color(QPalette::HighlightedText), palette.color(QPalette::PlaceholderText)};
}

} // namespace tarnwick::exchange_views
