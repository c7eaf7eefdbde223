#pragma once
// Every location Tarnwick reads or writes, computed in one place. Each function reads the
// environment when called, so a test that sets HOME or TARNWICK_ROOT sees the change at once.
//
//   home                          $HOME
//   ~/Library/Preferences/<domain>.plist
//   ~/Library/Application Support/Tarnwick/ (Tarnwick.sqlite, Themes/, CustomSpaces/)
//   ~/Library/Group Containers/group.com.ovrin.zarnholt/ (mode 0700)
//   ~/Library/Logs/Tarnwick/
//   system folders and programs   $TARNWICK_ROOT + the macOS path (unset = "/")
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform::paths {

namespace fs = std::filesystem;

// NSHomeDirectory: $HOME, else the home folder of the user in the password database.
fs::path home();

fs::path libraryDir();                          // ~/Library
fs::path preferencesDir();                      // ~/Library/Preferences
fs::path preferencesFile(std::string_view domain); // ~/Library/Preferences/<domain>.plist
fs::path applicationSupportDir();               // ~/Library/Application Support/Tarnwick
fs::path storeFile();                           // .../Application Support/Tarnwick/Tarnwick.sqlite
fs::path themesDir();                           // .../Application Support/Tarnwick/Themes
fs::path customSpacesDir();                     // .../Application Support/Tarnwick/CustomSpaces
fs::path logsDir();                             // ~/Library/Logs/Tarnwick

inline constexpr std::string_view kAppGroupIdentifier = "group.com.ovrin.zarnholt";
// ~/Library/Group Containers/group.com.ovrin.zarnholt, created with mode 0700 when absent
// (as the system creates an application group container on first use).
fs::path appGroupContainer();
// containerURL(forSecurityApplicationGroupIdentifier:): ~/Library/Group Containers/<identifier>,
// created with mode 0700 when absent. None when the identifier is not a plain file name or the
// container cannot be used safely: not a folder, a symbolic link, or owned by another user.
std::optional<fs::path> containerForApplicationGroup(std::string_view identifier);
// Whether a defaults suite of this name lives in its application group's container (names of
// the form "group.<...>", as on macOS).
bool isApplicationGroupIdentifier(std::string_view name);
// The preferences file of an application-group suite:
// <container>/Library/Preferences/<identifier>.plist; none when the container is unusable.
std::optional<fs::path> applicationGroupPreferencesFile(std::string_view identifier);

// $TARNWICK_ROOT, or "/" when unset or empty.
fs::path systemRoot();
// A macOS system path ("/Applications", "/usr/local/bin") under the system root.
fs::path systemPath(std::string_view macPath);
// A system program the code runs by absolute path ("/usr/bin/defaults"): the root path when a
// file exists there, else our stand-in of the same base name in libexecDir(), else the first
// executable of that name on PATH. When none exists the root path is returned, so running it
// reports the missing program.
fs::path systemProgram(std::string_view macPath);
// The first executable file called `name` in the folders of $PATH (or of `searchPath`, a
// PATH-style list); empty when none. A name with a "/" is taken as a path.
fs::path findInPath(std::string_view name);
fs::path findInPath(std::string_view name, std::string_view searchPath);

// The desktop's own folders (XDG base directories): $XDG_CONFIG_HOME, else ~/.config; and
// $XDG_DATA_HOME, else ~/.local/share. A relative value is ignored, as the standard says.
fs::path xdgConfigHome();
fs::path xdgDataHome();
// ~/Library/Caches.
fs::path cachesDir();

// The stand-in programs: $TARNWICK_LIBEXEC, else the "libexec" folder beside the main bundle
// (beside Tarnwick.app; for a stand-in itself, its own folder).
fs::path libexecDir();

// Bundle.main: the X.app that holds this executable in X.app/Contents/MacOS, else
// $TARNWICK_BUNDLE (for programs outside a bundle, such as tests), else the folder of the
// executable (as Foundation answers for a bare program).
fs::path mainBundle();
// /proc/self/exe resolved.
fs::path currentExecutable();

// NSTemporaryDirectory: a private folder of this user with mode 0700, the first of these that
// can be used safely:
//   $XDG_RUNTIME_DIR/tarnwick
//   $XDG_CACHE_HOME (else ~/.cache) /tarnwick-runtime, one folder per user that no other user can
//     take first (unless its path is too long for the sockets kept in it)
//   $TMPDIR (or /tmp) /tarnwick-<uid>
//   a folder made by mkdtemp for this process alone, removed when the process ends.
// A folder is used only when it is a real folder (never a link) owned by this user; one of ours
// with other modes is set to 0700 and whatever other users own in it is removed.
// Throws std::system_error when no folder can be made.
fs::path privateTempDir();
// Removes, with its contents, the folder privateTempDir made for this process with mkdtemp (the
// others are shared and stay), at once rather than when the process ends. A later
// privateTempDir makes a new one.
void releasePrivateTempDir();

} // namespace tarnwick::platform::paths
