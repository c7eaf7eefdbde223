#include "app/exchange/TransferDecoding.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/model/PresetLinks.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserFiles.h"

namespace tarnwick {

namespace {

namespace json = platform::json;
using Limits = TransferLimits;

// Thrown inside the decoder; becomes the error text of the result.
struct Refusal {
    std::string text;
};

// Where a value sits: "record 2", then ", \"apps\"" for a member and " entry 3" for an element.
// Spelled out only when the input is refused, so reading accepted input builds no such texts.
struct Place {
    enum class Kind { record, member, element };
    const Place* parent = nullptr;
    Kind kind = Kind::record;
    std::string_view word; // the member's key, or what the element is called
    std::size_t number = 0;

    static Place record(std::size_t number) { return {nullptr, Kind::record, {}, number}; }
    Place member(std::string_view key) const { return {this, Kind::member, key, 0}; }
    Place element(std::string_view what, std::size_t number) const { return {this, Kind::element, what, number}; }

    std::string text() const
    {
        switch (kind) {
        case Kind::record: return "record " + std::to_string(number);
        case Kind::member: return parent->text() + ", \"" + std::string(word) + "\"";
        case Kind::element: return parent->text() + " " + std::string(word) + " " + std::to_string(number);
        }
        return {};
    }
};

[[noreturn]] void refuse(const Place& where, const std::string& why) { throw Refusal{where.text() + ": " + why}; }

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

// A link's control characters are judged with the link (decodeStack), not here.
enum class TextKind { plain, note, link };

// Why a text is refused; none when it is not.
std::optional<std::string> textProblem(std::string_view text, TextKind kind)
{
    std::size_t limit = kind == TextKind::note ? Limits::maxNoteBytes : Limits::maxTextBytes;
    if (text.size() > limit)
        return "text longer than " + std::to_string(limit) + " bytes";
    if (kind == TextKind::plain && hasControlCharacter(text))
        return std::string("control character");
    return std::nullopt;
}

void checkText(std::string_view text, const Place& where, TextKind kind)
{
    if (auto problem = textProblem(text, kind))
        refuse(where, *problem);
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

std::optional<std::string> localPathProblem(std::string_view text, bool allowEmpty)
{
    if (text.empty() && allowEmpty)
        return std::nullopt;
    auto path = localPath(text);
    if (!path)
        return std::string("not a file URL or absolute path");
    // A file URL's path is percent-decoded on use: "%00" is the NUL its raw form may not hold.
    if (text.starts_with("file://") && path->find("%00") != std::string_view::npos)
        return std::string("control character");
    if (hasDotSegment(*path))
        return std::string("\".\" or \"..\" path segment");
    return std::nullopt;
}

void checkLocalPath(std::string_view text, const Place& where, bool allowEmpty)
{
    if (auto problem = localPathProblem(text, allowEmpty))
        refuse(where, *problem);
}

json::Value::object_t& objectAt(json::Value& v, const Place& where)
{
    if (!v.is_object())
        refuse(where, "expected an object");
    return v.get_ref<json::Value::object_t&>();
}

json::Value* member(json::Value::object_t& o, std::string_view key)
{
    auto it = o.find(key);
    if (it == o.end() || it->second.is_null())
        return nullptr;
    return &it->second;
}

// The member's text, taken out of the parsed value (each member is read once).
std::string requiredString(json::Value::object_t& o, std::string_view key, const Place& where,
                           TextKind kind = TextKind::plain)
{
    const Place at = where.member(key);
    json::Value* v = member(o, key);
    if (!v)
        refuse(at, "missing");
    if (!v->is_string())
        refuse(at, "expected a string");
    std::string text = std::move(v->get_ref<std::string&>());
    checkText(text, at, kind);
    return text;
}

std::optional<std::string> optionalString(json::Value::object_t& o, std::string_view key, const Place& where,
                                          TextKind kind = TextKind::plain)
{
    if (!member(o, key))
        return std::nullopt;
    return requiredString(o, key, where, kind);
}

platform::Date requiredDate(json::Value::object_t& o, std::string_view key, const Place& where)
{
    std::string text = requiredString(o, key, where);
    auto date = parseISO8601(text);
    if (!date)
        refuse(where.member(key), "not an ISO 8601 date");
    return *date;
}

// A link item the input may not bring: left out, and named in the user's words; the rest of the
// input is kept.
struct RefusedItem {
    std::string text;
};

// `presetName`: the name of the record the item belongs to, read before its items, for the
// refusal of a link in the user's words.
DockFolderStackDTO decodeStack(json::Value& v, const Place& where, const std::string& presetName)
{
    auto& o = objectAt(v, where);
    DockFolderStackDTO s;
    s.path = requiredString(o, "path", where);
    s.displayAs = requiredString(o, "displayAs", where);
    s.showAs = requiredString(o, "showAs", where);
    s.sortOrder = requiredString(o, "sortOrder", where);
    {
        const Place at = where.member("order");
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
    if (s.itemType == "url") {
        // A link's own text is checked as a link: one this input may not bring is left out alone.
        s.url = requiredString(o, "url", where, TextKind::link);
        s.label = requiredString(o, "label", where);
        // The link, then the path a link item may carry too.
        for (const std::string* text : {&s.url, &s.path}) {
            const auto refusal = hasControlCharacter(*text) ? std::optional(LinkRefusal::controlCharacter)
                                                            : refusalOfIncomingLink(*text);
            if (refusal)
                throw RefusedItem{"preset '" + presetName + "': " + refusedLinkText(*text, *refusal)};
        }
        if (localPath(s.path))
            checkLocalPath(s.path, where.member("path"), true);
        return s;
    }
    s.url = requiredString(o, "url", where);
    s.label = requiredString(o, "label", where);
    if (s.itemType == "folder" || s.itemType == "file") {
        checkLocalPath(s.path, where.member("path"), true);
        checkLocalPath(s.url, where.member("url"), true);
    } else {
        refuse(where.member("itemType"), "unknown item type");
    }
    return s;
}

SafariWebAppMetadata decodeMetadata(json::Value& v, const Place& where)
{
    auto& o = objectAt(v, where);
    SafariWebAppMetadata m;
    m.appName = requiredString(o, "appName", where);
    std::string type = requiredString(o, "appType", where);
    if (type == "safari")
        m.appType = SafariWebAppMetadata::AppType::safari;
    else if (type == "regular")
        m.appType = SafariWebAppMetadata::AppType::regular;
    else
        refuse(where.member("appType"), "neither \"safari\" nor \"regular\"");
    m.appUrl = optionalString(o, "appUrl", where);
    m.appIcon = optionalString(o, "appIcon", where);
    m.bundleIdentifier = optionalString(o, "bundleIdentifier", where);
    return m;
}

// Checks an application list while it is read, without building it, with the verdict of reading
// it whole first: a text that is not JSON or not an array imports no entries and is not refused;
// more than the allowed number of elements is refused; otherwise the string entries are checked
// in order up to the first element that is not a string, which ends the checks.
class AppListCheck final : public nlohmann::json_sax<json::Value> {
public:
    explicit AppListCheck(const Place& where) : where_(where) {}

    void finish(bool parsed) const
    {
        if (!parsed || !isArray_)
            return;
        if (count_ > Limits::maxEntries)
            refuse(where_, "more than " + std::to_string(Limits::maxEntries) + " entries");
        if (problem_)
            refuse(where_.element("entry", problem_->first), problem_->second);
    }

    bool null() override { return element(); }
    bool boolean(bool) override { return element(); }
    bool number_integer(number_integer_t) override { return element(); }
    bool number_unsigned(number_unsigned_t) override { return element(); }
    bool number_float(number_float_t, const string_t&) override { return element(); }
    bool binary(binary_t&) override { return element(); }
    bool string(string_t& entry) override
    {
        if (depth_ != 1)
            return depth_ > 1 || element();
        ++count_;
        if (!stopped_ && !problem_) {
            auto problem = textProblem(entry, TextKind::plain);
            if (!problem && !isSpacerEntry(entry))
                problem = localPathProblem(entry, false);
            if (problem)
                problem_.emplace(count_, std::move(*problem));
        }
        return true;
    }
    bool start_object(std::size_t) override { return open(false); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // A value that is not a string: at the top it is no array; in the array it ends the checks.
    bool element()
    {
        if (depth_ == 1) {
            ++count_;
            stopped_ = true;
        }
        return true;
    }
    bool open(bool array)
    {
        if (depth_ == 0)
            isArray_ = array;
        else
            element();
        ++depth_;
        return true;
    }
    bool close()
    {
        --depth_;
        return true;
    }

    const Place& where_;
    std::size_t depth_ = 0;
    std::size_t count_ = 0;
    bool isArray_ = false;
    bool stopped_ = false;
    std::optional<std::pair<std::size_t, std::string>> problem_;
};

void checkAppList(const std::string& apps, const Place& where)
{
    if (nestingDepth(apps) > Limits::maxDepth)
        refuse(where, "nested deeper than " + std::to_string(Limits::maxDepth));
    AppListCheck check(where);
    bool parsed = false;
    try {
        parsed = json::Value::sax_parse(apps, &check);
    } catch (const nlohmann::json::exception&) {
        parsed = false;
    }
    check.finish(parsed);
}

void checkNotes(const std::string& notes, const Place& where)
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
        const Place at = where.element("note", ++index);
        checkText(it.key(), at, TextKind::plain);
        if (it.value().is_string())
            checkText(it.value().get_ref<const std::string&>(), at, TextKind::note);
    }
}

// `refused`: the items left out, in the user's words.
DockPresetDTO decodeRecord(json::Value& v, const Place& where, std::vector<std::string>& refused)
{
    auto& o = objectAt(v, where);
    DockPresetDTO p;
    p.idString = optionalString(o, "idString", where);
    p.name = requiredString(o, "name", where);
    p.createdAt = requiredDate(o, "createdAt", where);
    p.apps = requiredString(o, "apps", where, TextKind::note);
    if (hasControlCharacter(p.apps))
        refuse(where.member("apps"), "control character");
    checkAppList(p.apps, where.member("apps"));
    p.appNotes = optionalString(o, "appNotes", where, TextKind::note);
    if (p.appNotes)
        checkNotes(*p.appNotes, where.member("appNotes"));

    {
        const Place at = where.member("folderStacks");
        json::Value* stacks = member(o, "folderStacks");
        if (!stacks)
            refuse(at, "missing");
        if (!stacks->is_array())
            refuse(at, "expected an array");
        if (stacks->size() > Limits::maxEntries)
            refuse(at, "more than " + std::to_string(Limits::maxEntries) + " items");
        p.folderStacks.reserve(stacks->size());
        for (std::size_t i = 0; i < stacks->size(); ++i) {
            try {
                p.folderStacks.push_back(decodeStack((*stacks)[i], at.element("item", i + 1), p.name));
            } catch (const RefusedItem& item) {
                refused.push_back(item.text);
            }
        }
    }

    if (json::Value* metadata = member(o, "appMetadata")) {
        const Place at = where.member("appMetadata");
        auto& mo = objectAt(*metadata, at);
        if (mo.size() > Limits::maxEntries)
            refuse(at, "more than " + std::to_string(Limits::maxEntries) + " entries");
        std::map<std::string, SafariWebAppMetadata> map;
        std::size_t index = 0;
        for (auto& [key, value] : mo) {
            const Place entryAt = at.element("entry", ++index);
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
        checkText(*p.idString, where.member("idString"), TextKind::plain);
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

TransferDecodeResult decodeTransferData(std::string_view bytes, std::vector<std::string>* refused)
{
    if (bytes.size() > Limits::maxInputBytes)
        return makeUnexpected(std::string("the data is larger than 10 MiB"));
    if (nestingDepth(bytes) > Limits::maxDepth)
        return makeUnexpected("nested deeper than " + std::to_string(Limits::maxDepth));
    // The nesting is within bounds already; the plain parser's own depth scan is not needed.
    json::Value parsed = json::Value::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded()) {
        auto described = json::parse(bytes);
        return makeUnexpected("the data is not valid JSON (" + (described ? std::string() : described.error().detail) + ")");
    }
    if (!parsed.is_array())
        return makeUnexpected(std::string("expected an array of presets"));
    if (parsed.size() > Limits::maxRecords)
        return makeUnexpected("more than " + std::to_string(Limits::maxRecords) + " presets");
    try {
        std::vector<DockPresetDTO> records;
        std::vector<std::string> leftOut;
        records.reserve(parsed.size());
        for (std::size_t i = 0; i < parsed.size(); ++i)
            records.push_back(decodeRecord(parsed[i], Place::record(i + 1), leftOut));
        if (refused)
            *refused = std::move(leftOut);
        return records;
    } catch (const Refusal& r) {
        return makeUnexpected(r.text);
    }
}

TransferDecodeResult readTransferFile(const std::filesystem::path& file, std::vector<std::string>* refused)
{
    auto bytes = platform::readWholeFile(file, {.maxBytes = Limits::maxInputBytes});
    if (!bytes && bytes.error().kind == platform::FileReadError::Kind::tooLarge)
        return makeUnexpected(std::string("the file is larger than 10 MiB"));
    if (!bytes)
        return makeUnexpected("The file “" + file.filename().string() + "” couldn’t be opened: " + bytes.error().message());
    return decodeTransferData(*bytes, refused);
}

} // namespace tarnwick
