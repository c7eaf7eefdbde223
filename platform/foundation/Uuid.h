#pragma once
// UUIDs as Foundation writes them: 36 upper-case hexadecimal digits and hyphens; read in any case.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil UUID (all zero).
    Uuid() = default;
    // A random (version 4) UUID.
    static Uuid generate();
    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" in any letter case; nullopt for anything else
    // (no braces, no missing hyphens, no surrounding spaces).
    static std::optional<Uuid> parse(std::string_view text);
    static Uuid fromBytes(const Bytes& bytes) { return Uuid(bytes); }

    // Upper-case text form (uuidString).
    std::string string() const;
    // Lower-case text form, for the places that write it so.
    std::string lowercaseString() const;
    const Bytes& bytes() const { return bytes_; }
    bool isNil() const;

    bool operator==(const Uuid&) const = default;
    std::strong_ordering operator<=>(const Uuid&) const = default;

private:
    explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}
    Bytes bytes_{};
};

} // namespace tarnwick::platform

template<>
struct std::hash<tarnwick::platform::Uuid> {
    std::size_t operator()(const tarnwick::platform::Uuid& u) const noexcept;
};
