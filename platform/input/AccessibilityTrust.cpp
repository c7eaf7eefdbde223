#include "platform/input/AccessibilityTrust.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/usernotifications/UserNotificationCenter.h"


#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace tarnwick::platform {

namespace {

std::vector<std::string> readList()
{
    std::vector<std::string> lines;
    std::ifstream in(AccessibilityTrust::listFile());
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
    auto temporary = file;
    temporary += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& line : lines)
            out << line << '\n';
        if (!out.flush())
            return false;
    }
    std::filesystem::rename(temporary, file, ec);
    return !ec;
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
