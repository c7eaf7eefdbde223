#pragma once
// Percent encoding as Foundation's addingPercentEncoding / removingPercentEncoding do it.
#include <bitset>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The ASCII characters left as they are; every other byte (all of UTF-8 beyond ASCII) is escaped.
class AllowedCharacters {
public:
    AllowedCharacters() = default;
    static AllowedCharacters of(std::string_view characters);

    // Foundation's CharacterSet.url*Allowed sets.
    static AllowedCharacters urlQueryAllowed();
    static AllowedCharacters urlPathAllowed();
    static AllowedCharacters urlFragmentAllowed();
    static AllowedCharacters urlHostAllowed();
    static AllowedCharacters urlUserAllowed();
    static AllowedCharacters urlPasswordAllowed();
    // Letters, digits and "-._~": what survives in every part of a URL.
    static AllowedCharacters unreserved();

    AllowedCharacters removing(std::string_view characters) const;
    AllowedCharacters adding(std::string_view characters) const;
    bool contains(unsigned char c) const { return c < 128 && set_.test(c); }

private:
    std::bitset<128> set_;
};

// Escapes every byte outside `allowed` as %XX (upper-case hexadecimal).
std::string percentEncode(std::string_view text,
                          const AllowedCharacters& allowed = AllowedCharacters::urlQueryAllowed());

// Replaces every %XX escape; nullopt for a malformed escape ("%", "%4", "%zz") or when the
// decoded bytes are not valid UTF-8, as removingPercentEncoding returns nil.
std::optional<std::string> percentDecode(std::string_view text);

} // namespace tarnwick::platform
