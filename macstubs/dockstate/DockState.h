#pragma once
// The state the stand-in Dock publishes when it starts: what a user would see in the Dock.
//
// File: ~/Library/Caches/com.apple.dock/stand-in-state.json, replaced atomically (a complete
// temporary file renamed over it) every time a Dock starts, so readers never see half a file.
//
//   {
//     "pid": 4242,                          the Dock's process id
//     "startTime": "2026-12-14T08:30:00.123Z",   wall clock, UTC
//     "startMonotonicNanoseconds": 123456789,    CLOCK_MONOTONIC (std::chrono::steady_clock)
//     "orientation": "bottom",              the domain's "orientation" ("bottom" when unset)
//     "tiles": [                            persistent-apps, then persistent-others, in order
//       {"section": "apps", "kind": "application", "tileType": "file-tile", "label": "Safari",
//        "url": "file:///…/Applications/Safari.app/", "bundleIdentifier": "com.apple.Safari"},
//       {"section": "apps", "kind": "small-spacer", "tileType": "small-spacer-tile"},
//       {"section": "others", "kind": "folder", "tileType": "directory-tile", "label": "Downloads",
//        "url": "file:///…/Downloads/", "displayAs": "folder", "showAs": "grid",
//        "arrangement": "date added"}
//     ],
//     "runningApplications": [              running applications without a persistent tile,
//       {"pid": 4300, "bundleIdentifier": "com.ovrin.Tarnwick", "label": "Tarnwick",
//        "frame": {"x": 600, "y": 740, "width": 56, "height": 56}}      (frame when drawn)
//     ]
//   }
//
// "kind" is one of application (a file tile of the apps half), file (a file tile of the others
// half), folder, url, spacer, small-spacer, other. "label", "url" and "bundleIdentifier" are
// present when the tile has them; the three folder settings only for folders.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::dockkit {

struct DockStateTile {
    std::string section;  // "apps" or "others"
    std::string kind;
    std::string tileType; // the tile's "tile-type" ("" when it had none)
    std::optional<std::string> label;
    std::optional<std::string> url;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> displayAs;   // "stack" or "folder"
    std::optional<std::string> showAs;      // "auto", "fan", "grid" or "list"
    std::optional<std::string> arrangement; // "name", "date added", ...
    bool operator==(const DockStateTile&) const = default;
};

// A running application that announced itself (~/Library/Caches/com.apple.dock/running).
struct DockStateRunningApp {
    struct Frame {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Frame&) const = default;
    };
    pid_t pid = 0;
    std::string bundleIdentifier;
    std::string label;
    std::optional<Frame> frame;
    bool operator==(const DockStateRunningApp&) const = default;
};

struct DockState {
    pid_t pid = 0;
    std::string startTime;
    std::int64_t startMonotonicNanoseconds = 0;
    std::string orientation = "bottom";
    std::vector<DockStateTile> tiles;
    std::vector<DockStateRunningApp> runningApplications;

    // The tiles of one half, in order.
    std::vector<DockStateTile> section(const std::string& name) const;
};

// ~/Library/Caches/com.apple.dock/stand-in-state.json under the current $HOME.
std::filesystem::path dockStateFile();

// None when the file is missing or is not a state this module wrote.
std::optional<DockState> readDockState(const std::filesystem::path& file = dockStateFile());
// Writes the whole file atomically; false when it could not be written.
bool writeDockState(const DockState& state, const std::filesystem::path& file = dockStateFile());

} // namespace tarnwick::dockkit
