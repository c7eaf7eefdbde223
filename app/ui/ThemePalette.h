#pragma once
// The theme's colours as Qt palettes for the window roots. Each installed root keeps following
// ThemeManager: a theme switch or a change of the system appearance recolours it.
#include "app/appsettings/ThemeManager.h"

#include <QColor>
#include <QPalette>

#include <optional>

class QWidget;

namespace tarnwick {

QColor toQColor(const CodableColor& color);
// The palette of one colour set: window and base from the background and surface colours,
// text from the text colours, highlight and links from the accent.
QPalette themePalette(const ThemeColors& colors);

// Makes `colors` the application's palette (every widget without colours of its own takes them);
// without colours, the palette the application started with comes back.
void setApplicationThemeColors(const std::optional<ThemeColors>& colors);

// Colours `root` now and on every later theme or appearance change, for the root's lifetime.
void installThemePalette(QWidget* root, ThemeManager& manager);
// The same with the shared manager, once the application has made it (start-up does, before
// any window); before that the root keeps Qt's palette.
void installThemePalette(QWidget* root);

// Watches the global domain's "AppleInterfaceStyle" and tells ThemeManager when it changes.
void watchSystemAppearance(ThemeManager& manager = ThemeManager::shared());

} // namespace tarnwick
