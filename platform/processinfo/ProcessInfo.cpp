/*
 * Turns the dotted version text of a property list into three numbers, with one fixed version
 * standing in whenever reading or parsing fails, so callers get no error.
 */
#include "platform/processinfo/ProcessInfo.h"

#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"

#include <charconv>

namespace tarnwick::platform {

namespace {

constexpr OperatingSystemVersion kClassicSystem{15, 0, 0};

} // namespace

bool parseProductVersion(const std::string& text, OperatingSystemVersion& out)
{
    // Parts the text leaves out stay 0: "26" gives {26, 0, 0}.
    int parts[3] = {0, 0, 0};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc() || parts[i] < 0)
            return false;
        p = next;
        if (p == end)
            break;
        if (*p != '.' || i == 2)
            return false;
        ++p;
    }
    if (p != end)
        return false;
    // Reached only on success, so a failed parse leaves out untouched.
    out = {parts[0], parts[1], parts[2]};
    return true;
}

OperatingSystemVersion operatingSystemVersion()
{
    auto plist = Plist::readFile(paths::systemPath("/System/Library/CoreServices/SystemVersion.plist"));
    if (!plist)
        return kClassicSystem;
    const PlistValue* version = plist->find("ProductVersion");
    OperatingSystemVersion parsed;
    if (!version || !version->string() || !parseProductVersion(*version->string(), parsed))
        return kClassicSystem;
    return parsed;
}

bool isMacOS26OrLater()
{
    // With the fallback's major version of 15, an unreadable file answers false.
    return operatingSystemVersion().majorVersion >= 26;
}

} // namespace tarnwick::platform
