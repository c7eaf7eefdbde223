#include "platform/plist/Plist.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/WholeFile.h"
#include "platform/plist/AtomicFile.h"
#include "platform/plist/BinaryPlist.h"
#include "platform/plist/OpenStepText.h"

#include <plist/plist.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

namespace tarnwick::platform {

namespace {

constexpr int kMaxDepth = 512;
constexpr std::string_view kBinaryMagic = "bplist00";

struct NodeDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

struct BufferDeleter {
    void operator()(char* p) const { std::free(p); }
};

Node adopt(plist_t node) { return Node(node); }

// libplist's public interface keeps dates as 32-bit seconds and cannot tell a 64-bit negative
// integer from a 128-bit unsigned one. Both are exact in the binary form, so single values of those
// kinds travel through a one-object binary plist that we read or write ourselves.
std::string encodeSingleObject(std::string_view object)
{
    std::string out(kBinaryMagic);
    out += object;
    const std::uint64_t offsetTable = out.size();
    out += static_cast<char>(kBinaryMagic.size()); // the object's offset
    out.append(6, '\0');                            // unused, sort version
    out += '\1';                                    // offset size
    out += '\1';                                    // object reference size
    auto appendBig64 = [&](std::uint64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((v >> shift) & 0xFF);
    };
    appendBig64(1); // object count
    appendBig64(0); // top object
    appendBig64(offsetTable);
    return out;
}

std::string bigEndian64(std::uint64_t v)
{
    std::string out;
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
    return out;
}

plist_t nodeFromBinary(const std::string& bytes)
{
    plist_t node = nullptr;
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &node);
    return node;
}

// The bytes libplist writes for a single value: the object starts right after the magic.
std::string singleObjectBytes(plist_t node)
{
    Node copy = adopt(plist_copy(node));
    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(copy.get()), &raw, &length);
    std::unique_ptr<char, BufferDeleter> owned(raw);
    if (!raw || length < kBinaryMagic.size() + 9)
        return {};
    return std::string(raw + kBinaryMagic.size(), 9);
}

PlistDate readDate(plist_t node)
{
    const std::string object = singleObjectBytes(node);
    if (object.size() == 9 && static_cast<unsigned char>(object[0]) == 0x33) {
        std::uint64_t bits = 0;
        for (int i = 1; i <= 8; ++i)
            bits = bits << 8 | static_cast<unsigned char>(object[static_cast<std::size_t>(i)]);
        return PlistDate{std::bit_cast<double>(bits)};
    }
    std::int32_t sec = 0, usec = 0;
    plist_get_date_val(node, &sec, &usec);
    return PlistDate{sec + usec / 1e6};
}

plist_t makeDate(const PlistDate& date)
{
    std::string object(1, static_cast<char>(0x33));
    object += bigEndian64(std::bit_cast<std::uint64_t>(date.secondsSinceReferenceDate));
    return nodeFromBinary(encodeSingleObject(object));
}

PlistValue readInteger(plist_t node)
{
    std::uint64_t v = 0;
    plist_get_uint_val(node, &v);
    if (v <= static_cast<std::uint64_t>(INT64_MAX))
        return PlistValue(static_cast<std::int64_t>(v));
    // Above INT64_MAX: either a negative 64-bit integer or a 128-bit unsigned one.
    const std::string object = singleObjectBytes(node);
    if (!object.empty() && static_cast<unsigned char>(object[0]) == 0x14)
        return PlistValue(v);
    return PlistValue(static_cast<std::int64_t>(v));
}

plist_t makeInteger(const PlistValue& value)
{
    if (!value.isUnsignedInteger())
        return plist_new_uint(static_cast<std::uint64_t>(*value.integer()));
    std::string object(1, static_cast<char>(0x14));
    object += bigEndian64(0);
    object += bigEndian64(*value.unsignedInteger());
    return nodeFromBinary(encodeSingleObject(object));
}

std::optional<PlistValue> fromNode(plist_t node, int depth, std::string& error)
{
    if (depth > kMaxDepth) {
        error = "containers nested too deeply";
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return PlistValue(b != 0);
    }
    case PLIST_UINT: return readInteger(node);
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return PlistValue(d);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* p = plist_get_string_ptr(node, &length);
        return PlistValue(std::string(p ? p : "", p ? length : 0));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* p = plist_get_data_ptr(node, &length);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
        return PlistValue(PlistData(bytes, bytes + (p ? length : 0)));
    }
    case PLIST_DATE: return PlistValue(readDate(node));
    case PLIST_UID: {
        // Keyed-archive references read as Foundation shows them in XML.
        std::uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        return PlistValue(PlistDictionary{{"CF$UID", PlistValue(uid)}});
    }
    case PLIST_ARRAY: {
        PlistArray array;
        const std::uint32_t n = plist_array_get_size(node);
        array.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            auto item = fromNode(plist_array_get_item(node, i), depth + 1, error);
            if (!item)
                return std::nullopt;
            array.push_back(std::move(*item));
        }
        return PlistValue(std::move(array));
    }
    case PLIST_DICT: {
        PlistDictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            std::unique_ptr<char, BufferDeleter> keyOwner(key);
            if (!item)
                break;
            auto value = fromNode(item, depth + 1, error);
            if (!value) {
                std::free(it);
                return std::nullopt;
            }
            dict.insert_or_assign(std::string(key ? key : ""), std::move(*value));
        }
        std::free(it);
        return PlistValue(std::move(dict));
    }
    default:
        error = "unsupported value type";
        return std::nullopt;
    }
}

