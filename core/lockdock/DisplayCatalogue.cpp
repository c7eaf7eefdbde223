#include "core/lockdock/DisplayCatalogue.h"

#include "platform/foundation/Text.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tarnwick {

using platform::DisplayID;
using platform::DisplayInfoDictionary;
using platform::DisplayInfoValue;
namespace infokey = platform::displayinfokey;

namespace {

const DisplayInfoValue* lookup(const DisplayInfoDictionary& info, const char* key)
{
    auto it = info.find(key);
    return it == info.end() ? nullptr : &it->second;
}

// The three numbers a display connection must carry to be matched, as integers.
struct ConnectionNumbers {
    std::uint32_t vendor, product, serial;
};

std::optional<ConnectionNumbers> integerNumbers(const DisplayInfoDictionary& info)
{
    auto integer = [&](const char* key) -> std::optional<std::uint32_t> {
        const auto* value = lookup(info, key);
        if (!value || !std::holds_alternative<std::int64_t>(*value))
            return std::nullopt;
        return DisplayCatalogue::uint32Value(value);
    };
    auto vendor = integer(infokey::vendorID), product = integer(infokey::productID),
         serial = integer(infokey::serialNumber);
    if (!vendor || !product || !serial)
        return std::nullopt;
    return ConnectionNumbers{*vendor, *product, *serial};
}

} // namespace

LocaleIdentity LocaleIdentity::current()
{
    std::string value;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    value = value.substr(0, value.find_first_of(".@"));
    if (value.empty() || value == "C" || value == "POSIX")
        value = "en_US";
    LocaleIdentity locale{value, std::nullopt};
    auto language = value.substr(0, value.find_first_of("_-"));
    if (!language.empty())
        locale.languageCode = language;
    return locale;
}

DisplayCatalogue::DisplayCatalogue(platform::DisplayServer& server, LocaleIdentity locale)
    : server_(server), locale_(std::move(locale))
{
}

std::vector<LockDockDisplayInfo> DisplayCatalogue::fetchActiveDisplays() const
{
    auto ids = server_.activeDisplayList(maxDisplays);
    if (!ids)
        return {};
    auto ioKitDisplays = fetchIOKitDisplayInfos();
    DisplayID mainID = server_.mainDisplayID();
    std::vector<LockDockDisplayInfo> displays;
    for (DisplayID id : *ids) {
        displays.push_back({id, displayUUID(id), displaySerialNumber(id), server_.bounds(id),
                            displayName(id, ioKitDisplays), id == mainID});
    }
    std::stable_sort(displays.begin(), displays.end(), displayOrder);
    return displays;
}

bool DisplayCatalogue::displayOrder(const LockDockDisplayInfo& a, const LockDockDisplayInfo& b)
{
    if (a.isPrimary != b.isPrimary)
        return a.isPrimary;
    return a.frame.minX() < b.frame.minX();
}

std::string DisplayCatalogue::displayUUID(DisplayID id) const
{
    std::string start = "DisplayID-" + std::to_string(id);
    if (auto uuid = server_.uuidString(id); uuid && !uuid->empty())
        start = *uuid;
    if (auto serial = displaySerialNumber(id); serial && *serial != 0)
        return start + "-SN" + std::to_string(*serial);
    std::uint32_t vendor = server_.vendorNumber(id), model = server_.modelNumber(id);
    if (vendor == 0 && model == 0)
        return start;
    return start + "-V" + std::to_string(vendor) + "M" + std::to_string(model);
}

std::optional<std::uint32_t> DisplayCatalogue::displaySerialNumber(DisplayID id) const
{
    auto connections = server_.displayConnections();
    if (!connections)
        return std::nullopt;
    for (const auto& info : *connections) {
        if (!info || info->empty())
            continue;
        auto numbers = integerNumbers(*info);
        if (!numbers || numbers->vendor != server_.vendorNumber(id) || numbers->product != server_.modelNumber(id))
            continue;
        std::uint32_t own = server_.serialNumber(id);
        // Another display of the same model: its serial would give both displays one identifier.
        if (numbers->serial != 0 && own != 0 && numbers->serial != own)
            continue;
        if (numbers->serial != 0)
            return numbers->serial;
        if (own != 0)
            return own;
    }
    if (std::uint32_t cg = server_.serialNumber(id); cg != 0)
        return cg;
    return std::nullopt;
}

