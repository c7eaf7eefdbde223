#include "platform/foundation/Uuid.h"

#include <cerrno>
#include <stdexcept>

#include <sys/random.h>

#include "platform/foundation/Hex.h"

namespace tarnwick::platform {

namespace {
bool isHyphenPosition(std::size_t i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

std::string format(const Uuid::Bytes& b, const char* digits)
{
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 0xF]);
    }
    return out;
}
} // namespace

Uuid Uuid::generate()
{
    // The kernel's generator: no crypto library to load for a program that only names new rows.
    Bytes b;
    std::size_t filled = 0;
    while (filled < b.size()) {
        const ssize_t n = getrandom(b.data() + filled, b.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("no random bytes for a UUID");
        }
        filled += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    Bytes b{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        int hi = hexDigitValue(text[i]);
        int lo = hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0 || isHyphenPosition(i + 1))
            return std::nullopt;
        b[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return Uuid(b);
}

std::string Uuid::string() const
{
    return format(bytes_, "0123456789ABCDEF");
}

std::string Uuid::lowercaseString() const
{
    return format(bytes_, "0123456789abcdef");
}

bool Uuid::isNil() const
{
    for (auto v : bytes_)
        if (v != 0)
            return false;
    return true;
}

} // namespace tarnwick::platform

std::size_t std::hash<tarnwick::platform::Uuid>::operator()(const tarnwick::platform::Uuid& u) const noexcept
{
    std::size_t h = 1469598103934665603ull;
    for (auto v : u.bytes()) {
        h ^= v;
        h *= 1099511628211ull;
    }
    return h;
}
