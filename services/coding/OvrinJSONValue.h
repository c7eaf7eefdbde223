#pragma once
// One free-form JSON value (error details, file metadata). Object keys are kept exactly as they
// arrive. Equality is structural, numbers compared as IEEE doubles (NaN equals nothing).
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "services/coding/Encoding.h"

namespace tarnwick::services {

class OvrinJSONValue {
public:
    using Object = std::map<std::string, OvrinJSONValue>;
    using Array = std::vector<OvrinJSONValue>;
    struct Null {
        bool operator==(const Null&) const = default;
    };
    // In the order the cases are declared: string, number, bool, object, array, null.
    enum class Case { string, number, boolean, object, array, null };

    OvrinJSONValue() : value_(Null{}) {}
    static OvrinJSONValue string(std::string v) { return OvrinJSONValue(Storage(std::in_place_index<0>, std::move(v))); }
    static OvrinJSONValue number(double v) { return OvrinJSONValue(Storage(std::in_place_index<1>, v)); }
    static OvrinJSONValue boolean(bool v) { return OvrinJSONValue(Storage(std::in_place_index<2>, v)); }
    static OvrinJSONValue object(Object v) { return OvrinJSONValue(Storage(std::in_place_index<3>, std::move(v))); }
    static OvrinJSONValue array(Array v) { return OvrinJSONValue(Storage(std::in_place_index<4>, std::move(v))); }
    static OvrinJSONValue null() { return OvrinJSONValue(); }

    Case kind() const { return static_cast<Case>(value_.index()); }
    const std::string* asString() const { return std::get_if<0>(&value_); }
    const double* asNumber() const { return std::get_if<1>(&value_); }
    const bool* asBool() const { return std::get_if<2>(&value_); }
    const Object* asObject() const { return std::get_if<3>(&value_); }
    const Array* asArray() const { return std::get_if<4>(&value_); }
    bool isNull() const { return kind() == Case::null; }

    bool operator==(const OvrinJSONValue& other) const { return value_ == other.value_; }

    // Null, then Bool, number, string, object, array: the first form that reads decides.
    static OvrinJSONValue fromDecoder(const Decoder& decoder);
    void encodeTo(OrderedJSON& out, const EncodingOptions& options) const;

private:
    using Storage = std::variant<std::string, double, bool, Object, Array, Null>;
    explicit OvrinJSONValue(Storage v) : value_(std::move(v)) {}
    Storage value_;
};

template<>
struct Coding<OvrinJSONValue> {
    static constexpr bool acceptsNull = true;
    static std::string typeName() { return "OvrinJSONValue"; }
    static OvrinJSONValue decode(const Decoder& d) { return OvrinJSONValue::fromDecoder(d); }
    static void encode(const OvrinJSONValue& v, OrderedJSON& out, const EncodingOptions& o) { v.encodeTo(out, o); }
};

} // namespace tarnwick::services
