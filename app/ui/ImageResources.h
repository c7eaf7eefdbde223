#pragma once
// The bundle's images and symbols, found by one lookup for every name: Contents/Resources/<name>
// with ".svg" or ".png". A name without a file gives a generic icon, never an empty one.
#include <QIcon>

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick {

std::optional<std::filesystem::path> imageResourcePath(const std::string& name);
bool hasImageResource(const std::string& name);
// The icon of a name, or the style's generic icon.
QIcon resourceIcon(const std::string& name);

} // namespace tarnwick
