#include "platform/objectstore/AttributeValue.h"

#include <cstring>
#include <limits>

namespace tarnwick::platform {

namespace {

template<class T>
bool inRange(std::int64_t v)
{
    return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
}

// 0 absent, 1 number, 2 text, 3 blob: SQLite's storage-class order.
int storageClass(const AttributeValue& v)
{
    switch (v.index()) {
    case 0: return 0;
    case 1: return 2;
    case 6:
    case 7: return 3;
    default: return 1;
    }
}

double numberOf(const AttributeValue& v)
{
    if (auto* i = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v))
        return *d;
    if (auto* b = std::get_if<bool>(&v))
        return *b ? 1.0 : 0.0;
    return referenceDateSeconds(std::get<Date>(v));
}

std::weak_ordering compareBytes(const std::uint8_t* a, std::size_t na, const std::uint8_t* b, std::size_t nb)
{
    int c = std::memcmp(a, b, std::min(na, nb));
    if (c != 0)
        return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
    return na <=> nb;
}

std::weak_ordering compareBlobs(const AttributeValue& a, const AttributeValue& b)
{
    auto bytes = [](const AttributeValue& v) -> std::pair<const std::uint8_t*, std::size_t> {
        if (auto* u = std::get_if<Uuid>(&v))
            return {u->bytes().data(), u->bytes().size()};
        const auto& d = std::get<Data>(v);
        return {d.data(), d.size()};
    };
    auto [pa, na] = bytes(a);
    auto [pb, nb] = bytes(b);
    return compareBytes(pa, na, pb, nb);
}

} // namespace

bool fitsAttributeType(const AttributeValue& value, AttributeType type)
{
    if (isAbsent(value))
        return true;
    switch (type) {
    case AttributeType::string: return std::holds_alternative<std::string>(value);
    case AttributeType::int16:
        return std::holds_alternative<std::int64_t>(value) && inRange<std::int16_t>(std::get<std::int64_t>(value));
    case AttributeType::int32:
        return std::holds_alternative<std::int64_t>(value) && inRange<std::int32_t>(std::get<std::int64_t>(value));
    case AttributeType::int64: return std::holds_alternative<std::int64_t>(value);
    case AttributeType::boolean: return std::holds_alternative<bool>(value);
    case AttributeType::real: return std::holds_alternative<double>(value);
    case AttributeType::date: return std::holds_alternative<Date>(value);
    case AttributeType::uuid: return std::holds_alternative<Uuid>(value);
    case AttributeType::binary: return std::holds_alternative<Data>(value);
    }
    return false;
}

std::weak_ordering compareAttributeValues(const AttributeValue& a, const AttributeValue& b)
{
    int ca = storageClass(a), cb = storageClass(b);
    if (ca != cb)
        return ca <=> cb;
    switch (ca) {
    case 0: return std::weak_ordering::equivalent;
    case 1: {
        // Integers compare exactly; mixing in a real compares as doubles, as SQLite does.
        if (std::holds_alternative<std::int64_t>(a) && std::holds_alternative<std::int64_t>(b))
            return std::get<std::int64_t>(a) <=> std::get<std::int64_t>(b);
        double x = numberOf(a), y = numberOf(b);
        if (x < y)
            return std::weak_ordering::less;
        if (x > y)
            return std::weak_ordering::greater;
        return std::weak_ordering::equivalent;
    }
    case 2: {
        const auto& x = std::get<std::string>(a);
        const auto& y = std::get<std::string>(b);
        return compareBytes(reinterpret_cast<const std::uint8_t*>(x.data()), x.size(),
                            reinterpret_cast<const std::uint8_t*>(y.data()), y.size());
    }
    default: return compareBlobs(a, b);
    }
}

std::string describeAttributeValue(const AttributeValue& value)
{
    switch (value.index()) {
    case 0: return "nil";
    case 1: return "\"" + std::get<std::string>(value) + "\"";
    case 2: return std::to_string(std::get<std::int64_t>(value));
    case 3: return std::to_string(std::get<double>(value));
    case 4: return std::get<bool>(value) ? "YES" : "NO";
    case 5: return std::to_string(referenceDateSeconds(std::get<Date>(value)));
    case 6: return std::get<Uuid>(value).string();
    default: return "<" + std::to_string(std::get<Data>(value).size()) + " bytes>";
    }
}

const char* attributeTypeName(AttributeType type)
{
    switch (type) {
    case AttributeType::string: return "String";
    case AttributeType::int16: return "Integer 16";
    case AttributeType::int32: return "Integer 32";
    case AttributeType::int64: return "Integer 64";
    case AttributeType::boolean: return "Boolean";
    case AttributeType::real: return "Double";
    case AttributeType::date: return "Date";
    case AttributeType::uuid: return "UUID";
    case AttributeType::binary: return "Binary Data";
    }
    return "?";
}

} // namespace tarnwick::platform
