#pragma once
// Shared by the spacer tests: a Qt application for fonts, pictures, and spacer folder helpers.
#include "app/spacers/CustomSpaceService.h"

#include <QColor>
#include <QImage>

#include <filesystem>
#include <string>

namespace tarnwick::testing {

// A picture of one colour.
QImage solidImage(int width, int height, QColor color);

// Bytes of a file ("" when unreadable).
std::string fileBytes(const std::filesystem::path& file);

// Writes an executable shell script.
void writeScript(const std::filesystem::path& file, const std::string& body);

// Puts a stand-in for clang++ into the emulated system (TARNWICK_ROOT/usr/bin/clang++): the stub it
// "compiles" is a copy of /bin/true, made at once. The real compiler needs seconds of CPU and the
// build gives it ten: under load a test about anything else would fail at that limit. The one test
// that builds with the real compiler gives it more time.
void installStandInCompiler(const std::filesystem::path& systemRoot);

// Entries of a folder by name, sorted; empty when it does not exist.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);

// Rewrites the emulated system's version (SystemVersion.plist under $TARNWICK_ROOT).
void setSystemVersion(const std::string& productVersion);

} // namespace tarnwick::testing
