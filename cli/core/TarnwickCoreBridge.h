#pragma once
// Everything the `tarnwick` command does below its command line: it reads the application's
// preset store by running the sqlite3 program on the store file, writes a preset to the Dock
// through dockutil or `defaults import`, reads the Dock back, records the applied preset in the
// state it shares with the application and closes applications that are not in the preset.
//
// It never talks to the running application, and its rules (lookup, messages) are its own. Every
// message is one line on the output stream it was given; failures end in an empty, absent or
// false result after at most one diagnostic line, never in an exception.
#include "cli/core/DockItemRow.h"
#include "core/docktiles/DockWritePlan.h"
#include "platform/foundation/Uuid.h"
#include "platform/workspace/RunningApplication.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// How long a Dock command may run before it is stopped, as in the application, and the time
// between the signals that stop it.
inline constexpr std::chrono::milliseconds kDockCommandTimeLimit{5000};
inline constexpr std::chrono::milliseconds kDockCommandSignalGrace{1000};

class TarnwickCoreBridge {
public:
    // One row of the preset list.
    struct Preset {
        std::int64_t id = 0;  // the row's store key (Z_PK): the "ID" of `list` and `apply --id`
        std::string name;     // "" when the preset has none
        std::string uuidHex;  // the stored UUID as 32 hexadecimal digits, "" when it has none

        // The preset's identifier, as the last-applied record holds it; none unless uuidHex is
        // 32 hexadecimal digits.
        std::optional<platform::Uuid> uuid() const;

        bool operator==(const Preset&) const = default;
    };

    explicit TarnwickCoreBridge(std::ostream& out = std::cout) : out_(out) {}

    // ---- The store ---------------------------------------------------------------------------

    // The query behind the preset list, run as `sqlite3 -json <store file> <query>`.
    static constexpr const char* kPresetListQuery =
        "SELECT Z_PK AS id, COALESCE(ZNAME, '') AS name, hex(ZID) AS uuidHex FROM ZDOCKPRESET "
        "ORDER BY ZORDER, ZCREATEDAT DESC;";

    // Every preset, by the store's order and then newest first; empty when the store cannot be
    // read (after a warning line).
    std::vector<Preset> fetchPresetList() const;
    // The same, but none when a store file exists and cannot be read (a damaged, truncated or
    // empty file, or anything but a regular file); a missing file is an empty library.
    std::optional<std::vector<Preset>> readPresetList() const;
    // The same rows handed one at a time to `visit`, without a list of them: false, after one
    // diagnostic line, when the store cannot be read, and then the rows visited already are not
    // the library and must be dropped. The texts are valid only during the call.
    using PresetRowVisitor = std::function<void(std::int64_t id, std::string_view name, std::string_view uuidHex)>;
    bool visitPresetList(const PresetRowVisitor& visit) const;
    // The preset's application list (Dock URL strings and spacer entries) in Dock order; an
    // absent list reads as empty. None when it cannot be read.
    std::optional<std::vector<std::string>> fetchPresetApps(std::int64_t key) const;
    // The preset's folder stacks, files and links in their order; none when they cannot be read.
    std::optional<std::vector<DockItemRow>> fetchPresetDockItems(std::int64_t key) const;

    // ---- Applying a preset -------------------------------------------------------------------

    // True when the preset was applied, or skipped as already active.
    bool applyPresetNamed(const std::string& name, bool native, bool skipIfActive) const;
    bool applyPresetWithID(std::int64_t key, bool native, bool skipIfActive) const;
    // The same, finding the preset in a list read already.
    bool applyPresetNamed(const std::vector<Preset>& presets, const std::string& name, bool native,
                          bool skipIfActive) const;
    bool applyPresetWithID(const std::vector<Preset>& presets, std::int64_t key, bool native, bool skipIfActive) const;
    bool applyPresetRecord(const Preset& preset, bool native, bool skipIfActive) const;

    // An executable dockutil: Homebrew's, /usr/local/bin's, the login shell's, then the copy in
    // the main bundle's Resources.
    std::optional<std::string> findDockutil() const;
    // Runs shell text through zsh with the application's limit for a Dock command
    // (kDockCommandTimeLimit; then SIGTERM, SIGINT and SIGKILL a second apart). True on exit
    // status 0; otherwise the program's output, or the time-out, follows a failure line. False
    // without a line when the tool was interrupted: the command is stopped, or not started.
    bool runDockCommand(const std::string& commandLine) const;
    // Runs shell text through zsh and gives what it printed (both streams); "" when that is not
    // UTF-8. The exit status is not looked at.
    std::string runLookupCommand(const std::string& commandLine) const;

    // The writers write the Dock's preferences only; the Dock write's transaction restarts the
    // Dock once every command succeeded.
    // Clears the Dock with dockutil and adds every entry and item with one command each. The
    // first failing command ends the write.
    bool writeWithDockutil(const std::vector<std::string>& applications, const std::vector<DockItemRow>& items,
                           const std::string& dockutilPath) const;
    // Builds both tile arrays and imports each from an XML file with `defaults import
    // com.apple.dock`.
    bool writeWithDefaults(const std::vector<std::string>& applications,
                           const std::vector<DockItemRow>& items) const;
    // `killall Dock` through runDockCommand after a write with `method`, and the pause while the
    // new Dock starts.
    bool restartDockAfterWrite(docktiles::WriteMethod method) const;

    // ---- Closing applications ----------------------------------------------------------------

    // With the setting "closeOtherApps" on, asks every running application that is not in
    // `applications` and may be closed to quit (AppClosingPolicy, with paths compared
    // standardised and no application of the product closed); "excludedApps" lists applications
    // that are always kept, each reported with a "Keeping" line. Reads both settings from the
    // standard defaults. A preset that names no application closes nothing.
    void closeAppsNotInPreset(const std::vector<std::string>& applications) const;
    // The same over a given list of running applications instead of the workspace's.
    void closeAppsNotInPreset(const std::vector<std::string>& applications,
                              const std::vector<platform::RunningApplication>& running) const;

    // ---- Reading the Dock --------------------------------------------------------------------

    // The Dock's application half as entries of a preset's application list; none when the Dock
    // cannot be read.
    std::optional<std::vector<std::string>> readCurrentDockApps() const;
    // Entries from the text `defaults read com.apple.dock persistent-apps` prints.
    std::optional<std::vector<std::string>> parseDockAppsOutput(std::string_view text) const;
    // `get-apps`: the Dock's applications, numbered, with readable names. False, after the
    // reason, when the Dock cannot be read.
    bool printDockApps() const;

    // The Dock's preferences as `defaults export com.apple.dock -` gives them (none when that
    // fails), and importing them back after a failed write.
    std::optional<std::string> exportDockPreferences() const;
    bool restoreDockPreferences(const std::string& exported) const;
    // At every start: a Dock write whose writer is gone (killed midway) is put back, or recorded
    // past the Dock's restart, and said in one line.
    void recoverInterruptedWrite() const;

private:
    void say(std::string_view line) const;

    std::ostream& out_;
};

} // namespace tarnwick
