#include "core/model/PresetLinks.h"

#include <algorithm>
#include <cstdio>

namespace tarnwick {

namespace {

// How much of a link a message shows.
constexpr std::size_t kShownBytes = 60;

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool isSchemeCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-'
        || c == '.';
}

std::optional<LinkRefusal> refusalOfScheme(std::string_view link)
{
    const auto scheme = linkScheme(link);
    if (scheme == "javascript")
        return LinkRefusal::runsScript;
    if (scheme == "data")
        return LinkRefusal::carriesContent;
    return std::nullopt;
}

} // namespace

std::optional<std::string> linkScheme(std::string_view link)
{
    // What a browser's URL parser drops before it reads the scheme.
    auto dropped = [](unsigned char c) { return c <= 0x20; };
    while (!link.empty() && dropped(static_cast<unsigned char>(link.front())))
        link.remove_prefix(1);
    std::string scheme;
    for (char c : link) {
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        if (c == ':')
            break;
        if (!isSchemeCharacter(c))
            return std::nullopt;
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    const bool hasColon = link.find(':') != std::string_view::npos;
    if (!hasColon || scheme.empty() || !(scheme.front() >= 'a' && scheme.front() <= 'z'))
        return std::nullopt;
    return scheme;
}

std::optional<LinkRefusal> refusalOfIncomingLink(std::string_view link) { return refusalOfScheme(link); }

std::optional<LinkRefusal> refusalOfTypedLink(std::string_view link)
{
    if (std::any_of(link.begin(), link.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); }))
        return LinkRefusal::controlCharacter;
    if (link.empty() || link.find(' ') != std::string_view::npos)
        return LinkRefusal::blank;
    return refusalOfScheme(link);
}

std::string linkRefusalReason(LinkRefusal refusal)
{
    switch (refusal) {
    case LinkRefusal::blank: return "a link cannot hold a blank";
    case LinkRefusal::controlCharacter: return "a link cannot hold a control character, such as a tab or a line break";
    case LinkRefusal::runsScript: return "javascript: links run a script";
    case LinkRefusal::carriesContent: return "data: links carry a page of their own";
    }
    return {};
}

std::string shownLink(std::string_view link)
{
    std::string shown;
    std::size_t cut = link.size();
    if (link.size() > kShownBytes) {
        // Cut before a character's first byte, never inside one.
        cut = kShownBytes;
        while (cut > 0 && (static_cast<unsigned char>(link[cut]) & 0xC0) == 0x80)
            --cut;
    }
    for (char c : link.substr(0, cut)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\t')
            shown += "\\t";
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (isControl(byte)) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    if (cut < link.size())
        shown += "\u2026";
    return "'" + shown + "'";
}

std::string refusedLinkText(std::string_view link, LinkRefusal refusal)
{
    return "the link " + shownLink(link) + " (" + linkRefusalReason(refusal) + ")";
}

} // namespace tarnwick
