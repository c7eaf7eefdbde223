#pragma once
// The maker's applications that use the services.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "services/coding/Encoding.h"

namespace tarnwick::services {

enum class AppIdentifier { pelloray, bexfen };

inline constexpr std::array<AppIdentifier, 2> kAllAppIdentifiers{AppIdentifier::pelloray, AppIdentifier::bexfen};

std::string_view rawValue(AppIdentifier app);
// Exact, case-sensitive.
std::optional<AppIdentifier> appIdentifierFromRaw(std::string_view text);

// Decoding and encoding of enumerations backed by text: a text outside the list is a
// data-corrupted error ("Cannot initialize X from invalid String value y").
template<class E, auto FromRaw>
struct RawTextCoding {
    static constexpr bool acceptsNull = false;
    static E decodeAs(const Decoder& d, std::string_view typeName)
    {
        std::string text = d.decodeString();
        if (auto value = FromRaw(text))
            return *value;
        d.dataCorrupted("Cannot initialize " + std::string(typeName) + " from invalid String value " + text);
    }
    static void encode(E v, OrderedJSON& out, const EncodingOptions&) { out = std::string(rawValue(v)); }
};

template<>
struct Coding<AppIdentifier> : RawTextCoding<AppIdentifier, appIdentifierFromRaw> {
    static std::string typeName() { return "AppIdentifier"; }
    static AppIdentifier decode(const Decoder& d) { return decodeAs(d, "AppIdentifier"); }
};

} // namespace tarnwick::services
