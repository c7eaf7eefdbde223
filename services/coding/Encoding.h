#pragma once
// The services encoder: records to compact JSON, field names converted to snake_case, fields in
// declaration order, optionals without a value left out (never null), dates in UTC without
// fractional seconds, map keys untouched.
//
//   void encode(KeyedEncoder& e) const { e.encode("id", id); e.encodeIfPresent("name", name); }
//   std::string bytes = encodeJSON(user);
#include "services/coding/Decoding.h"
#include "services/coding/KeyConversion.h"

namespace tarnwick::services {

class KeyedEncoder {
public:
    KeyedEncoder(OrderedJSON& object, const EncodingOptions& options) : object_(&object), options_(&options)
    {
        *object_ = OrderedJSON::object();
    }

    const EncodingOptions& options() const { return *options_; }

    template<class T>
    void encode(std::string_view key, const T& value)
    {
        Coding<T>::encode(value, slot(key), *options_);
    }

    template<class T>
    void encodeIfPresent(std::string_view key, const std::optional<T>& value)
    {
        if (value)
            encode(key, *value);
    }

private:
    OrderedJSON& slot(std::string_view key)
    {
        std::string name = options_->convertKeys ? convertToSnakeCase(key) : std::string(key);
        return (*object_)[name];
    }

    OrderedJSON* object_;
    const EncodingOptions* options_;
};

template<KeyedRecord T>
struct Coding<T> {
    static constexpr bool acceptsNull = false;
    static std::string typeName() { return std::string(T::kTypeName); }
    static T decode(const Decoder& d) { return T::decode(KeyedDecoder(d)); }
    static void encode(const T& v, OrderedJSON& out, const EncodingOptions& o)
    {
        KeyedEncoder keyed(out, o);
        v.encode(keyed);
    }
};

// Compact text of an encoded value; fails for text that is not UTF-8.
std::string dumpJSON(const OrderedJSON& value);

// Encodes a value with the shared services encoder (or, convertKeys false, a plain encoder).
// Throws EncodingFailure for a value JSON cannot hold (a non-finite number, text that is not
// UTF-8).
template<class T>
std::string encodeJSON(const T& value, bool convertKeys = true)
{
    EncodingOptions options{convertKeys};
    OrderedJSON out;
    Coding<T>::encode(value, out, options);
    return dumpJSON(out);
}

template<class T>
OrderedJSON encodeJSONValue(const T& value, bool convertKeys = true)
{
    EncodingOptions options{convertKeys};
    OrderedJSON out;
    Coding<T>::encode(value, out, options);
    return out;
}

} // namespace tarnwick::services
