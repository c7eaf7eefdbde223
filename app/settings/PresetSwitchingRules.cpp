/*
 * Pure functions over values: the list functions take a copy, edit it and return it, so the caller
 * must store the result. The two slider functions convert between stored seconds and 5-second
 * steps, and both clamp, so out-of-range input cannot leave 5 to 60.
 */
#include "app/settings/PresetSwitchingRules.h"

#include "platform/foundation/Json.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace tarnwick::settings {

std::vector<std::string> addingExcludedApp(std::vector<std::string> list, const std::string& path)
{
    if (std::find(list.begin(), list.end(), path) == list.end())
        list.push_back(path);
    return list;
}

std::vector<std::string> removingExcludedApp(std::vector<std::string> list, const std::string& path)
{
    std::erase(list, path);
    return list;
}

QString excludedAppDisplayName(const std::string& appPath)
{
    std::string path = appPath;
    // filename() is empty for a path ending in a slash, so "/Apps/Foo.app/" is trimmed first and
    // gives "Foo".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    QString name = QString::fromStdString(std::filesystem::path(path).filename().string());
    name.remove(QStringLiteral(".app"), Qt::CaseSensitive);
    return name;
}

std::vector<std::string> togglingExcludedPreset(std::vector<std::string> list, const std::string& presetId)
{
    if (std::find(list.begin(), list.end(), presetId) != list.end())
        std::erase(list, presetId);
    else
        list.push_back(presetId);
    return list;
}

std::optional<QString> presetAppsCountLine(const std::optional<std::string>& apps)
{
    if (!apps)
        return std::nullopt;
    auto parsed = platform::json::parse(*apps);
    if (!parsed || !parsed->is_array())
        return std::nullopt;
    for (const auto& entry : *parsed)
        if (!entry.is_string())
            return std::nullopt;
    return QString("%1 apps").arg(parsed->size());
}

QString autoCloseSecondsLabel(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("—");
    // Formatting the truncated double avoids an out-of-range integer conversion.
    double whole = std::trunc(seconds);
    if (whole == 0)
        whole = 0; // no "-0s"
    return QString::number(whole, 'f', 0) + "s";
}

int autoCloseSliderPosition(double seconds)
{
    // NaN compares false with both bounds, so clamp would pass it on to lround.
    if (std::isnan(seconds))
        return 5;
    const double clamped = std::clamp(seconds, 5.0, 60.0);
    // Halves round up: 7.5 gives 1.5, then 2, then position 10; 7.4 gives 5.
    return static_cast<int>(std::lround(clamped / 5.0)) * 5;
}

double autoCloseSecondsForSlider(int position)
{
    const int clamped = std::clamp(position, 5, 60);
    // Integer rounding to the nearest step: 7 gives 9 / 5 = 1 and so 5, 8 gives 10 / 5 = 2 and so
    // 10.
    return static_cast<double>(((clamped + 2) / 5) * 5);
}

QString savedContextStatusLine(const std::optional<std::string>& status)
{
    if (status && !status->empty())
        return "Status: " + QString::fromStdString(*status);
    return QStringLiteral("Status not set");
}

} // namespace tarnwick::settings
