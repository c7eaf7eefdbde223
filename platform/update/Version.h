#pragma once
// Comparing the build numbers of an appcast: runs of digits compare as numbers, runs of other
// characters as text, and "." "-" "_" and blanks only separate ("1.10" > "1.9"; a leading "v"
// before a digit is ignored: "v1.4.8" = "1.4.8"). When one version goes on after the other
// ends, a further number makes it newer ("1.0.1" > "1.0") and further text older ("1.0b1" < "1.0").
#include <string_view>

namespace tarnwick::update {

// -1, 0 or 1.
int compareVersions(std::string_view a, std::string_view b);

} // namespace tarnwick::update
