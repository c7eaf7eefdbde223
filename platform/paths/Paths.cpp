#include "platform/paths/Paths.h"

namespace tarnwick::platform::paths {
fs::path home() { return {}; }
fs::path libraryDir() { return {}; }
fs::path preferencesDir() { return {}; }
fs::path preferencesFile(std::string_view) { return {}; }
fs::path applicationSupportDir() { return {}; }
fs::path storeFile() { return {}; }
fs::path themesDir() { return {}; }
fs::path customSpacesDir() { return {}; }
fs::path logsDir() { return {}; }
fs::path appGroupContainer() { return {}; }
fs::path systemRoot() { return "/"; }
fs::path systemPath(std::string_view p) { return fs::path(p); }
fs::path systemProgram(std::string_view p) { return fs::path(p); }
fs::path findInPath(std::string_view) { return {}; }
fs::path libexecDir() { return {}; }
fs::path mainBundle() { return {}; }
fs::path currentExecutable() { return {}; }
fs::path privateTempDir() { return {}; }
}