std::vector<IOKitDisplayInfo> DisplayCatalogue::fetchIOKitDisplayInfos() const
{
    std::vector<IOKitDisplayInfo> result;
    auto connections = server_.displayConnections();
    if (!connections)
        return result;
    for (const auto& info : *connections) {
        if (!info)
            continue;
        auto vendor = uint32Value(lookup(*info, infokey::vendorID));
        auto product = uint32Value(lookup(*info, infokey::productID));
        auto name = localizedProductName(lookup(*info, infokey::productName));
        if (!vendor || !product || !name)
            continue;
        result.push_back({*vendor, *product, uint32Value(lookup(*info, infokey::serialNumber)), *name});
    }
    return result;
}

std::optional<std::uint32_t> DisplayCatalogue::uint32Value(const DisplayInfoValue* value)
{
    if (!value)
        return std::nullopt;
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    if (const auto* i = std::get_if<std::int64_t>(value)) {
        // Out-of-range numbers (a negative serial number) count as absent.
        if (*i < 0 || *i > std::int64_t{max})
            return std::nullopt;
        return static_cast<std::uint32_t>(*i);
    }
    if (const auto* d = std::get_if<double>(value)) {
        if (!(*d >= 0 && *d < double(max) + 1))
            return std::nullopt;
        return static_cast<std::uint32_t>(*d);
    }
    return std::nullopt;
}

std::optional<std::string> DisplayCatalogue::localizedProductName(const DisplayInfoValue* value) const
{
    const auto* names = value ? std::get_if<platform::LocalizedNames>(value) : nullptr;
    if (!names || names->empty())
        return std::nullopt;
    if (auto exact = names->find(locale_.identifier); exact != names->end())
        return exact->second;
    if (locale_.languageCode) {
        for (const auto& [key, name] : *names) {
            if (key.starts_with(*locale_.languageCode))
                return name;
        }
    }
    return names->begin()->second;
}

std::string DisplayCatalogue::displayName(DisplayID id, const std::vector<IOKitDisplayInfo>& ioKitDisplays) const
{
    DisplayID mainID = server_.mainDisplayID();
    std::uint32_t vendor = server_.vendorNumber(id), model = server_.modelNumber(id);
    std::uint32_t serial = server_.serialNumber(id);
    bool builtin = server_.isBuiltin(id);
    bool isMain = id == mainID;

    auto sameModel = [&](const IOKitDisplayInfo& d) { return d.vendorID == vendor && d.productID == model; };
    auto candidate = std::find_if(ioKitDisplays.begin(), ioKitDisplays.end(), [&](const IOKitDisplayInfo& d) {
        return sameModel(d) && (serial == 0 || !d.serialNumber || *d.serialNumber == serial);
    });
    if (candidate == ioKitDisplays.end())
        candidate = std::find_if(ioKitDisplays.begin(), ioKitDisplays.end(), sameModel);
    if (candidate != ioKitDisplays.end())
        return normalizedDisplayName(candidate->name, builtin) + (isMain ? " (Primary)" : "");

    if (builtin)
        return isMain ? "Built-in Display (Primary)" : "Built-in Display";
    if (isMain)
        return "Primary Display";
    platform::DisplayRect d = server_.bounds(id), m = server_.bounds(mainID);
    if (m.maxX() < d.minX())
        return "Right Display";
    if (d.maxX() < m.minX())
        return "Left Display";
    if (m.maxY() < d.minY())
        return "Bottom Display";
    if (d.maxY() < m.minY())
        return "Top Display";
    return "Secondary Display";
}

std::string DisplayCatalogue::normalizedDisplayName(const std::string& name, bool isBuiltin)
{
    if (isBuiltin)
        return "Built-in Display";
    static const std::pair<const char*, const char*> kKinds[] = {
        {"color lcd", "Built-in Display"}, {"built-in", "Built-in Display"}, {"internal", "Built-in Display"},
        {"sidecar", "Sidecar"},           {"ipad", "Sidecar"},               {"airplay", "AirPlay Display"},
    };
    std::string lower = platform::lowercased(name);
    for (const auto& [substring, result] : kKinds) {
        if (lower.find(substring) != std::string::npos)
            return result;
    }
    return name;
}

} // namespace tarnwick
