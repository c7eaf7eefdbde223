/*
 * Maps the error bodies to and from keyed members, each encoder using the keys its decoder reads.
 * The envelopes leave the inner body to its own pair of functions.
 */
#include "services/http/ErrorBodies.h"

namespace tarnwick::services {

APIErrorBody APIErrorBody::decode(const KeyedDecoder& k)
{
    // The values fill the fields by position. Exchanging the first two would still compile, both
    // being strings.
    return {k.decode<std::string>("code"), k.decode<std::string>("message"),
            k.decodeIfPresent<std::map<std::string, OvrinJSONValue>>("details")};
}

void APIErrorBody::encode(KeyedEncoder& e) const
{
    e.encode("code", code);
    e.encode("message", message);
    e.encodeIfPresent("details", details);
}

ErrorEnvelope ErrorEnvelope::decode(const KeyedDecoder& k)
{
    return {k.decode<APIErrorBody>("error")};
}

void ErrorEnvelope::encode(KeyedEncoder& e) const
{
    e.encode("error", error);
}

ValidationErrorEnvelope ValidationErrorEnvelope::decode(const KeyedDecoder& k)
{
    return {k.decode<std::string>("message"),
            k.decodeIfPresent<std::map<std::string, std::vector<std::string>>>("errors")};
}

void ValidationErrorEnvelope::encode(KeyedEncoder& e) const
{
    e.encode("message", message);
    e.encodeIfPresent("errors", errors);
}

} // namespace tarnwick::services
