#include "core/cliinstall/CLIInstaller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/cliinstall/LinkHelper.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"
#include "platform/paths/Paths.h"

namespace tarnwick {

namespace fs = std::filesystem;
namespace paths = platform::paths;

namespace {

constexpr std::string_view kToolPathInBundle = "/Contents/MacOS/TarnwickCLI";
constexpr std::chrono::milliseconds kLoginShellTimeLimit{3000};

// Like FileManager: exists follows links, executable means a file that may be run.
bool existsFollowingLinks(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A link whose target is gone still occupies the name; it is reported and replaced like any
// other unusable item.
bool occupied(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool isWritable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

std::string localBin() { return paths::home().string() + "/.local/bin"; }

std::string adminLink() { return linkhelper::adminLinkPath().string(); }

// The message of a failed privileged run: what the authentication agent or our helper said.
std::string failureMessage(const platform::ProcessResult& result)
{
    std::string message = platform::trimmed(result.err);
    return message.empty() ? "Unknown error" : message;
}

} // namespace

CLIInstaller& CLIInstaller::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<CLIInstaller> instance;
    return *instance;
}

CLIInstaller::CLIInstaller() : CLIInstaller(Environment{}) {}

CLIInstaller::CLIInstaller(Environment environment) : environment_(std::move(environment))
{
    if (!environment_.processes)
        environment_.processes = std::make_shared<platform::ProcessRunner>();
    if (!environment_.privilegedRunner)
        environment_.privilegedRunner = std::make_shared<PkexecRunner>(environment_.processes);
    installLocations_ = {paths::systemPath("/usr/local/bin").string(), localBin()};
}

std::string CLIInstaller::cliBinaryPath() const
{
    const std::string bundle = (environment_.bundlePath ? *environment_.bundlePath : paths::mainBundle()).string();
    constexpr std::string_view appName = "Tarnwick.app";
    auto at = bundle.find(appName);
    if (at != std::string::npos)
        return bundle.substr(0, at) + std::string(appName) + std::string(kToolPathInBundle);
    return paths::systemPath("/Applications").string() + "/Tarnwick.app" + std::string(kToolPathInBundle);
}

std::optional<std::string> CLIInstaller::runLoginShell(const std::string& command) const
{
    platform::ProcessRequest request;
    request.program = paths::systemProgram("/bin/zsh");
    request.args = {"-l", "-c", command};
    // A login profile that hangs must not hold up the caller for long.
    request.timeLimit = kLoginShellTimeLimit;
    auto result = environment_.processes->run(request);
    // A shell stopped at the time limit gives no answer, whatever it printed before.
    if (!result.started() || result.timedOut || !platform::isValidUtf8(result.out))
        return std::nullopt;
    return result.out;
}

InstallationStatus CLIInstaller::checkInstallationStatus() const
{
    for (const std::string& folder : installLocations_) {
        const std::string link = folder + "/" + commandName;
        if (!occupied(link))
            continue;
        std::error_code ec;
        fs::path destination = fs::read_symlink(link, ec);
        if (ec)
            return InstallationStatus::installedButBroken(link, "Invalid symlink");
        std::string target = destination.string();
        if (!target.starts_with("/"))
            target = folder + "/" + target;
        if (!isExecutableFile(target))
            return InstallationStatus::installedButBroken(link, "Target file not found or not executable");
        if (target.find("TarnwickCLI") != std::string::npos)
            return InstallationStatus::installed(link);
        return InstallationStatus::installedButBroken(link, "Points to different application");
    }

    // The login shell reports only what it finds on PATH; its error text is never a path.
    auto found = runLoginShell(std::string("command -v ") + commandName);
    if (found) {
        std::string path = platform::trimmed(*found);
        if (!path.empty())
            return InstallationStatus::installed(path);
    }
    return InstallationStatus::notInstalled();
}

InstallationResult CLIInstaller::install(bool preferUserLocal) const
{
    const std::string tool = cliBinaryPath();
    if (!isExecutableFile(tool))
        return InstallationResult::failed("TarnwickCLI not found at: " + tool);

    std::vector<std::string> folders = installLocations_;
    if (preferUserLocal)
        std::reverse(folders.begin(), folders.end());
    for (const std::string& folder : folders) {
        auto result = createSymlink(folder, tool);
        if (result.kind == InstallationResult::Kind::success)
            return result;
    }
    return InstallationResult::requiresAdmin(adminLink());
}

InstallationResult CLIInstaller::createSymlink(const std::string& folder, const std::string& target) const
{
    const std::string link = folder + "/" + commandName;
    if (!existsFollowingLinks(folder)) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            if (folder == installLocations_.front())
                return InstallationResult::requiresAdmin(link);
            return InstallationResult::failed("Cannot create directory: " + folder);
        }
    }
    if (!isWritable(folder))
        return InstallationResult::requiresAdmin(link);
    if (occupied(link)) {
        std::error_code ec;
        if (!fs::remove(link, ec) || ec)
            return InstallationResult::requiresAdmin(link);
    }
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    if (ec)
        return InstallationResult::requiresAdmin(link);
    return InstallationResult::success(link);
}

