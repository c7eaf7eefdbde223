#include "platform/foundation/PercentEncoding.h"

#include "platform/foundation/Hex.h"
#include "platform/foundation/Text.h"

namespace tarnwick::platform {

namespace {
constexpr std::string_view kAlphanumerics = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
} // namespace

AllowedCharacters AllowedCharacters::of(std::string_view characters)
{
    return AllowedCharacters().adding(characters);
}

AllowedCharacters AllowedCharacters::adding(std::string_view characters) const
{
    AllowedCharacters copy = *this;
    for (unsigned char c : characters)
        if (c < 128)
            copy.set_.set(c);
    return copy;
}

AllowedCharacters AllowedCharacters::removing(std::string_view characters) const
{
    AllowedCharacters copy = *this;
    for (unsigned char c : characters)
        if (c < 128)
            copy.set_.reset(c);
    return copy;
}

AllowedCharacters AllowedCharacters::unreserved()
{
    return of(kAlphanumerics).adding("-._~");
}

AllowedCharacters AllowedCharacters::urlQueryAllowed()
{
    return unreserved().adding("!$&'()*+,;=:@/?");
}

AllowedCharacters AllowedCharacters::urlFragmentAllowed()
{
    return urlQueryAllowed();
}

AllowedCharacters AllowedCharacters::urlPathAllowed()
{
    return unreserved().adding("!$&'()*+,=:@/");
}

AllowedCharacters AllowedCharacters::urlHostAllowed()
{
    return unreserved().adding("!$&'()*+,;=:[]");
}

AllowedCharacters AllowedCharacters::urlUserAllowed()
{
    return unreserved().adding("!$&'()*+,;=");
}

AllowedCharacters AllowedCharacters::urlPasswordAllowed()
{
    return urlUserAllowed();
}

std::string percentEncode(std::string_view text, const AllowedCharacters& allowed)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (allowed.contains(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        int hi = hexDigitValue(text[i + 1]);
        int lo = hexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (!isValidUtf8(out))
        return std::nullopt;
    return out;
}

} // namespace tarnwick::platform
