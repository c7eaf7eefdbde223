#pragma once
// Where Quenlo lives and how this installation identifies itself to it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::quenlo {

inline constexpr std::string_view kDefaultBaseURL = "https://quenlo.com";
// The hosts preset links may come from: the service's public host and its development host.
inline constexpr std::string_view kPublicHost = "quenlo.com";
inline constexpr std::string_view kDevelopmentHost = "localhost";

// The service token is configuration, never part of the program: the environment variable
// TARNWICK_QUENLO_TOKEN, else the first line of the file tokenFile().
inline constexpr std::string_view kTokenEnvironmentVariable = "TARNWICK_QUENLO_TOKEN";
// ~/Library/Application Support/Tarnwick/quenlo-token
std::filesystem::path tokenFile();
// A token is a line of text; a file larger than this holds none.
inline constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;
// The configured token without surrounding white space; nullopt when none is set.
std::optional<std::string> serviceToken();

} // namespace tarnwick::quenlo