plist_t toNode(const PlistValue& value)
{
    switch (value.type()) {
    case PlistValue::Type::Dictionary: {
        plist_t dict = plist_new_dict();
        for (const auto& [key, item] : *value.dictionary())
            plist_dict_set_item(dict, key.c_str(), toNode(item));
        return dict;
    }
    case PlistValue::Type::Array: {
        plist_t array = plist_new_array();
        for (const auto& item : *value.array())
            plist_array_append_item(array, toNode(item));
        return array;
    }
    case PlistValue::Type::String: return plist_new_string(value.string()->c_str());
    case PlistValue::Type::Integer: return makeInteger(value);
    case PlistValue::Type::Real: return plist_new_real(*value.real());
    case PlistValue::Type::Boolean: return plist_new_bool(*value.boolean() ? 1 : 0);
    case PlistValue::Type::Date: return makeDate(*value.date());
    case PlistValue::Type::Data: {
        const auto& bytes = *value.data();
        return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    }
    return plist_new_dict();
}

// How deeply the XML's elements nest, counted without parsing: an upper bound on what libplist's
// parser, which recurses once per level, would go through. Stops counting past `limit`.
int xmlNesting(std::string_view xml, int limit)
{
    int depth = 0, deepest = 0;
    auto skipPast = [&](std::size_t from, std::string_view end) {
        const auto found = xml.find(end, from);
        return found == std::string_view::npos ? xml.size() : found + end.size();
    };
    for (std::size_t i = xml.find('<'); i < xml.size(); i = xml.find('<', i)) {
        const std::string_view rest = xml.substr(i);
        if (rest.starts_with("<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = skipPast(i + 2, "?>");
        } else if (rest.starts_with("<!") || rest.starts_with("</")) {
            if (rest[1] == '/' && depth > 0)
                --depth;
            i = skipPast(i + 2, ">");
        } else {
            const std::size_t end = skipPast(i + 1, ">");
            if (xml[end - 1] != '>' || xml[end - 2] != '/') {
                deepest = std::max(deepest, ++depth);
                if (deepest > limit)
                    break;
            }
            i = end;
        }
    }
    return deepest;
}

Expected<PlistValue, PlistError> parseXML(std::string_view bytes)
{
    auto malformed = [](std::string detail) {
        return makeUnexpected(PlistError{PlistErrorCode::Malformed, std::move(detail), 0, {}});
    };
    if (bytes.size() > UINT32_MAX)
        return malformed("XML property list too large");
    // libplist takes the bytes as they are; text that is not UTF-8 would reach our keys and
    // strings unchecked, and a NUL ends its parse early.
    if (!isValidUtf8(bytes) || bytes.find('\0') != std::string_view::npos)
        return malformed("not a valid XML property list: the text is not UTF-8 or holds a NUL");
    // The root <plist>, one element per container level, and the leaf inside the deepest.
    if (xmlNesting(bytes, kMaxDepth + 3) > kMaxDepth + 3)
        return malformed("containers nested too deeply");
    plist_t root = nullptr;
    plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root)
        return malformed("not a valid XML property list");
    Node owner = adopt(root);
    std::string error;
    auto value = fromNode(root, 0, error);
    if (!value)
        return makeUnexpected(PlistError{PlistErrorCode::Malformed, error, 0, {}});
    return std::move(*value);
}

std::string_view withoutByteOrderMark(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    return bytes;
}

PlistFormat detectFormat(std::string_view bytes)
{
    if (bytes.substr(0, kBinaryMagic.size()) == kBinaryMagic)
        return PlistFormat::Binary;
    bytes = withoutByteOrderMark(bytes);
    const auto first = bytes.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos) {
        const auto rest = bytes.substr(first);
        if (rest.starts_with("<?xml") || rest.starts_with("<!DOCTYPE") || rest.starts_with("<plist"))
            return PlistFormat::XML;
    }
    return PlistFormat::OpenStep;
}

// The bytes one of libplist's writers makes of the value.
std::string libplistText(const PlistValue& value, void (*write)(plist_t, char**, std::uint32_t*), void (*release)(char*))
{
    Node root = adopt(toNode(value));
    char* raw = nullptr;
    std::uint32_t length = 0;
    write(static_cast<plist_t>(root.get()), &raw, &length);
    std::string out = raw ? std::string(raw, length) : std::string();
    if (raw)
        release(raw);
    return out;
}

} // namespace

