#pragma once
// Makes the command-line tool callable as `tarnwick`: a symbolic link in /usr/local/bin or in
// ~/.local/bin, or an alias in the user's shell configuration file. It reports what it finds,
// removes it again and tells the user how to put ~/.local/bin on PATH. Nothing is thrown or
// logged; every outcome is a result value.
//
// Calls are synchronous and may wait for a login shell or for the user to answer the
// administrator password dialog, so the user interface calls them off the main thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cliinstall/AliasStatus.h"
#include "core/cliinstall/InstallationStatus.h"
#include "core/cliinstall/PrivilegedRunner.h"
#include "core/cliinstall/ShellType.h"
#include "platform/foundation/Expected.h"
#include "platform/process/ProcessRunner.h"

namespace tarnwick {

class CLIInstaller {
public:
    using ShellType = tarnwick::ShellType;
    using AliasStatus = tarnwick::AliasStatus;

    // What the installer runs besides the file system; the defaults serve the application.
    struct Environment {
        // The application bundle; the main bundle when absent.
        std::optional<std::filesystem::path> bundlePath;
        // Runs TarnwickLinkHelper as the administrator; pkexec when absent.
        std::shared_ptr<const PrivilegedRunner> privilegedRunner;
        // Runs the login shell; the platform runner when absent.
        std::shared_ptr<const platform::ProcessRunner> processes;
    };

    static constexpr char commandName[] = "tarnwick";

    static CLIInstaller& shared();

    CLIInstaller();
    explicit CLIInstaller(Environment environment);

    // /usr/local/bin (under the system root), then ~/.local/bin; fixed at creation.
    const std::vector<std::string>& installLocations() const { return installLocations_; }

    // The TarnwickCLI inside the bundle this process belongs to (the tool's own bundle path lies
    // within the application's), or the copy in /Applications when no Tarnwick.app is found.
    std::string cliBinaryPath() const;

    InstallationStatus checkInstallationStatus() const;
    // Links without administrator rights, trying ~/.local/bin first when preferUserLocal.
    InstallationResult install(bool preferUserLocal) const;
    // Links /usr/local/bin/tarnwick through TarnwickLinkHelper run as the administrator.
    InstallationResult installWithAdmin() const;
    // True when nothing is left to remove or the removal succeeded.
    bool uninstall() const;
    // How to put ~/.local/bin on PATH in the named shell (any letter case).
    std::string getPathInstructions(const std::string& shellName) const;
    bool isLocalBinInPath() const;

    AliasStatus checkAliasStatus(ShellType shell) const;
    std::string getAliasCommand(ShellType shell) const;
    // The comment line and the alias line, without a final line feed.
    std::string getAliasBlock(ShellType shell) const;
    // Appends the block to the shell's configuration file, replacing an earlier block of ours.
    // The error is the file system's message.
    Expected<void, std::string> installAlias(ShellType shell) const;
    // Takes our block out of the file; every other byte of the file stays as it was.
    Expected<void, std::string> removeAlias(ShellType shell) const;
    std::string getReloadCommand(ShellType shell) const;
    // The shells whose configuration file holds our alias block, in allCases order.
    std::vector<ShellType> getShellsWithAlias() const;
    // A working link, or an alias in any shell.
    bool isCommandAvailable() const;

private:
    InstallationResult createSymlink(const std::string& folder, const std::string& target) const;
    std::filesystem::path linkHelperPath() const;
    std::optional<std::string> runLoginShell(const std::string& command) const;

    Environment environment_;
    std::vector<std::string> installLocations_;
};

} // namespace tarnwick
