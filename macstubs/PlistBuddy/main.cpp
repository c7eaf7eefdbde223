// PlistBuddy, as far as the system uses it: `PlistBuddy -c Print <file>` prints the whole
// property list (XML or binary) in PlistBuddy's own layout — "Dict {", "Key = value",
// "Array {", "}", four spaces a level. An unreadable file: a message and exit status 1.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>

#include "platform/plist/Plist.h"

using tarnwick::platform::Plist;
using tarnwick::platform::PlistValue;

namespace {

void print(const PlistValue& value, int level, std::string& out);

std::string indent(int level) { return std::string(static_cast<std::size_t>(level) * 4, ' '); }

// Relies on type() to choose the accessor: each dereference is valid only because its case has
// established what the value holds. Arrays and dictionaries never get here, since print sends them
// to printContainer; a type without a case gives an empty string.
std::string scalar(const PlistValue& value)
{
    using Type = PlistValue::Type;
    switch (value.type()) {
    case Type::String: return *value.string();
    case Type::Boolean: return *value.boolean() ? "true" : "false";
    case Type::Integer:
        if (auto i = value.integer())
            return std::to_string(*i);
        // Reached when integer() returns nothing for an integer value; if the unsigned accessor is
        // empty too, 0 is printed.
        return std::to_string(value.unsignedInteger().value_or(0));
    case Type::Real: {
        char buffer[64];
        // Six decimals whatever the value, so 0.5 prints as 0.500000.
        std::snprintf(buffer, sizeof buffer, "%.6f", *value.real());
        return buffer;
    }
    case Type::Date: {
        std::time_t t = std::chrono::system_clock::to_time_t(value.date()->timePoint());
        char buffer[64];
        std::tm tm{};
        // Broken down in UTC, not local time, because the format below writes the letters GMT
        // literally.
        gmtime_r(&t, &tm);
        std::strftime(buffer, sizeof buffer, "%a %b %d %H:%M:%S GMT %Y", &tm);
        return buffer;
    }
    case Type::Data: {
        const auto* data = value.data();
        // Built from a range, so the bytes go out raw and a zero byte does not cut them short.
        return std::string(data->begin(), data->end());
    }
    default: return "";
    }
}

// The opening word gets no indent because the caller has already begun the line. With a dictionary
// under key "a" at level 0, "a = Dict {" is indented 4 spaces, its own keys 8, and its closing
// brace 4 again, as the child was printed at level 1.
void printContainer(const PlistValue& value, int level, std::string& out)
{
    if (auto dict = value.dictionary()) {
        out += "Dict {\n";
        for (const auto& [key, child] : *dict) {
            out += indent(level + 1) + key + " = ";
            print(child, level + 1, out);
        }
        out += indent(level) + "}\n";
    } else if (auto array = value.array()) {
        out += "Array {\n";
        for (const auto& child : *array) {
            out += indent(level + 1);
            print(child, level + 1, out);
        }
        out += indent(level) + "}\n";
    }
}

void print(const PlistValue& value, int level, std::string& out)
{
    if (value.dictionary() || value.array())
        printContainer(value, level, out);
    else
        out += scalar(value) + "\n";
}

int usage()
{
    std::cerr << "Usage: PlistBuddy -c Print <file.plist>\n";
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || std::string(argv[1]) != "-c")
        return usage();
    std::string command = argv[2];
    if (command != "Print")
        return usage();
    std::string file = argv[3];
    auto value = Plist::readFile(file);
    if (!value) {
        // Goes to standard output, where the property list would have gone, unlike the usage
        // message.
        std::cout << "Error Reading File: " << file << std::endl;
        return 1;
    }
    std::string out;
    print(*value, 0, out);
    std::cout << out;
    return 0;
}