std::string PlistError::message() const
{
    std::string out;
    if (!file.empty())
        out += file.string() + ": ";
    if (line > 0)
        out += "line " + std::to_string(line) + ": ";
    out += detail;
    return out;
}

Expected<PlistValue, PlistError> Plist::parse(std::string_view bytes, PlistFormat* detected)
{
    const PlistFormat format = detectFormat(bytes);
    if (detected)
        *detected = format;
    auto value = format == PlistFormat::OpenStep ? openstep::parse(bytes)
        : format == PlistFormat::XML             ? parseXML(withoutByteOrderMark(bytes))
                                                 : binaryplist::parse(bytes);
    if (!value)
        return value;
    // Everything read can be written back unchanged.
    if (auto storable = checkStorable(*value); !storable) {
        PlistError error = storable.error();
        error.code = PlistErrorCode::Malformed;
        return makeUnexpected(std::move(error));
    }
    return value;
}

Expected<PlistValue, PlistError> Plist::parseOpenStep(std::string_view text)
{
    auto value = openstep::parse(text);
    if (!value)
        return value;
    if (auto storable = checkStorable(*value); !storable) {
        PlistError error = storable.error();
        error.code = PlistErrorCode::Malformed;
        return makeUnexpected(std::move(error));
    }
    return value;
}

Expected<void, PlistError> Plist::checkStorable(const PlistValue& value)
{
    auto invalid = [](std::string detail) {
        return makeUnexpected(PlistError{PlistErrorCode::InvalidValue, std::move(detail), 0, {}});
    };
    auto shown = [](const std::string& text) {
        constexpr std::size_t kShown = 60;
        return "\"" + escapedControlCharacters(text.size() > kShown ? text.substr(0, kShown) : text)
            + (text.size() > kShown ? "...\"" : "\"");
    };
    auto textFault = [](const std::string& text) -> const char* {
        if (!isValidUtf8(text))
            return "is not valid UTF-8";
        if (text.find('\0') != std::string::npos)
            return "holds a NUL character";
        return nullptr;
    };
    // Depth-first with an explicit stack, so even a value nested far too deeply is checked safely.
    std::vector<std::pair<const PlistValue*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [item, depth] = pending.back();
        pending.pop_back();
        if (depth > kMaxDepth)
            return invalid("containers nested too deeply");
        switch (item->type()) {
        case PlistValue::Type::Dictionary:
            for (const auto& [key, child] : *item->dictionary()) {
                if (const char* fault = textFault(key))
                    return invalid("key " + shown(key) + " " + fault);
                pending.emplace_back(&child, depth + 1);
            }
            break;
        case PlistValue::Type::Array:
            for (const auto& child : *item->array())
                pending.emplace_back(&child, depth + 1);
            break;
        case PlistValue::Type::String:
            if (const char* fault = textFault(*item->string()))
                return invalid("string " + shown(*item->string()) + " " + fault);
            break;
        case PlistValue::Type::Date:
            if (!item->date()->isValid())
                return invalid("date out of range");
            break;
        default: break;
        }
    }
    return {};
}

Expected<PlistValue, PlistError> Plist::readFile(const std::filesystem::path& file, PlistFormat* detected)
{
    auto contents = readWholeFile(file, {.maxBytes = kMaxFileBytes});
    if (!contents)
        return makeUnexpected(PlistError{PlistErrorCode::FileUnreadable, contents.error().message(), 0, file});
    auto value = parse(*contents, detected);
    if (!value) {
        PlistError error = value.error();
        error.file = file;
        return makeUnexpected(std::move(error));
    }
    return value;
}

std::string Plist::toXML(const PlistValue& value) { return libplistText(value, plist_to_xml, plist_to_xml_free); }

std::string Plist::toBinary(const PlistValue& value) { return libplistText(value, plist_to_bin, plist_to_bin_free); }

std::string Plist::toOpenStep(const PlistValue& value) { return openstep::write(value); }

std::string Plist::serialize(const PlistValue& value, PlistFormat format)
{
    switch (format) {
    case PlistFormat::XML: return toXML(value);
    case PlistFormat::Binary: return toBinary(value);
    case PlistFormat::OpenStep: return toOpenStep(value) + "\n";
    }
    return {};
}

Expected<void, PlistError> Plist::writeFile(const std::filesystem::path& file, const PlistValue& value,
                                            PlistFormat format)
{
    if (auto storable = checkStorable(value); !storable) {
        PlistError error = storable.error();
        error.file = file;
        return makeUnexpected(std::move(error));
    }
    auto written = writeFileAtomically(file, serialize(value, format));
    if (!written)
        return makeUnexpected(PlistError{PlistErrorCode::FileUnwritable, written.error(), 0, file});
    return {};
}

} // namespace tarnwick::platform
