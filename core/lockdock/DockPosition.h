#pragma once
// The screen edge that holds the Dock, as the Dock's "orientation" preference names it.
#include <optional>
#include <string>

// Its own namespace: Pelloray's dock records have a DockPosition of their own, with a top.
namespace tarnwick::lockdock {

enum class DockPosition { bottom, left, right };

// "left" and "right" in any case with surrounding blanks and line ends; anything else, and no
// value at all, is the bottom.
DockPosition dockPositionFromOrientation(const std::optional<std::string>& orientation);

} // namespace tarnwick::lockdock
