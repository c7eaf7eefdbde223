#pragma once
// Links that dockutil cannot add. dockutil takes a link only in the form "scheme://…" (of any
// scheme but "file"); any other text, "mailto:a@b.example" and a bare host included, it looks up
// as a file, and the command fails. A writer that drives dockutil holds such links back and,
// once dockutil has added everything else, writes them into the Dock's preferences itself, each
// at its place among the other half's tiles, with one `defaults import`.
#include "platform/foundation/Expected.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::docktiles {

// True when dockutil adds `link` as a link tile.
bool dockutilTakesLink(std::string_view link);

// A link held back from dockutil, with the index its tile has among the other half's tiles.
struct HeldLink {
    std::size_t position = 0;
    std::string url;
    std::string label;
};

// The property list (XML) to import so that the Dock's other half, as `exportedPreferences`
// (the output of `defaults export com.apple.dock -`) holds it, gains a link tile for each held
// link at its position (in ascending order; a position past the end appends). The error is why
// the preferences could not be read.
Expected<std::string, std::string> preferencesWithHeldLinks(std::string_view exportedPreferences,
                                                            const std::vector<HeldLink>& links);

} // namespace tarnwick::docktiles
