#include "app/exchange/TransferDecoding.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"

namespace tarnwick {

namespace {

namespace json = platform::json;
using Limits = TransferLimits;

// Thrown inside the decoder; becomes the error text of the result.
struct Refusal {
    std::string text;
};

[[noreturn]] void refuse(const std::string& where, const std::string& why)
{
    throw Refusal{where.empty() ? why : where + ": " + why};
}

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// The deepest nesting of arrays and objects, counted without parsing.
std::size_t nestingDepth(std::string_view text)
{
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}

bool hasControlCharacter(std::string_view text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

enum class TextKind { plain, note };

void checkText(const std::string& text, const std::string& where, TextKind kind)
{
    std::size_t limit = kind == TextKind::note ? Limits::maxNoteBytes : Limits::maxTextBytes;
    if (text.size() > limit)
        refuse(where, "text longer than " + std::to_string(limit) + " bytes");
    if (kind == TextKind::plain && hasControlCharacter(text))
        refuse(where, "control character");
}

// "." or ".." as a segment of the percent-decoded path: a segment made of one or two dots, each
// written as "." or "%2E", between separators written as "/" or "%2F".
bool hasDotSegment(std::string_view path)
{
    auto escapeAt = [&](std::size_t i, char low, char high) {
        return i + 2 < path.size() && path[i] == '%' && path[i + 1] == '2' && (path[i + 2] == low || path[i + 2] == high);
    };
    std::size_t i = 0;
    while (i <= path.size()) {
        int dots = 0;
        bool other = false;
        while (i < path.size() && path[i] != '/' && !escapeAt(i, 'f', 'F')) {
            if (path[i] == '.') {
                ++dots;
                ++i;
            } else if (escapeAt(i, 'e', 'E')) {
                ++dots;
                i += 3;
            } else {
                other = true;
                ++i;
            }
        }
        if (!other && (dots == 1 || dots == 2))
            return true;
        if (i >= path.size())
            break;
        i += path[i] == '/' ? 1 : 3;
    }
    return false;
}

// The path part of a file URL or a plain absolute path; nullopt for anything else.
std::optional<std::string_view> localPath(std::string_view text)
{
    if (text.starts_with("file://"))
        return text.substr(7);
    if (text.starts_with("/"))
        return text;
    return std::nullopt;
}

void checkLocalPath(const std::string& text, const std::string& where, bool allowEmpty)
{
    if (text.empty() && allowEmpty)
        return;
    auto path = localPath(text);
    if (!path)
        refuse(where, "not a file URL or absolute path");
    // A file URL's path is percent-decoded on use: "%00" is the NUL its raw form may not hold.
    if (text.starts_with("file://") && path->find("%00") != std::string_view::npos)
        refuse(where, "control character");
    if (hasDotSegment(*path))
        refuse(where, "\".\" or \"..\" path segment");
}

bool isWebLink(std::string_view text)
{
    auto url = platform::Url::parse(text);
    if (!url)
        return false;
    std::string scheme = platform::lowercased(url->scheme());
    return (scheme == "http" || scheme == "https") && url->host() && !url->host()->empty();
}

const json::Value::object_t& objectAt(const json::Value& v, const std::string& where)
{
    if (!v.is_object())
        refuse(where, "expected an object");
    return v.get_ref<const json::Value::object_t&>();
}

const json::Value* member(const json::Value::object_t& o, std::string_view key)
{
    auto it = o.find(std::string(key));
    if (it == o.end() || it->second.is_null())
        return nullptr;
    return &it->second;
}

std::string requiredString(const json::Value::object_t& o, std::string_view key, const std::string& where,
                           TextKind kind = TextKind::plain)
{
    std::string at = where + ", " + quoted(key);
    const json::Value* v = member(o, key);
    if (!v)
        refuse(at, "missing");
    if (!v->is_string())
        refuse(at, "expected a string");
    std::string text = v->get<std::string>();
    checkText(text, at, kind);
    return text;
}

std::optional<std::string> optionalString(const json::Value::object_t& o, std::string_view key,
                                          const std::string& where, TextKind kind = TextKind::plain)
{
    if (!member(o, key))
        return std::nullopt;
    return requiredString(o, key, where, kind);
}

platform::Date requiredDate(const json::Value::object_t& o, std::string_view key, const std::string& where)
{
    std::string text = requiredString(o, key, where);
    auto date = parseISO8601(text);
    if (!date)
        refuse(where + ", " + quoted(key), "not an ISO 8601 date");
    return *date;
}

DockFolderStackDTO decodeStack(const json::Value& v, const std::string& where)
{
    const auto& o = objectAt(v, where);
    DockFolderStackDTO s;
    s.path = requiredString(o, "path", where);
    s.displayAs = requiredString(o, "displayAs", where);
    s.showAs = requiredString(o, "showAs", where);
    s.sortOrder = requiredString(o, "sortOrder", where);
    {
        std::string at = where + ", \"order\"";
        const json::Value* order = member(o, "order");
        if (!order)
            refuse(at, "missing");
        try {
            s.order = json::as<std::int64_t>(*order);
        } catch (const platform::JsonDecodingError&) {
            refuse(at, "expected a whole number");
        }
        if (s.order < -32768 || s.order > 32767)
            refuse(at, "outside -32768...32767");
    }
    s.itemType = requiredString(o, "itemType", where);
    s.url = requiredString(o, "url", where);
    s.label = requiredString(o, "label", where);

    if (s.itemType == "folder" || s.itemType == "file") {
        checkLocalPath(s.path, where + ", \"path\"", true);
        checkLocalPath(s.url, where + ", \"url\"", true);
    } else if (s.itemType == "url") {
        if (!isWebLink(s.url))
            refuse(where + ", \"url\"", "link not http(s)");
        if (!s.path.empty() && !isWebLink(s.path))
            checkLocalPath(s.path, where + ", \"path\"", true);
    } else {
        refuse(where + ", \"itemType\"", "unknown item type");
    }
    return s;
}

SafariWebAppMetadata decodeMetadata(const json::Value& v, const std::string& where)
{
    const auto& o = objectAt(v, where);
    SafariWebAppMetadata m;
    m.appName = requiredString(o, "appName", where);
    std::string type = requiredString(o, "appType", where);
    if (type == "safari")
        m.appType = SafariWebAppMetadata::AppType::safari;
    else if (type == "regular")
        m.appType = SafariWebAppMetadata::AppType::regular;
    else
        refuse(where + ", \"appType\"", "neither \"safari\" nor \"regular\"");
    m.appUrl = optionalString(o, "appUrl", where);
    m.appIcon = optionalString(o, "appIcon", where);
    m.bundleIdentifier = optionalString(o, "bundleIdentifier", where);
    return m;
}

void checkAppList(const std::string& apps, const std::string& where)
{
    if (nestingDepth(apps) > Limits::maxDepth)
        refuse(where, "nested deeper than " + std::to_string(Limits::maxDepth));
    auto parsed = json::parse(apps);
    // A list that is not an array of strings imports no entries; nothing of it is stored.
    if (!parsed || !parsed->is_array())
        return;
    if (parsed->size() > Limits::maxEntries)
        refuse(where, "more than " + std::to_string(Limits::maxEntries) + " entries");
    for (std::size_t i = 0; i < parsed->size(); ++i) {
        const auto& e = (*parsed)[i];
        if (!e.is_string())
            return;
        std::string at = where + " entry " + std::to_string(i + 1);
        std::string entry = e.get<std::string>();
        checkText(entry, at, TextKind::plain);
        if (isSpacerEntry(entry))
            continue;
        checkLocalPath(entry, at, false);
    }
}

void checkNotes(const std::string& notes, const std::string& where)
{
    if (nestingDepth(notes) > Limits::maxDepth)
        refuse(where, "nested deeper than " + std::to_string(Limits::maxDepth));
    auto parsed = json::parse(notes);
    if (!parsed || !parsed->is_object())
        return;
    if (parsed->size() > Limits::maxEntries)
        refuse(where, "more than " + std::to_string(Limits::maxEntries) + " notes");
    std::size_t index = 0;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        std::string at = where + " note " + std::to_string(++index);
        checkText(it.key(), at, TextKind::plain);
        if (it.value().is_string())
            checkText(it.value().get<std::string>(), at, TextKind::note);
    }
}

DockPresetDTO decodeRecord(const json::Value& v, const std::string& where)
{
    const auto& o = objectAt(v, where);
    DockPresetDTO p;
    p.idString = optionalString(o, "idString", where);
    p.name = requiredString(o, "name", where);
    p.createdAt = requiredDate(o, "createdAt", where);
    p.apps = requiredString(o, "apps", where, TextKind::note);
    if (hasControlCharacter(p.apps))
        refuse(where + ", \"apps\"", "control character");
    checkAppList(p.apps, where + ", \"apps\"");
    p.appNotes = optionalString(o, "appNotes", where, TextKind::note);
    if (p.appNotes)
        checkNotes(*p.appNotes, where + ", \"appNotes\"");

    {
        std::string at = where + ", \"folderStacks\"";
        const json::Value* stacks = member(o, "folderStacks");
        if (!stacks)
            refuse(at, "missing");
        if (!stacks->is_array())
            refuse(at, "expected an array");
        if (stacks->size() > Limits::maxEntries)
            refuse(at, "more than " + std::to_string(Limits::maxEntries) + " items");
        for (std::size_t i = 0; i < stacks->size(); ++i)
            p.folderStacks.push_back(decodeStack((*stacks)[i], at + " item " + std::to_string(i + 1)));
    }

    if (const json::Value* metadata = member(o, "appMetadata")) {
        std::string at = where + ", \"appMetadata\"";
        const auto& mo = objectAt(*metadata, at);
        if (mo.size() > Limits::maxEntries)
            refuse(at, "more than " + std::to_string(Limits::maxEntries) + " entries");
        std::map<std::string, SafariWebAppMetadata> map;
        std::size_t index = 0;
        for (const auto& [key, value] : mo) {
            std::string entryAt = at + " entry " + std::to_string(++index);
            checkText(key, entryAt, TextKind::plain);
            map.emplace(key, decodeMetadata(value, entryAt));
        }
        p.appMetadata = std::move(map);
    }

    p.lastContextStatus = optionalString(o, "lastContextStatus", where, TextKind::note);
    p.lastContextNextSteps = optionalString(o, "lastContextNextSteps", where, TextKind::note);
    if (member(o, "lastContextUpdatedAt"))
        p.lastContextUpdatedAt = requiredDate(o, "lastContextUpdatedAt", where);
    if (p.idString)
        checkText(*p.idString, where + ", \"idString\"", TextKind::plain);
    return p;
}

} // namespace

bool isSpacerEntry(std::string_view entry)
{
    std::string_view rest;
    if (entry.starts_with("tarnwick-spacer-"))
        rest = entry.substr(16);
    else if (entry.starts_with("tarnwick-small-spacer-"))
        rest = entry.substr(22);
    else
        return false;
    if (rest.empty() || rest.size() > 18)
        return false;
    for (char c : rest)
        if (c < '0' || c > '9')
            return false;
    return true;
}

TransferDecodeResult decodeTransferData(std::string_view bytes)
{
    if (bytes.size() > Limits::maxInputBytes)
        return makeUnexpected(std::string("the data is larger than 10 MiB"));
    if (nestingDepth(bytes) > Limits::maxDepth)
        return makeUnexpected("nested deeper than " + std::to_string(Limits::maxDepth));
    auto parsed = json::parse(bytes);
    if (!parsed)
        return makeUnexpected("the data is not valid JSON (" + parsed.error().detail + ")");
    if (!parsed->is_array())
        return makeUnexpected(std::string("expected an array of presets"));
    if (parsed->size() > Limits::maxRecords)
        return makeUnexpected("more than " + std::to_string(Limits::maxRecords) + " presets");
    try {
        std::vector<DockPresetDTO> records;
        records.reserve(parsed->size());
        for (std::size_t i = 0; i < parsed->size(); ++i)
            records.push_back(decodeRecord((*parsed)[i], "record " + std::to_string(i + 1)));
        return records;
    } catch (const Refusal& r) {
        return makeUnexpected(r.text);
    }
}

TransferDecodeResult readTransferFile(const std::filesystem::path& file)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec)
        return makeUnexpected("The file “" + file.filename().string() + "” couldn’t be opened: " + ec.message());
    if (size > Limits::maxInputBytes)
        return makeUnexpected(std::string("the file is larger than 10 MiB"));
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return makeUnexpected("The file “" + file.filename().string() + "” couldn’t be opened: " + std::strerror(errno));
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The file may have grown since it was measured; what was read is all that counts.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        return makeUnexpected("The file “" + file.filename().string() + "” couldn’t be read");
    return decodeTransferData(bytes);
}

std::vector<std::string> decodeAppList(std::string_view appsText)
{
    auto parsed = json::parse(appsText);
    if (!parsed || !parsed->is_array())
        return {};
    std::vector<std::string> out;
    for (const auto& e : *parsed) {
        if (!e.is_string())
            return {};
        out.push_back(e.get<std::string>());
    }
    return out;
}

} // namespace tarnwick
