#include "core/model/PresetApplyState.h"

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"

namespace tarnwick {

namespace {

// Spacers match by kind alone: the live Dock reader numbers them afresh at every read.
std::string normalisedEntry(const std::string& entry)
{
    if (entry.find("tarnwick-small-spacer") != std::string::npos)
        return "small-spacer-tile";
    if (entry.find("tarnwick-spacer") != std::string::npos)
        return "spacer-tile";
    std::string out = platform::percentDecode(entry).value_or(entry);
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

} // namespace

platform::UserDefaults PresetApplyState::sharedDefaults(const std::optional<std::string>& bundleIdentifier)
{
    if (bundleIdentifier == applicationBundleIdentifier)
        return platform::UserDefaults::standard();
    if (auto suite = platform::UserDefaults::suite(applicationBundleIdentifier))
        return *suite;
    return platform::UserDefaults::standard();
}

std::optional<platform::Uuid> PresetApplyState::lastAppliedID() const
{
    defaults.synchronize();
    const auto text = defaults.stringForKey(lastAppliedIDKey);
    if (!text)
        return std::nullopt;
    return platform::Uuid::parse(*text);
}

std::optional<std::string> PresetApplyState::lastAppliedName() const
{
    defaults.synchronize();
    return defaults.stringForKey(lastAppliedNameKey);
}

void PresetApplyState::recordSuccessfulApply(const std::optional<platform::Uuid>& id, const std::string& name) const
{
    if (id)
        defaults.set(lastAppliedIDKey, platform::PlistValue(id->string()));
    else
        defaults.removeObject(lastAppliedIDKey);
    defaults.set(lastAppliedNameKey, platform::PlistValue(name));
    defaults.synchronize();
}

bool PresetApplyState::shouldSkip(const std::optional<platform::Uuid>& presetID, bool skipIfActive,
                                  const std::vector<std::string>& expectedApps,
                                  const CurrentAppsReader& readCurrentApps) const
{
    defaults.synchronize();
    if (!skipIfActive && !defaults.boolForKey(skipIfSamePresetKey))
        return false;
    if (!presetID)
        return false;
    const auto last = lastAppliedID();
    if (!last || *last != *presetID)
        return false;
    const auto current = readCurrentApps ? readCurrentApps() : std::nullopt;
    if (!current)
        return false;
    return appsMatch(*current, expectedApps);
}

bool PresetApplyState::appsMatch(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!platform::equalCanonical(normalisedEntry(a[i]), normalisedEntry(b[i])))
            return false;
    return true;
}

} // namespace tarnwick
