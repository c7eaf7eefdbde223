#pragma once
// Which running applications "Close apps that aren't in the preset" may quit after a preset was
// applied: the rules the application and the command-line tool share. Reading the settings,
// printing and quitting stay with each of them.
//
// An application is never closed when it has no bundle identifier or bundle, is this program,
// is not a regular (Dock-visible) application, or is Apple's and not one of the everyday
// applications listed below (Safari web applications count as the user's own). Of the rest, those
// on the keep-open list ("excludedApps") are kept, then those the preset holds; every other one
// is closed. A preset that names no application closes nothing: comparing against an empty or
// unreadable list, or one holding only folders, would quit everything the user has open.
#include "platform/workspace/RunningApplication.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class AppClosingPolicy {
public:
    // How preset entries and the keep-open list are compared with a running bundle's path.
    enum class PathMatching {
        // The path of each URL as it is (the application's rule).
        exact,
        // Paths decoded once more when that works (entries stored encoded twice), then
        // standardised: no closing "/", no "." or ".." components (the command-line tool's rule).
        standardized,
    };

    struct Options {
        PathMatching paths = PathMatching::exact;
        // An identifier holding this text is never closed; empty: no such rule. The tool passes
        // "Tarnwick" so that no application of the product is closed, not only its own.
        std::string neverCloseIdentifiersContaining;
    };

    enum class Verdict {
        close,       // not in the preset: quit it
        inPreset,    // the preset holds it
        keptOpen,    // on the keep-open list (checked before the preset)
        neverClosed, // one of the applications the step never touches
    };

    // `presetApps` are the preset's application entries (URL strings; spacer entries are left
    // out); `keepOpen` the paths of "excludedApps"; `ownIdentifier` the program's own bundle
    // identifier.
    AppClosingPolicy(const std::vector<std::string>& presetApps, const std::vector<std::string>& keepOpen,
                     std::optional<std::string> ownIdentifier, Options options);

    // False when the preset names no application (no entries, only spacers, none that reads as a
    // URL, or only folders and files, whose paths name no ".app" bundle): then nothing may be
    // closed.
    bool namesApplications() const { return namesApplications_; }
    // What to do with `application`; when namesApplications() is false, callers close nothing.
    Verdict verdict(const platform::RunningApplication& application) const;
    // The path the preset and the keep-open list are compared with; "" when it has no bundle.
    std::string bundlePath(const platform::RunningApplication& application) const;

    // The everyday Apple applications that may be closed (26, compared exactly).
    static const std::vector<std::string>& closableAppleBundleIDs();
    // The line both print when the preset names no application.
    static constexpr std::string_view kNothingToCompareLine = "Skipping app closure - the preset lists no applications";

private:
    std::string comparable(std::string path) const;

    Options options_;
    std::optional<std::string> ownIdentifier_;
    std::vector<std::string> presetPaths_;
    std::vector<std::string> keepOpen_;
    bool namesApplications_ = false;
};

} // namespace tarnwick
