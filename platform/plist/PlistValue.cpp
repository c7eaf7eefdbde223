#include "platform/plist/PlistValue.h"

#include "platform/foundation/Date.h"

#include <utility>

namespace tarnwick::platform {

PlistDate PlistDate::fromTimePoint(std::chrono::system_clock::time_point t)
{
    return PlistDate{referenceDateSeconds(t)};
}

std::chrono::system_clock::time_point PlistDate::timePoint() const
{
    return dateFromReferenceSeconds(secondsSinceReferenceDate);
}

PlistValue::PlistValue() : storage_(PlistDictionary{}) {}
PlistValue::PlistValue(PlistDictionary v) : storage_(std::move(v)) {}
PlistValue::PlistValue(PlistArray v) : storage_(std::move(v)) {}
PlistValue::PlistValue(std::string v) : storage_(std::move(v)) {}
PlistValue::PlistValue(std::string_view v) : storage_(std::string(v)) {}
PlistValue::PlistValue(const char* v) : storage_(std::string(v)) {}
PlistValue::PlistValue(bool v) : storage_(v) {}
PlistValue::PlistValue(double v) : storage_(v) {}
PlistValue::PlistValue(PlistDate v) : storage_(v) {}
PlistValue::PlistValue(PlistData v) : storage_(std::move(v)) {}
PlistValue::PlistValue(Storage s) : storage_(std::move(s)) {}

PlistValue::Type PlistValue::type() const
{
    switch (storage_.index()) {
    case 0: return Type::Dictionary;
    case 1: return Type::Array;
    case 2: return Type::String;
    case 3:
    case 4: return Type::Integer;
    case 5: return Type::Real;
    case 6: return Type::Boolean;
    case 7: return Type::Date;
    default: return Type::Data;
    }
}

const PlistDictionary* PlistValue::dictionary() const { return std::get_if<PlistDictionary>(&storage_); }
PlistDictionary* PlistValue::dictionary() { return std::get_if<PlistDictionary>(&storage_); }
const PlistArray* PlistValue::array() const { return std::get_if<PlistArray>(&storage_); }
PlistArray* PlistValue::array() { return std::get_if<PlistArray>(&storage_); }
const std::string* PlistValue::string() const { return std::get_if<std::string>(&storage_); }
const PlistData* PlistValue::data() const { return std::get_if<PlistData>(&storage_); }

std::optional<bool> PlistValue::boolean() const
{
    if (auto b = std::get_if<bool>(&storage_))
        return *b;
    return std::nullopt;
}

std::optional<double> PlistValue::real() const
{
    if (auto d = std::get_if<double>(&storage_))
        return *d;
    return std::nullopt;
}

std::optional<PlistDate> PlistValue::date() const
{
    if (auto d = std::get_if<PlistDate>(&storage_))
        return *d;
    return std::nullopt;
}

std::optional<std::int64_t> PlistValue::integer() const
{
    if (auto i = std::get_if<std::int64_t>(&storage_))
        return *i;
    return std::nullopt;
}

std::optional<std::uint64_t> PlistValue::unsignedInteger() const
{
    if (auto i = std::get_if<std::int64_t>(&storage_); i && *i >= 0)
        return static_cast<std::uint64_t>(*i);
    if (auto u = std::get_if<Unsigned>(&storage_))
        return u->value;
    return std::nullopt;
}

bool PlistValue::isUnsignedInteger() const { return std::holds_alternative<Unsigned>(storage_); }

const PlistValue* PlistValue::find(std::string_view key) const
{
    auto dict = dictionary();
    if (!dict)
        return nullptr;
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

PlistValue* PlistValue::find(std::string_view key)
{
    return const_cast<PlistValue*>(std::as_const(*this).find(key));
}

bool operator==(const PlistValue& a, const PlistValue& b)
{
    return a.storage_ == b.storage_;
}

} // namespace tarnwick::platform
