/*
 * Converts contracts between JSON and ContractSchema. The load method is the strict way in: it
 * limits the size, parses, checks the declared keys on the raw tree, decodes with fromJson and
 * finally validates, and each step relies on the ones before it. The key checks come first because
 * fromJson ignores keys it does not know. Failures in the decoding helpers are JSON decoding
 * errors that carry a path, and load turns them into a ContractDiagnostic; a direct caller of
 * fromJson gets them unchanged. The toJson method builds a tree from the records without checking
 * them.
 */
#include "wyrlo/contracts/ContractSchema.h"

#include <algorithm>
#include <set>

#include "wyrlo/transport/JsonWriter.h"

namespace tarnwick::wyrlo {

namespace json = platform::json;

namespace {

// Missing keys win over unexpected ones; both lists sorted by code point (byte order for UTF-8).
void checkKeys(const json::Value& value, const std::string& path, std::initializer_list<std::string_view> required,
               std::initializer_list<std::string_view> optional = {})
{
    if (!value.is_object())
        throw ContractDiagnostic(path + ": expected object");
    // The set does the sorting, so the message lists the keys in the same order whatever their
    // order in the document.
    std::set<std::string> missing;
    for (auto key : required)
        if (!value.contains(std::string(key)))
            missing.emplace(key);
    auto join = [](const std::set<std::string>& keys) {
        std::string out;
        for (const auto& k : keys) {
            if (!out.empty())
                out += ", ";
            out += k;
        }
        return out;
    };
    // Thrown before the scan for unexpected keys, so an object with both problems reports only the
    // missing ones.
    if (!missing.empty())
        throw ContractDiagnostic(path + ": missing " + join(missing));
    std::set<std::string> unexpected;
    for (auto it = value.begin(); it != value.end(); ++it) {
        auto known = [&](std::initializer_list<std::string_view> keys) {
            return std::find(keys.begin(), keys.end(), std::string_view(it.key())) != keys.end();
        };
        if (!known(required) && !known(optional))
            unexpected.insert(it.key());
    }
    if (!unexpected.empty())
        throw ContractDiagnostic(path + ": unsupported declarations: " + join(unexpected));
}

// Looks at key names only. A member that should be an array but is not gets skipped here, and the
// typed decoding that follows in load reports it with the type found. The walk goes through types,
// each with its fields, then actions, then events, and the first bad object ends it.
void checkDeclarationKeys(const json::Value& root)
{
    // Must run first: it proves that the root is an object holding every key that the at() calls
    // below ask for.
    checkKeys(root, "contract",
              {"schemaVersion", "contractID", "contractVersion", "name", "types", "actions", "events"});
    const auto& types = root.at("types");
    if (types.is_array()) {
        for (std::size_t i = 0; i < types.size(); ++i) {
            std::string path = "types[" + std::to_string(i) + "]";
            checkKeys(types[i], path, {"name", "kind"}, {"fields", "cases"});
            auto fields = types[i].find("fields");
            if (fields != types[i].end() && fields->is_array())
                for (std::size_t j = 0; j < fields->size(); ++j)
                    checkKeys((*fields)[j], path + ".fields[" + std::to_string(j) + "]", {"name", "type"});
        }
    }
    const auto& actions = root.at("actions");
    if (actions.is_array())
        for (std::size_t i = 0; i < actions.size(); ++i)
            checkKeys(actions[i], "actions[" + std::to_string(i) + "]",
                      {"id", "symbol", "method", "scope", "input", "output", "mutation"});
    const auto& events = root.at("events");
    if (events.is_array())
        for (std::size_t i = 0; i < events.size(); ++i)
            checkKeys(events[i], "events[" + std::to_string(i) + "]", {"id", "symbol", "payload"});
}

template<class T>
T req(const json::Value& obj, const char* key, const std::string& path)
{
    return json::required<T>(obj, key, path);
}

ContractSchema::Field fieldFromJson(const json::Value& v, const std::string& path)
{
    return {req<std::string>(v, "name", path), req<std::string>(v, "type", path)};
}

// Fields and cases are optional, and absent or null leaves them without a value. An empty array is
// different: it gives a present, empty list, which validate accepts for the fields of a struct but
// not for the cases of an enum.
ContractSchema::DTO dtoFromJson(const json::Value& v, const std::string& path)
{
    ContractSchema::DTO dto;
    dto.name = req<std::string>(v, "name", path);
    dto.kind = req<std::string>(v, "kind", path);
    const auto& object = json::object(v, path);
    if (auto it = object.find("fields"); it != object.end() && !it->second.is_null()) {
        // The path grows with each level, so an error in the third field of a type names that
        // field and not just the type.
        std::string fieldsPath = json::detail::joinKey(path, "fields");
        if (!it->second.is_array())
            json::detail::fail(platform::JsonErrorKind::typeMismatch, fieldsPath,
                               "expected an Array but found " + json::detail::typeName(it->second));
        std::vector<ContractSchema::Field> fields;
        for (std::size_t j = 0; j < it->second.size(); ++j)
            fields.push_back(fieldFromJson(it->second[j], json::detail::joinIndex(fieldsPath, j)));
        dto.fields = std::move(fields);
    }
    dto.cases = json::optional<std::vector<std::string>>(v, "cases", path);
    return dto;
}

// Decodes a required array by calling read with each element and its indexed path. Unlike the
// fields of a DTO, null is an error here.
template<class T, class Read>
std::vector<T> readArray(const json::Value& obj, const char* key, const std::string& path, Read read)
{
    const auto& object = json::object(obj, path);
    auto it = object.find(key);
    std::string arrayPath = json::detail::joinKey(path, key);
    // An absent key is reported at the path of the enclosing object, since there is no member to
    // point at; null and a wrong kind are reported at the path of the array itself. Documents that
    // come through load have passed the key check, so this branch serves direct callers of
    // fromJson.
    if (it == object.end())
        json::detail::fail(platform::JsonErrorKind::keyNotFound, path,
                           std::string("no value for key \"") + key + "\"");
    if (it->second.is_null())
        json::detail::fail(platform::JsonErrorKind::valueNotFound, arrayPath, "expected a value but found null");
    if (!it->second.is_array())
        json::detail::fail(platform::JsonErrorKind::typeMismatch, arrayPath,
                           "expected an Array but found " + json::detail::typeName(it->second));
    std::vector<T> out;
    for (std::size_t i = 0; i < it->second.size(); ++i)
        out.push_back(read(it->second[i], json::detail::joinIndex(arrayPath, i)));
    return out;
}

} // namespace

// Members are decoded in a fixed order and the first failure throws, so a document with several
// errors reports the same one each time. The result may still break the contract rules until
// validate is called.
ContractSchema ContractSchema::fromJson(const json::Value& v, const std::string& path)
{
    ContractSchema s;
    const auto& object = json::object(v, path);
    auto version = object.find("schemaVersion");
    if (version == object.end())
        json::detail::fail(platform::JsonErrorKind::keyNotFound, path, "no value for key \"schemaVersion\"");
    s.schemaVersion = jsontext::readInt64(version->second, json::detail::joinKey(path, "schemaVersion"));
    s.contractID = req<std::string>(v, "contractID", path);
    s.contractVersion = req<std::string>(v, "contractVersion", path);
    s.name = req<std::string>(v, "name", path);
    s.types = readArray<DTO>(v, "types", path, dtoFromJson);
    // The values fill Action by position, so they must follow the declaration order of the struct.
    // Six of them are strings, and swapping two would still compile. Braces evaluate left to
    // right, so the first bad member in this order is the one reported.
    s.actions = readArray<Action>(v, "actions", path, [](const json::Value& a, const std::string& p) {
        return Action{req<std::string>(a, "id", p),    req<std::string>(a, "symbol", p),
                      req<std::string>(a, "method", p), req<std::string>(a, "scope", p),
                      req<std::string>(a, "input", p), req<std::string>(a, "output", p),
                      req<bool>(a, "mutation", p)};
    });
    s.events = readArray<Event>(v, "events", path, [](const json::Value& e, const std::string& p) {
        return Event{req<std::string>(e, "id", p), req<std::string>(e, "symbol", p),
                     req<std::string>(e, "payload", p)};
    });
    return s;
}

json::Value ContractSchema::toJson() const
{
    json::Value types = json::Value::array();
    for (const auto& dto : this->types) {
        json::Value d = {{"name", dto.name}, {"kind", dto.kind}};
        // A present but empty list is written as an empty array and no value as no key, so
        // fromJson can tell the two apart again.
        if (dto.fields) {
            json::Value fields = json::Value::array();
            for (const auto& f : *dto.fields)
                fields.push_back({{"name", f.name}, {"type", f.type}});
            d["fields"] = std::move(fields);
        }
        if (dto.cases)
            d["cases"] = *dto.cases;
        types.push_back(std::move(d));
    }
    json::Value actions = json::Value::array();
    for (const auto& a : this->actions)
        actions.push_back({{"id", a.id},
                           {"symbol", a.symbol},
                           {"method", a.method},
                           {"scope", a.scope},
                           {"input", a.input},
                           {"output", a.output},
                           {"mutation", a.mutation}});
    json::Value events = json::Value::array();
    for (const auto& e : this->events)
        events.push_back({{"id", e.id}, {"symbol", e.symbol}, {"payload", e.payload}});
    return {{"schemaVersion", schemaVersion}, {"contractID", contractID}, {"contractVersion", contractVersion},
            {"name", name},                   {"types", std::move(types)}, {"actions", std::move(actions)},
            {"events", std::move(events)}};
}

ContractSchema ContractSchema::load(std::string_view bytes)
{
    // Tested before parsing, so the parser never sees more than 65536 bytes; a text of exactly
    // that size is accepted.
    if (bytes.size() > maximumDocumentBytes)
        throw ContractDiagnostic("contract: exceeds 65536 bytes");
    auto parsed = json::parse(bytes);
    // A bare number or string is refused here as invalid JSON. A top-level array passes and then
    // fails in the key check with "contract: expected object".
    if (!parsed || !(parsed->is_object() || parsed->is_array()))
        throw ContractDiagnostic("contract: invalid JSON");
    checkDeclarationKeys(*parsed);
    // Typed decoding reads the same parsed text: parsing it again would give the same tree.
    ContractSchema schema;
    try {
        schema = fromJson(*parsed);
    } catch (const platform::JsonDecodingError& e) {
        // The closing parenthesis pairs with the one that ends the typedDecoding text.
        throw ContractDiagnostic(std::string(contracttexts::typedDecoding) + e.error().message() + ")");
    }
    // Cross-record rules, such as unique names and declared types, need the complete schema, so
    // they come after decoding.
    schema.validate();
    return schema;
}

} // namespace tarnwick::wyrlo
