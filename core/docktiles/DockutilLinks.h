#pragma once
// Links that dockutil cannot add. dockutil takes a link only in the form "scheme://…" (of any
// scheme but "file"); any other text, "mailto:a@b.example" and a bare host included, it looks up
// as a file, and the command fails. A writer that drives dockutil holds such links back and,
// once dockutil has added everything else, writes them into the Dock's preferences itself, each
// at its place among the other half's tiles, with one `defaults import`.
#include "platform/foundation/Expected.h"

#include <cstddef>
#include <functional>
#include <optional>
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
    std::optional<std::string> label; // none: a tile without one, as the preset holds it

    bool operator==(const HeldLink&) const = default;
};

// The property list (XML) to import so that the Dock's other half, as `exportedPreferences`
// (the output of `defaults export com.apple.dock -`) holds it, gains a link tile for each held
// link at its position (in ascending order; a position past the end appends). The error is why
// the preferences could not be read.
Expected<std::string, std::string> preferencesWithHeldLinks(std::string_view exportedPreferences,
                                                            const std::vector<HeldLink>& links);

// Writes the held links into the Dock's preferences through the writer's own export and import
// of them. None when they are written; else why they were left out, for the writer to say of
// each.
std::optional<std::string> writeHeldLinks(const std::vector<HeldLink>& links,
                                          const std::function<std::optional<std::string>()>& exportPreferences,
                                          const std::function<bool(const std::string&)>& importPreferences);

} // namespace tarnwick::docktiles