fs::path CLIInstaller::linkHelperPath() const
{
    return fs::path(cliBinaryPath()).parent_path() / std::string(linkhelper::kProgramName);
}

InstallationResult CLIInstaller::installWithAdmin() const
{
    const std::string tool = cliBinaryPath();
    if (!isExecutableFile(tool))
        return InstallationResult::failed("TarnwickCLI not found at: " + tool);
    const fs::path helper = linkHelperPath();
    if (!isExecutableFile(helper.string()))
        return InstallationResult::failed("Failed to execute installation script");

    auto result = environment_.privilegedRunner->run(helper, {std::string(linkhelper::kInstallVerb), tool});
    if (!result.started())
        return InstallationResult::failed("Failed to execute installation script");
    // A dismissed password dialog is the user's choice, not an error to report.
    if (result.exitStatus == PrivilegedRunner::kAuthenticationDismissed)
        return InstallationResult::cancelled();
    if (!result.succeeded())
        return InstallationResult::failed(failureMessage(result));

    const std::string link = adminLink();
    if (existsFollowingLinks(link))
        return InstallationResult::success(link);
    return InstallationResult::failed("Failed to execute installation script");
}

bool CLIInstaller::uninstall() const
{
    auto status = checkInstallationStatus();
    if (status.kind == InstallationStatus::Kind::notInstalled)
        return true;
    const std::string& path = status.path;
    // The login shell's answer is text; only an absolute path names a file to remove.
    if (!path.starts_with("/"))
        return false;
    std::error_code ec;
    fs::remove(path, ec);
    if (!ec)
        return true;

    // Administrator rights are used for our own link only; the helper refuses anything else.
    if (path != adminLink())
        return false;
    const fs::path helper = linkHelperPath();
    if (!isExecutableFile(helper.string()))
        return false;
    auto result = environment_.privilegedRunner->run(helper, {std::string(linkhelper::kRemoveVerb), path});
    return result.succeeded();
}

std::string CLIInstaller::getPathInstructions(const std::string& shellName) const
{
    const std::string local = localBin();
    const std::string exportLine = "export PATH=\"$PATH:" + local + "\"";
    const std::string shell = platform::lowercased(shellName);
    if (shell == "zsh")
        return "Add this line to your ~/.zshrc file:\n" + exportLine
            + "\n\nThen restart your terminal or run:\nsource ~/.zshrc";
    if (shell == "bash")
        return "Add this line to your ~/.bashrc or ~/.bash_profile:\n" + exportLine
            + "\n\nThen restart your terminal or run:\nsource ~/.bashrc";
    if (shell == "fish")
        return "Run this command:\nfish_add_path " + local;
    return "Add " + local + " to your PATH environment variable.";
}

bool CLIInstaller::isLocalBinInPath() const
{
    const std::string local = localBin();
    if (const char* path = std::getenv("PATH"))
        return std::string_view(path).find(local) != std::string_view::npos;
    auto echoed = runLoginShell("echo $PATH");
    return echoed && echoed->find(local) != std::string::npos;
}

} // namespace tarnwick
