#pragma once
// The shells whose configuration file can carry the tarnwick alias.
#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

class ShellType {
public:
    enum Value { zsh, bash, fish };

    constexpr ShellType(Value value) : value_(value) {}

    // zsh, bash, fish: the order of every list of shells.
    static const std::array<ShellType, 3>& allCases();
    // Exactly "Zsh", "Bash" or "Fish" (case matters).
    static std::optional<ShellType> fromRawValue(std::string_view raw);

    constexpr Value value() const { return value_; }
    constexpr operator Value() const { return value_; }

    // "Zsh", "Bash", "Fish"; also the identifier.
    std::string rawValue() const;
    std::string id() const { return rawValue(); }
    std::string iconName() const { return "terminal"; }
    std::string aliasComment() const { return "# Tarnwick CLI alias"; }

    // The file the alias goes into, under the home folder: ~/.zshrc; ~/.bash_profile when it
    // exists, else ~/.bashrc; ~/.config/fish/config.fish.
    std::filesystem::path configFilePath() const;

    // The alias definition for `path`: alias tarnwick="<path>" (fish: alias tarnwick "<path>").
    // The shell reads the alias value as command text again when it expands the alias, so a path
    // with characters special to the shell is quoted inside the value as well; an ordinary path
    // appears as it is.
    std::string aliasCommand(std::string_view path) const;

private:
    Value value_;
};

} // namespace tarnwick

template<>
struct std::hash<tarnwick::ShellType> {
    std::size_t operator()(tarnwick::ShellType s) const noexcept { return std::hash<int>()(s.value()); }
};
