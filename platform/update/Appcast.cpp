#include "platform/update/Appcast.h"

#include "platform/update/Version.h"

#include <pugixml.hpp>

#include <charconv>

namespace tarnwick::update {

namespace {

// The namespace of the release elements (version, signature, minimum system) in update feeds;
// feeds name it by this address, whatever prefix they bind to it.
constexpr std::string_view kReleaseNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

std::string trimmed(std::string text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<std::string> childText(const pugi::xml_node& node, const std::string& name)
{
    const pugi::xml_node child = node.child(name.c_str());
    if (!child)
        return std::nullopt;
    std::string text = trimmed(child.text().as_string());
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<std::string> attribute(const pugi::xml_node& node, const std::string& name)
{
    const pugi::xml_attribute a = node.attribute(name.c_str());
    if (!a)
        return std::nullopt;
    std::string text = trimmed(a.value());
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace

Expected<std::vector<AppcastItem>, std::string> parseAppcast(std::string_view xml)
{
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size(), pugi::parse_default);
    if (!parsed)
        return makeUnexpected(std::string("The update feed is not valid XML: ") + parsed.description());
    const pugi::xml_node rss = document.child("rss");
    const pugi::xml_node channel = rss.child("channel");
    if (!rss || !channel)
        return makeUnexpected(std::string("The update feed is not an RSS feed."));

    // The prefix this feed binds to the release namespace; feeds that declare none use "sparkle".
    std::string prefix = "sparkle";
    for (const pugi::xml_attribute& a : rss.attributes()) {
        const std::string_view name = a.name();
        if (name.substr(0, 6) == "xmlns:" && a.value() == kReleaseNamespace)
            prefix = std::string(name.substr(6));
    }
    const std::string sp = prefix + ":";

    std::vector<AppcastItem> items;
    for (const pugi::xml_node& node : channel.children("item")) {
        AppcastItem item;
        item.title = childText(node, "title").value_or("");
        item.pubDate = childText(node, "pubDate");
        item.infoURL = childText(node, "link");
        item.itemDescription = childText(node, "description");
        item.releaseNotesURL = childText(node, sp + "releaseNotesLink");
        item.minimumSystemVersion = childText(node, sp + "minimumSystemVersion");
        item.shortVersion = childText(node, sp + "shortVersionString");
        std::optional<std::string> version = childText(node, sp + "version");

        // Only the item's own enclosure: the ones inside the deltas element are partial updates,
        // which we do not install.
        if (const pugi::xml_node e = node.child("enclosure")) {
            Enclosure enclosure;
            enclosure.url = attribute(e, "url").value_or("");
            enclosure.type = attribute(e, "type").value_or("");
            if (auto length = attribute(e, "length")) {
                std::uint64_t n = 0;
                auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
                if (ec == std::errc() && end == length->data() + length->size())
                    enclosure.length = n;
            }
            enclosure.edSignature = attribute(e, sp + "edSignature");
            enclosure.dsaSignature = attribute(e, sp + "dsaSignature");
            if (!version)
                version = attribute(e, sp + "version");
            if (!item.shortVersion)
                item.shortVersion = attribute(e, sp + "shortVersionString");
            if (!enclosure.url.empty())
                item.enclosure = std::move(enclosure);
        }
        if (!version)
            continue; // an item without a build number cannot be compared
        item.version = *version;
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<AppcastItem> bestUpdate(const std::vector<AppcastItem>& items, std::string_view currentVersion,
                                      const std::optional<std::string>& systemVersion)
{
    const AppcastItem* best = nullptr;
    for (const AppcastItem& item : items) {
        if (!item.enclosure)
            continue;
        if (systemVersion && item.minimumSystemVersion
            && compareVersions(*systemVersion, *item.minimumSystemVersion) < 0)
            continue;
        if (compareVersions(item.version, currentVersion) <= 0)
            continue;
        if (!best || compareVersions(item.version, best->version) > 0)
            best = &item;
    }
    return best ? std::optional<AppcastItem>(*best) : std::nullopt;
}

} // namespace tarnwick::update
