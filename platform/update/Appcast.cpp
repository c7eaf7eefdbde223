#include "platform/update/Appcast.h"

#include "platform/update/Version.h"

#include <pugixml.hpp>

#include <charconv>
#include <iterator>
#include <optional>
#include <string>

namespace tarnwick::update {

namespace {

// The namespace of the release elements (version, signature, minimum system) in update feeds;
// feeds name it by this address, whatever prefix they bind to it.
constexpr std::string_view kReleaseNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

// The text without the blanks and line breaks around it; none when nothing else is left.
std::optional<std::string> trimmedText(const char* raw)
{
    std::string_view text(raw);
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

pugi::xml_node nextOf(const pugi::xml_node& n) { return n.next_sibling(); }
pugi::xml_attribute nextOf(const pugi::xml_attribute& a) { return a.next_attribute(); }

// Finds, in one walk over an element's children or attributes, the first of each of a few
// names: what looking each name up in turn would find, without a walk per name.
template<std::size_t N, class Node>
void firstByName(const Node& first, const std::string_view (&names)[N], Node (&found)[N])
{
    for (Node n = first; n; n = nextOf(n)) {
        const std::string_view name = n.name();
        for (std::size_t i = 0; i < N; ++i)
            if (!found[i] && name == names[i]) {
                found[i] = n;
                break;
            }
    }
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
    const std::string releaseNotesLink = sp + "releaseNotesLink", minimumSystemVersion = sp + "minimumSystemVersion",
                      shortVersionString = sp + "shortVersionString", version = sp + "version",
                      edSignature = sp + "edSignature", dsaSignature = sp + "dsaSignature";

    enum Child { title, pubDate, link, description, releaseNotes, minimumSystem, shortVersion, build, enclosure, childCount };
    const std::string_view childNames[childCount] = {"title",      "pubDate",           "link",
                                                     "description", releaseNotesLink,   minimumSystemVersion,
                                                     shortVersionString, version,       "enclosure"};
    enum Attribute { url, type, length, ed, dsa, attributeBuild, attributeShortVersion, attributeCount };
    const std::string_view attributeNames[attributeCount] = {"url", "type", "length", edSignature, dsaSignature,
                                                             version, shortVersionString};

    auto text = [](const pugi::xml_node& child) {
        return child ? trimmedText(child.text().as_string()) : std::nullopt;
    };
    auto value = [](const pugi::xml_attribute& a) { return a ? trimmedText(a.value()) : std::nullopt; };

    // Each item is filled where it will stay, and taken back when it has no build number.
    std::vector<AppcastItem> items;
    items.reserve(static_cast<std::size_t>(std::distance(channel.children("item").begin(), channel.children("item").end())));
    for (const pugi::xml_node& node : channel.children("item")) {
        pugi::xml_node children[childCount];
        firstByName(node.first_child(), childNames, children);

        AppcastItem& item = items.emplace_back();
        item.title = text(children[title]).value_or("");
        item.pubDate = text(children[pubDate]);
        item.infoURL = text(children[link]);
        item.itemDescription = text(children[description]);
        item.releaseNotesURL = text(children[releaseNotes]);
        item.minimumSystemVersion = text(children[minimumSystem]);
        item.shortVersion = text(children[shortVersion]);
        std::optional<std::string> itemVersion = text(children[build]);

        // Only the item's own enclosure: the ones inside the deltas element are partial updates,
        // which we do not install.
        if (const pugi::xml_node e = children[enclosure]) {
            pugi::xml_attribute attributes[attributeCount];
            firstByName(e.first_attribute(), attributeNames, attributes);
            Enclosure found;
            found.url = value(attributes[url]).value_or("");
            found.type = value(attributes[type]).value_or("");
            if (auto size = value(attributes[length])) {
                std::uint64_t n = 0;
                auto [end, ec] = std::from_chars(size->data(), size->data() + size->size(), n);
                if (ec == std::errc() && end == size->data() + size->size())
                    found.length = n;
            }
            found.edSignature = value(attributes[ed]);
            found.dsaSignature = value(attributes[dsa]);
            if (!itemVersion)
                itemVersion = value(attributes[attributeBuild]);
            if (!item.shortVersion)
                item.shortVersion = value(attributes[attributeShortVersion]);
            if (!found.url.empty())
                item.enclosure = std::move(found);
        }
        if (!itemVersion) {
            items.pop_back(); // an item without a build number cannot be compared
            continue;
        }
        item.version = std::move(*itemVersion);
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
