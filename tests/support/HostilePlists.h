#pragma once
// Small property lists that once crashed a reader or slipped changed data through a writer, built
// byte by byte so each shows exactly one fault.
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing::hostile {

// A "bplist00" file of `objects` (each an object's bytes), the first being the top object, with
// offsets and object references `width` bytes wide.
inline std::string binaryPlist(const std::vector<std::string>& objects, int width = 1)
{
    auto big = [](std::uint64_t v, int bytes) {
        std::string out;
        for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
            out += static_cast<char>((v >> shift) & 0xFF);
        return out;
    };
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const std::uint64_t table = out.size();
    for (auto offset : offsets)
        out += big(offset, width);
    out += std::string(6, '\0');
    out += static_cast<char>(width);
    out += static_cast<char>(width);
    out += big(objects.size(), 8) + big(0, 8) + big(table, 8);
    return out;
}

// An object reference of `width` bytes.
inline std::string ref(std::uint64_t index, int width = 1)
{
    std::string out;
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out += static_cast<char>((index >> shift) & 0xFF);
    return out;
}

// {"a\0" = 1}: a dictionary whose UTF-16 key holds a NUL (libplist asserted on it).
inline std::string nulKeyBinary()
{
    return binaryPlist({"\xD1" + ref(1) + ref(2), std::string("\x62\x00\x61\x00\x00", 5), "\x10\x01"});
}

// A date of the given seconds since 2001 as the whole file.
inline std::string dateBinary(double seconds)
{
    std::string object = "\x33";
    const auto bits = std::bit_cast<std::uint64_t>(seconds);
    for (int shift = 56; shift >= 0; shift -= 8)
        object += static_cast<char>((bits >> shift) & 0xFF);
    return binaryPlist({object});
}

// Arrays nested `levels` deep, each holding the next.
inline std::string deepBinary(std::size_t levels)
{
    std::vector<std::string> objects;
    for (std::size_t i = 0; i + 1 < levels; ++i)
        objects.push_back("\xA1" + ref(i + 1, 4));
    objects.push_back("\xA0");
    return binaryPlist(objects, 4);
}

inline std::string deepXML(std::size_t levels)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    for (std::size_t i = 0; i < levels; ++i)
        out += "<array>";
    for (std::size_t i = 0; i < levels; ++i)
        out += "</array>";
    return out + "\n</plist>\n";
}

// An array that holds itself.
inline std::string cyclicBinary() { return binaryPlist({"\xA1" + ref(0)}); }

// 40 arrays each holding the next one twice: 40 objects that describe 2^40 values.
inline std::string expandingBinary()
{
    std::vector<std::string> objects;
    for (std::uint64_t i = 0; i < 39; ++i)
        objects.push_back("\xA2" + ref(i + 1) + ref(i + 1));
    objects.push_back("\xA0");
    return binaryPlist(objects);
}

} // namespace tarnwick::testing::hostile
