#include "platform/loginitem/UrlSchemes.h"

#include "platform/foundation/WholeFile.h"
#include "platform/loginitem/DesktopEntry.h"
#include "platform/paths/Paths.h"
#include "platform/plist/AtomicFile.h"
#include "platform/workspace/Bundle.h"

#include <set>
#include <sstream>

namespace tarnwick::platform {

namespace fs = std::filesystem;

UrlSchemeRegistration mainBundleUrlSchemes()
{
    Bundle bundle = Bundle::main();
    UrlSchemeRegistration registration;
    registration.executable = bundle.executablePath().value_or(paths::currentExecutable());
    for (const auto& type : bundle.urlTypes())
        for (const auto& scheme : type.schemes)
            registration.schemes.push_back(scheme);
    return registration;
}

std::string mimeAppsWithDefaults(const std::string& existing, const std::vector<std::string>& schemes,
                                 const std::string& desktopFile)
{
    std::set<std::string> types;
    for (const auto& scheme : schemes)
        types.insert("x-scheme-handler/" + scheme);

    std::vector<std::string> lines;
    std::istringstream in(existing);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);

    auto keyOf = [](const std::string& line) {
        auto eq = line.find('=');
        std::string key = eq == std::string::npos ? std::string() : line.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        return key;
    };

    std::vector<std::string> out;
    bool inDefaults = false;
    bool sawDefaults = false;
    auto addOurs = [&] {
        for (const auto& type : types)
            out.push_back(type + "=" + desktopFile);
    };
    for (const auto& line : lines) {
        if (line.starts_with('[')) {
            if (inDefaults)
                addOurs();
            inDefaults = line == "[Default Applications]";
            sawDefaults = sawDefaults || inDefaults;
            out.push_back(line);
            continue;
        }
        // Our entries replace any earlier default of the same types.
        if (inDefaults && types.contains(keyOf(line)))
            continue;
        out.push_back(line);
    }
    if (inDefaults) {
        // Ours go right after the group's last entry, before trailing blank lines.
        std::size_t blanks = 0;
        while (blanks < out.size() && out[out.size() - 1 - blanks].empty())
            ++blanks;
        std::vector<std::string> tail(out.end() - static_cast<std::ptrdiff_t>(blanks), out.end());
        out.resize(out.size() - blanks);
        addOurs();
        out.insert(out.end(), tail.begin(), tail.end());
    }
    if (!sawDefaults) {
        if (!out.empty() && !out.back().empty())
            out.push_back("");
        out.push_back("[Default Applications]");
        addOurs();
    }
    std::string text;
    for (const auto& line : out)
        text += line + "\n";
    return text;
}

Expected<void, std::string> registerUrlSchemes(const UrlSchemeRegistration& registration)
{
    const fs::path applications = paths::xdgDataHome() / "applications";
    const fs::path entryFile = applications / registration.desktopFileName;
    std::error_code ec;
    fs::create_directories(applications, ec);
    std::string mimeTypes;
    for (const auto& scheme : registration.schemes)
        mimeTypes += "x-scheme-handler/" + scheme + ";";
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=" + registration.name + "\n"
                        "Exec=" + desktopentry::quotedExecArgument(registration.executable.string()) + " %u\n"
                        "Terminal=false\n"
                        "NoDisplay=true\n"
                        "MimeType=" + mimeTypes + "\n";
    if (auto written = writeFileAtomically(entryFile, entry, fs::perms(0644)); !written)
        return Unexpected(entryFile.string() + ": " + written.error());

    const fs::path config = paths::xdgConfigHome();
    const fs::path mimeApps = config / "mimeapps.list";
    std::string existing;
    if (fs::exists(mimeApps, ec)) {
        auto text = readWholeFile(mimeApps, {.maxBytes = desktopentry::kMaxFileBytes});
        if (!text)
            return Unexpected(mimeApps.string() + ": cannot be read");
        existing = std::move(*text);
    }
    const std::string updated = mimeAppsWithDefaults(existing, registration.schemes, registration.desktopFileName);
    if (updated == existing)
        return {};
    fs::create_directories(config, ec);
    if (auto written = writeFileAtomically(mimeApps, updated); !written)
        return Unexpected(mimeApps.string() + ": " + written.error());
    return {};
}

int launchServicesRegisterURL(const fs::path& bundle)
{
    // kLSNoExecutableErr: nothing to register when the bundle does not exist.
    constexpr int kNoExecutable = -10827;
    std::error_code ec;
    if (!fs::exists(bundle, ec))
        return kNoExecutable;
    return registerUrlSchemes(mainBundleUrlSchemes()) ? 0 : kNoExecutable;
}

} // namespace tarnwick::platform
