#include "core/cliinstall/ShellType.h"

#include "core/cliinstall/AliasText.h"
#include "platform/paths/Paths.h"

namespace tarnwick {

namespace fs = std::filesystem;
namespace paths = platform::paths;

const std::array<ShellType, 3>& ShellType::allCases()
{
    static const std::array<ShellType, 3> cases{ShellType::zsh, ShellType::bash, ShellType::fish};
    return cases;
}

std::optional<ShellType> ShellType::fromRawValue(std::string_view raw)
{
    for (ShellType shell : allCases()) {
        if (shell.rawValue() == raw)
            return shell;
    }
    return std::nullopt;
}

std::string ShellType::rawValue() const
{
    switch (value_) {
    case zsh: return "Zsh";
    case bash: return "Bash";
    case fish: return "Fish";
    }
    return {};
}

fs::path ShellType::configFilePath() const
{
    const std::string home = paths::home().string();
    switch (value_) {
    case zsh: return home + "/.zshrc";
    case bash: {
        std::error_code ec;
        fs::path profile = home + "/.bash_profile";
        return fs::exists(profile, ec) ? profile : fs::path(home + "/.bashrc");
    }
    case fish: return home + "/.config/fish/config.fish";
    }
    return {};
}

std::string ShellType::aliasCommand(std::string_view path) const
{
    if (value_ == fish)
        return "alias tarnwick \"" + aliastext::fishDoubleQuoted(aliastext::fishWord(path)) + "\"";
    return "alias tarnwick=\"" + aliastext::posixDoubleQuoted(aliastext::posixWord(path)) + "\"";
}

} // namespace tarnwick
