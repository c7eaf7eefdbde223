#include "core/model/PresetApplyState.h"

#include "core/model/DockWrite.h"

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

std::optional<std::string> PresetApplyState::beginApply(const std::optional<platform::Uuid>& id,
                                                        const std::string& name) const
{
    const std::string token = platform::Uuid::generate().string();
    platform::PlistDictionary mark;
    mark["name"] = platform::PlistValue(name);
    if (id)
        mark["id"] = platform::PlistValue(id->string());
    mark["token"] = platform::PlistValue(token);
    if (!defaults.set(applyInProgressKey, platform::PlistValue(std::move(mark))))
        return std::nullopt;
    return token;
}

namespace {

// Whether the domain holds the mark `token`.
bool holdsApplyMark(const platform::PlistDictionary& domain, const std::string& token)
{
    auto mark = domain.find(PresetApplyState::applyInProgressKey);
    const platform::PlistDictionary* fields = mark == domain.end() ? nullptr : mark->second.dictionary();
    if (!fields)
        return false;
    auto value = fields->find("token");
    return value != fields->end() && value->second.string() && *value->second.string() == token;
}

} // namespace

bool PresetApplyState::recordSuccessfulApply(const std::optional<platform::Uuid>& id, const std::string& name,
                                             const std::string& token) const
{
    const bool written = defaults.modify([&](platform::PlistDictionary& domain) {
        if (id)
            domain[lastAppliedIDKey] = platform::PlistValue(id->string());
        else
            domain.erase(lastAppliedIDKey);
        domain[lastAppliedNameKey] = platform::PlistValue(name);
        if (holdsApplyMark(domain, token))
            domain.erase(applyInProgressKey);
    });
    defaults.synchronize();
    return written;
}

void PresetApplyState::endApply(const std::string& token) const
{
    defaults.modify([&](platform::PlistDictionary& domain) {
        if (holdsApplyMark(domain, token))
            domain.erase(applyInProgressKey);
    });
}

void PresetApplyState::abandonApply(const std::string& token) const
{
    defaults.modify([&](platform::PlistDictionary& domain) {
        if (token.empty() || holdsApplyMark(domain, token))
            domain.erase(applyInProgressKey);
        domain.erase(lastAppliedIDKey);
        domain.erase(lastAppliedNameKey);
    });
    defaults.synchronize();
}

std::optional<PresetApplyState::ApplyInProgress> PresetApplyState::applyInProgress() const
{
    defaults.synchronize();
    auto mark = defaults.dictionaryForKey(applyInProgressKey);
    // A mark whose writer holds no lock was left by a writer that is gone: nothing writes now.
    if (!mark || !DockWrite::writeUnderWay())
        return std::nullopt;
    ApplyInProgress apply;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto value = mark->find(key);
        if (value == mark->end() || !value->second.string())
            return std::nullopt;
        return *value->second.string();
    };
    apply.name = text("name").value_or("");
    if (auto id = text("id"))
        apply.id = platform::Uuid::parse(*id);
    apply.token = text("token").value_or("");
    return apply;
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
