#include "platform/input/AccessibilityTrust.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/UserFiles.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/usernotifications/UserNotificationCenter.h"


#include <cstdlib>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace tarnwick::platform {

namespace {

// One identifier a line: a few hundred bytes. A file that is not a regular one of a list's size
// holds none.
constexpr std::size_t kMaxListBytes = 1024 * 1024;

std::vector<std::string> readList()
{
    std::vector<std::string> lines;
    std::istringstream in(readWholeFile(AccessibilityTrust::listFile(), {.maxBytes = kMaxListBytes}).value_or(""));
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

bool writeList(const std::vector<std::string>& lines)
{
    auto file = AccessibilityTrust::listFile();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::string text;
    for (const auto& line : lines)
        text += line + '\n';
    return platform::writeFileAtomically(file, text).has_value();
}

bool postNotification(const std::string& summary, const std::string& body)
{
    UserNotificationRequest request;
    request.content.title = summary;
    request.content.body = body;
    request.content.iconName = "preferences-desktop-accessibility";
    return !UserNotificationCenter::current().deliver(request);
}

} // namespace

AccessibilityTrust AccessibilityTrust::currentProcess()
{
    return AccessibilityTrust(UserDefaults::standardDomain());
}

AccessibilityTrust::AccessibilityTrust(std::string clientIdentifier, std::string displayName)
    : client_(std::move(clientIdentifier)), displayName_(std::move(displayName))
{
}

std::filesystem::path AccessibilityTrust::listFile()
{
    return paths::libraryDir() / "Application Support" / "com.apple.TCC" / "Accessibility";
}

bool AccessibilityTrust::isTrusted() const
{
    for (const auto& line : readList()) {
        if (line == client_)
            return true;
    }
    return false;
}

bool AccessibilityTrust::promptIfNotTrusted() const
{
    if (isTrusted())
        return true;
    std::string summary = "Accessibility Access";
    std::string body = "“" + displayName_
        + "” would like to control this computer using accessibility features. Grant access in System Settings "
          "› Privacy & Security › Accessibility.";
    if (!postNotification(summary, body))
        console("🔐 " + summary + ": " + body);
    return false;
}

bool AccessibilityTrust::grant() const
{
    if (isTrusted())
        return true;
    auto lines = readList();
    lines.push_back(client_);
    return writeList(lines);
}

bool AccessibilityTrust::revoke() const
{
    auto lines = readList();
    std::erase(lines, client_);
    return writeList(lines);
}

} // namespace tarnwick::platform
