#include "core/closing/AppClosingPolicy.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Url.h"

#include <algorithm>
#include <cctype>

namespace tarnwick {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool isSpacerEntry(std::string_view entry)
{
    return entry.find("tarnwick-spacer") != std::string_view::npos
        || entry.find("tarnwick-small-spacer") != std::string_view::npos;
}

// Whether a preset entry's path names an application bundle: a folder or a file kept in the
// application list is no application and must not make the list look like one that names some.
bool namesApplicationBundle(const std::string& path)
{
    std::string_view name = path;
    while (!name.empty() && name.back() == '/')
        name.remove_suffix(1);
    name = name.substr(name.find_last_of('/') + 1);
    if (name.size() <= 4)
        return false;
    const std::string_view extension = name.substr(name.size() - 4);
    return std::equal(extension.begin(), extension.end(), ".app", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

} // namespace

const std::vector<std::string>& AppClosingPolicy::closableAppleBundleIDs()
{
    static const platform::NoDestructor<std::vector<std::string>> ids(std::vector<std::string>{
        "com.apple.QuickTimePlayerX", "com.apple.iWork.Numbers", "com.apple.TextEdit", "com.apple.MobileSMS",
        "com.apple.iWork.Pages",      "com.apple.Passwords",     "com.apple.Preview",  "com.apple.Notes",
        "com.apple.Pages",            "com.apple.Numbers",       "com.apple.Keynote",  "com.apple.clock",
        "com.apple.Maps",             "com.apple.iCal",          "com.apple.AppStore", "com.apple.Safari",
        "com.apple.Mail",             "com.apple.Calendar",      "com.apple.Contacts", "com.apple.Reminders",
        "com.apple.Photos",           "com.apple.Music",         "com.apple.Podcasts", "com.apple.TV",
        "com.apple.iBooks",           "com.apple.iBooksX",
    });
    return *ids;
}

AppClosingPolicy::AppClosingPolicy(const std::vector<std::string>& presetApps, const std::vector<std::string>& keepOpen,
                                   std::optional<std::string> ownIdentifier, Options options)
    : options_(std::move(options)), ownIdentifier_(std::move(ownIdentifier))
{
    for (const auto& entry : presetApps) {
        if (isSpacerEntry(entry))
            continue;
        auto url = platform::Url::parse(entry);
        if (!url)
            continue;
        std::string path = url->path();
        if (options_.paths == PathMatching::standardized)
            path = platform::percentDecode(path).value_or(path);
        namesApplications_ = namesApplications_ || namesApplicationBundle(path);
        presetPaths_.push_back(comparable(std::move(path)));
    }
    for (const auto& path : keepOpen)
        keepOpen_.push_back(comparable(path));
}

std::string AppClosingPolicy::comparable(std::string path) const
{
    return options_.paths == PathMatching::standardized ? platform::standardizedPath(path) : path;
}

std::string AppClosingPolicy::bundlePath(const platform::RunningApplication& application) const
{
    const std::string path = application.bundleURL().path();
    return path.empty() ? path : comparable(path);
}

AppClosingPolicy::Verdict AppClosingPolicy::verdict(const platform::RunningApplication& application) const
{
    const auto identifier = application.bundleIdentifier();
    if (!identifier || identifier == ownIdentifier_)
        return Verdict::neverClosed;
    if (!options_.neverCloseIdentifiersContaining.empty()
        && identifier->find(options_.neverCloseIdentifiersContaining) != std::string::npos)
        return Verdict::neverClosed;
    if (application.activationPolicy() != platform::ActivationPolicy::Regular)
        return Verdict::neverClosed;
    if (identifier->starts_with("com.apple.") && !identifier->starts_with("com.apple.Safari.WebApp")
        && !contains(closableAppleBundleIDs(), *identifier))
        return Verdict::neverClosed;
    const std::string path = bundlePath(application);
    if (path.empty())
        return Verdict::neverClosed;
    if (contains(keepOpen_, path))
        return Verdict::keptOpen;
    if (contains(presetPaths_, path))
        return Verdict::inPreset;
    return Verdict::close;
}

} // namespace tarnwick
