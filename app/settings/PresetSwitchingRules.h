#pragma once
// The rules of the Presets & Switching page that need no screen: the two lists it edits (the
// applications always kept open, the excluded presets), the names and counts its rows show, and
// the seconds label of the auto-close slider.
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::settings {

// Appends `path` unless an equal entry is present.
std::vector<std::string> addingExcludedApp(std::vector<std::string> list, const std::string& path);
// Removes every entry equal to `path`; the others keep their order.
std::vector<std::string> removingExcludedApp(std::vector<std::string> list, const std::string& path);
// The last path component with every ".app" removed (case-sensitive): "Foo.apple.app" → "Foole".
QString excludedAppDisplayName(const std::string& appPath);

// Toggles a preset's id text: every copy removed when present, else appended at the end.
std::vector<std::string> togglingExcludedPreset(std::vector<std::string> list, const std::string& presetId);
// "<n> apps" when `apps` decodes as a JSON array of strings, else none.
std::optional<QString> presetAppsCountLine(const std::optional<std::string>& apps);

// The label of the auto-close slider: the stored seconds with the fraction dropped and "s";
// "—" for a value that is not a finite number.
QString autoCloseSecondsLabel(double seconds);
// Where the slider (5 to 60, step 5) stands for a stored value: the nearest step, the ends for
// values outside the range, the lower end for a value that is not a number.
int autoCloseSliderPosition(double seconds);
// The stored value for a slider position: a multiple of 5 between 5 and 60.
double autoCloseSecondsForSlider(int position);

// The status line of a Saved Context row.
QString savedContextStatusLine(const std::optional<std::string>& status);

} // namespace tarnwick::settings
