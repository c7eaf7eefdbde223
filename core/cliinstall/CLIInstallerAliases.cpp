// The alias half of CLIInstaller: the block in the shells' configuration files.
#include "core/cliinstall/AliasText.h"
#include "core/cliinstall/CLIInstaller.h"
#include "core/cliinstall/TextFile.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

bool fileExists(const fs::path& file)
{
    std::error_code ec;
    return fs::exists(file, ec);
}

// A line break inside the path would split the alias line, and the block could no longer be
// recognised and removed.
bool hasControlCharacters(std::string_view text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

AliasStatus CLIInstaller::checkAliasStatus(ShellType shell) const
{
    const fs::path file = shell.configFilePath();
    if (!fileExists(file))
        return AliasStatus::configFileNotFound;
    auto text = textfile::readUtf8(file);
    if (!text)
        return AliasStatus::configFileNotFound;
    return aliastext::containsAliasBlock(*text) ? AliasStatus::installed : AliasStatus::notInstalled;
}

std::string CLIInstaller::getAliasCommand(ShellType shell) const { return shell.aliasCommand(cliBinaryPath()); }

std::string CLIInstaller::getAliasBlock(ShellType shell) const
{
    return shell.aliasComment() + "\n" + getAliasCommand(shell);
}

Expected<void, std::string> CLIInstaller::installAlias(ShellType shell) const
{
    if (hasControlCharacters(cliBinaryPath()))
        return makeUnexpected("The path of TarnwickCLI cannot be written into an alias: " + cliBinaryPath());
    const fs::path file = shell.configFilePath();
    const std::string block = getAliasBlock(shell);

    if (shell == ShellType::fish && !fileExists(file.parent_path())) {
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        if (ec)
            return makeUnexpected("Cannot create directory: " + file.parent_path().string() + ": " + ec.message());
    }

    std::string text;
    if (fileExists(file)) {
        auto read = textfile::readUtf8(file);
        if (!read)
            return makeUnexpected(read.error());
        text = std::move(*read);
        if (aliastext::containsAliasBlock(text))
            text = aliastext::removeAliasBlocks(text);
    }
    // A file that did not end in a line break gets a block that does not end in one either, so
    // removing the block gives back the file byte for byte.
    const bool endsWithLineBreak = text.empty() || text.back() == '\n';
    if (!endsWithLineBreak)
        text += '\n';
    if (!text.empty())
        text += '\n';
    text += block;
    if (endsWithLineBreak)
        text += '\n';
    return textfile::writeAtomically(file, text);
}

Expected<void, std::string> CLIInstaller::removeAlias(ShellType shell) const
{
    const fs::path file = shell.configFilePath();
    if (!fileExists(file))
        return {};
    auto text = textfile::readUtf8(file);
    if (!text)
        return makeUnexpected(text.error());
    return textfile::writeAtomically(file, aliastext::removeAliasBlocks(*text));
}

std::string CLIInstaller::getReloadCommand(ShellType shell) const
{
    switch (shell.value()) {
    case ShellType::zsh: return "source ~/.zshrc";
    case ShellType::bash:
        return shell.configFilePath().string().find(".bash_profile") != std::string::npos ? "source ~/.bash_profile"
                                                                                          : "source ~/.bashrc";
    case ShellType::fish: return "source ~/.config/fish/config.fish";
    }
    return {};
}

std::vector<ShellType> CLIInstaller::getShellsWithAlias() const
{
    std::vector<ShellType> shells;
    for (ShellType shell : ShellType::allCases()) {
        const fs::path file = shell.configFilePath();
        if (!fileExists(file))
            continue;
        auto text = textfile::readUtf8(file);
        if (text && aliastext::containsAliasBlock(*text))
            shells.push_back(shell);
    }
    return shells;
}

bool CLIInstaller::isCommandAvailable() const
{
    return checkInstallationStatus().kind == InstallationStatus::Kind::installed || !getShellsWithAlias().empty();
}

} // namespace tarnwick
