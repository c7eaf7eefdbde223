/*
 * Resolves a client's demands on a contract, compares them with a provider's schema and converts
 * them to and from JSON. The constructor settles both id sets, so the other methods work on
 * explicit sets and never on absent ones. The size limit is applied in diagnostics() alone: a
 * larger requirement can still be built or decoded. Separately, validate() walks a value and a
 * type expression together, taking the type apart until it reaches a built-in or a type named in
 * the schema.
 */
#include "wyrlo/transport/ContractRequirement.h"

#include <algorithm>

#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Uuid.h"
#include "wyrlo/contracts/ContractCompatibility.h"
#include "wyrlo/transport/JsonWriter.h"
#include "wyrlo/transport/WyrloError.h"

namespace tarnwick::wyrlo {

namespace json = platform::json;

namespace {
std::set<std::string> allIds(const auto& list)
{
    std::set<std::string> ids;
    for (const auto& item : list)
        ids.insert(item.id);
    return ids;
}
} // namespace

ContractRequirement::ContractRequirement(ContractSchema schema, std::optional<std::set<std::string>> actions,
                                         std::optional<std::set<std::string>> events, std::int64_t minimumMinor)
    : schema_(std::move(schema)), minimumMinor_(minimumMinor)
{
    // Reads the member, because the parameter was already moved from in the initialiser list.
    actions_ = actions ? std::move(*actions) : allIds(schema_.actions);
    events_ = events ? std::move(*events) : allIds(schema_.events);
}

std::vector<ContractDiagnostic> ContractRequirement::diagnostics(const ContractSchema& provider) const
{
    if (actions_.size() > maximumRequiredIds || events_.size() > maximumRequiredIds)
        throw WyrloError(WyrloError::Case::invalidMessage);
    return ContractCompatibility::diagnostics(schema_, provider, actions_, events_, minimumMinor_);
}

json::Value ContractRequirement::toJson() const
{
    return {{"schema", schema_.toJson()},
            {"actions", json::Value(actions_)},
            {"events", json::Value(events_)},
            {"minimumMinor", minimumMinor_}};
}

ContractRequirement ContractRequirement::fromJson(const json::Value& value, const std::string& path)
{
    const auto& object = json::object(value, path);
    auto schemaIt = object.find("schema");
    if (schemaIt == object.end())
        json::detail::fail(platform::JsonErrorKind::keyNotFound, path, "no value for key \"schema\"");
    auto schema = ContractSchema::fromJson(schemaIt->second, json::detail::joinKey(path, "schema"));
    auto actions = json::required<std::vector<std::string>>(value, "actions", path);
    auto events = json::required<std::vector<std::string>>(value, "events", path);
    auto minorIt = object.find("minimumMinor");
    if (minorIt == object.end())
        json::detail::fail(platform::JsonErrorKind::keyNotFound, path, "no value for key \"minimumMinor\"");
    auto minimumMinor = jsontext::readInt64(minorIt->second, json::detail::joinKey(path, "minimumMinor"));
    // Both sets are passed, so an empty list stays empty and doesn't grow to every id. Duplicates
    // collapse here: 129 ids with one repeated count as 128 and pass the limit in diagnostics().
    return ContractRequirement(std::move(schema), std::set<std::string>(actions.begin(), actions.end()),
                               std::set<std::string>(events.begin(), events.end()), minimumMinor);
}

namespace ContractValueValidator {

namespace {
[[noreturn]] void reject()
{
    throw WyrloError(WyrloError::Case::invalidMessage);
}
} // namespace

void validate(const JSONValue& value, std::string_view type, const ContractSchema& schema)
{
    // The optional mark is taken off before the list brackets are looked at. "[Int64]?" is thus a
    // list or null, while "[Int64?]" is a list whose elements may be null.
    if (!type.empty() && type.back() == '?') {
        if (value.isNull())
            return;
        return validate(value, type.substr(0, type.size() - 1), schema);
    }
    if (!type.empty() && type.front() == '[') {
        auto elements = value.arrayValue();
        // "[" alone has no element type; treat it like any malformed name: nothing matches it.
        if (!elements || type.size() < 2)
            reject();
        // Drops the first and last characters: "[String]" has 8, so 6 are taken from index 1,
        // giving "String". "[[Int64]]" gives "[Int64]", which the recursion takes apart in turn.
        auto elementType = type.substr(1, type.size() - 2);
        for (const auto& element : *elements)
            validate(element, elementType, schema);
        return;
    }
    // A mismatch only leaves the switch, because the type may still be one the schema names: a
    // string, for example, can be a case of an enum.
    switch (value.kind()) {
    case JSONValue::Kind::boolean:
        if (type == "Bool")
            return;
        break;
    case JSONValue::Kind::integer:
        if (type == "Int64")
            return;
        break;
    case JSONValue::Kind::string:
        if (type == "String")
            return;
        if (type == "UUID") {
            if (platform::Uuid::parse(*value.stringValue()))
                return;
        }
        break;
    case JSONValue::Kind::null:
        if (type == "Void")
            return;
        break;
    default:
        break;
    }
    const ContractSchema::DTO* dto = nullptr;
    for (const auto& candidate : schema.types)
        if (candidate.name == type) {
            dto = &candidate;
            break;
        }
    if (!dto)
        reject();
    if (dto->kind == "enum") {
        auto s = value.stringValue();
        if (s && dto->cases && std::find(dto->cases->begin(), dto->cases->end(), *s) != dto->cases->end())
            return;
        reject();
    }
    if (!value.objectValue())
        reject();
    if (!dto->fields)
        return;
    static const platform::NoDestructor<JSONValue> null;
    for (const auto& field : *dto->fields) {
        // A missing member is checked as null, so it passes for "String?" and fails for "String".
        // Members the type doesn't list are ignored. A type that refers to itself ends the
        // recursion where the value ends, since null is no object.
        auto m = value.member(field.name);
        validate(m ? *m : *null, field.type, schema);
    }
}

} // namespace ContractValueValidator
} // namespace tarnwick::wyrlo
