#include "platform/loginitem/LoginItemService.h"

#include "platform/foundation/WholeFile.h"
#include "platform/loginitem/DesktopEntry.h"
#include "platform/paths/Paths.h"
#include "platform/plist/AtomicFile.h"
#include "platform/workspace/Bundle.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

LoginItemError makeError(long code, const std::string& reason, const fs::path& file)
{
    // The error's texts as Foundation words a POSIX failure under the service's domain.
    return {AutostartLoginItem::kErrorDomain, code, "The operation couldn't be completed. (" + reason + ")",
            "{\n    NSFilePath = \"" + file.string() + "\";\n    NSLocalizedFailureReason = \"" + reason + "\";\n}"};
}

} // namespace

AutostartLoginItem::AutostartLoginItem(fs::path executable) : executable_(std::move(executable))
{
    if (executable_.empty())
        executable_ = Bundle::main().executablePath().value_or(paths::currentExecutable());
}

fs::path AutostartLoginItem::entryFile()
{
    return paths::xdgConfigHome() / "autostart" / "com.ovrin.Tarnwick.desktop";
}

LoginItemService::Status AutostartLoginItem::status() const
{
    auto text = readWholeFile(entryFile(), {.maxBytes = desktopentry::kMaxFileBytes});
    if (!text)
        return Status::notRegistered;
    auto exec = desktopentry::value(*text, "Exec");
    if (!exec || desktopentry::execProgram(*exec) != executable_.string())
        return Status::notRegistered;
    if (desktopentry::value(*text, "Hidden") == "true")
        return Status::requiresApproval;
    std::error_code ec;
    if (!fs::exists(executable_, ec))
        return Status::notFound;
    return Status::enabled;
}

Expected<void, LoginItemError> AutostartLoginItem::registerService()
{
    const fs::path file = entryFile();
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec)
        return Unexpected(makeError(ec.value(), ec.message(), file.parent_path()));
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=Tarnwick\n"
                        "Exec=" + desktopentry::quotedExecArgument(executable_.string()) + " " +
                        kBackgroundLaunchArgument + "\n"
                        "Terminal=false\n"
                        "X-GNOME-Autostart-enabled=true\n";
    auto written = writeFileAtomically(file, entry, fs::perms(0644));
    if (!written) {
        const int code = errno != 0 ? errno : EIO;
        return Unexpected(makeError(code, written.error(), file));
    }
    return {};
}

Expected<void, LoginItemError> AutostartLoginItem::unregisterService()
{
    const fs::path file = entryFile();
    if (status() == Status::notRegistered)
        return Unexpected(makeError(ENOENT, "The login item is not registered", file));
    if (::unlink(file.c_str()) != 0) {
        const int code = errno;
        return Unexpected(makeError(code, std::strerror(code), file));
    }
    return {};
}

} // namespace tarnwick::platform
