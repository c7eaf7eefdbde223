/*
 * Carries a JSON value of any shape between the parsed form and a tagged value, choosing the case
 * from the type found and handing objects and arrays to their own codings.
 */
#include "services/coding/OvrinJSONValue.h"

namespace tarnwick::services {

OvrinJSONValue OvrinJSONValue::fromDecoder(const Decoder& decoder)
{
    const JSON& v = decoder.value();
    if (v.is_null())
        return null();
    if (v.is_boolean())
        return boolean(v.get<bool>());
    // Integers become doubles as well, so whole numbers beyond 2^53 may be rounded:
    // 9007199254740993 reads as 9007199254740992.
    if (v.is_number())
        return number(v.get<double>());
    if (v.is_string())
        return string(v.get<std::string>());
    if (v.is_object())
        return object(Coding<Object>::decode(decoder));
    return array(Coding<Array>::decode(decoder));
}

void OvrinJSONValue::encodeTo(OrderedJSON& out, const EncodingOptions& options) const
{
    switch (kind()) {
    case Case::string:
        out = *asString();
        break;
    case Case::number:
        // Shares the coding used for double fields, so both follow the same rules.
        Coding<double>::encode(*asNumber(), out, options);
        break;
    case Case::boolean:
        out = *asBool();
        break;
    case Case::object:
        Coding<Object>::encode(*asObject(), out, options);
        break;
    case Case::array:
        Coding<Array>::encode(*asArray(), out, options);
        break;
    case Case::null:
        out = nullptr;
        break;
    }
}

} // namespace tarnwick::services
