#include "core/docktiles/DockutilLinks.h"

#include "core/docktiles/DockTiles.h"
#include "platform/foundation/Url.h"
#include "platform/plist/Plist.h"

#include <algorithm>

namespace tarnwick::docktiles {

bool dockutilTakesLink(std::string_view link)
{
    const auto url = platform::Url::parse(link);
    if (!url || url->scheme().empty() || url->isFileURL())
        return false;
    return link.substr(url->scheme().size(), 3) == "://";
}

Expected<std::string, std::string> preferencesWithHeldLinks(std::string_view exportedPreferences,
                                                            const std::vector<HeldLink>& links)
{
    auto parsed = platform::Plist::parse(exportedPreferences);
    if (!parsed)
        return makeUnexpected(parsed.error().message());
    if (!parsed->isDictionary())
        return makeUnexpected(std::string("the Dock's preferences are not a dictionary"));
    platform::PlistArray others;
    if (const PlistValue* stored = parsed->find(kPersistentOthers)) {
        if (!stored->array())
            return makeUnexpected(std::string("the Dock's other half is not a list of tiles"));
        others = *stored->array();
    }
    for (const auto& link : links) {
        const std::size_t at = std::min(link.position, others.size());
        others.insert(others.begin() + static_cast<std::ptrdiff_t>(at), urlTile(link.url, link.label));
    }
    return platform::Plist::toXML(platform::PlistDictionary{{std::string(kPersistentOthers), std::move(others)}});
}

std::optional<std::string> writeHeldLinks(const std::vector<HeldLink>& links,
                                          const std::function<std::optional<std::string>()>& exportPreferences,
                                          const std::function<bool(const std::string&)>& importPreferences)
{
    if (links.empty())
        return std::nullopt;
    const auto exported = exportPreferences();
    if (!exported)
        return "the Dock's preferences could not be exported";
    const auto contents = preferencesWithHeldLinks(*exported, links);
    if (!contents)
        return contents.error();
    // Imported as the restore of a failed write imports: only the other half is replaced.
    if (!importPreferences(*contents))
        return "defaults import failed";
    return std::nullopt;
}

} // namespace tarnwick::docktiles
