// defaults: reads and writes preference domains as macOS's `defaults` does.
//
//   defaults read [<domain> [<key>]]      old-style text, as macOS prints it
//   defaults write <domain> <key> <value> value: -string s | -int n | -integer n | -float f |
//                                         -bool b | -boolean b | -array v... | -array-add v... |
//                                         -dict k v... | -dict-add k v... | <plist text>
//   defaults delete <domain> [<key>]
//   defaults export <domain> <file|->     XML
//   defaults import <domain> <file|->     sets the file's top-level keys, leaves the others alone
//
// "-g" (or "-globalDomain", "NSGlobalDomain") names the global domain.
// A plain value (and every element of -array, every value of -dict) is read as a property list
// in old-style text or as an XML fragment ("<dict>…</dict>"), and as a plain string when it is
// neither, so `defaults write com.apple.dock persistent-apps -array-add '{"tile-type"="spacer-tile";}'`
// adds a dictionary. Exit status 0 on success, 1 with a message on standard error otherwise.
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Text.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tarnwick::platform;
namespace fs = std::filesystem;

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A failure of the defaults library, whose message writes out the keys and values it quotes
// already: written out again, the backslashes of its escapes would be doubled.
struct WrittenOutFailure : Failure {
    using Failure::Failure;
};

const char* const kUsage =
    "Command line interface to a user's defaults.\n"
    "Syntax:\n"
    "  read                                 shows all defaults\n"
    "  read <domain>                        shows defaults for given domain\n"
    "  read <domain> <key>                  shows defaults for given domain, key\n"
    "  write <domain> <key> <value>         writes key for domain\n"
    "  delete <domain>                      deletes domain\n"
    "  delete <domain> <key>                deletes the key in domain\n"
    "  import <domain> <path to plist>      writes the plist at path to domain\n"
    "  import <domain> -                    writes a plist from stdin to domain\n"
    "  export <domain> <path to plist>      saves domain as an xml plist to path\n"
    "  export <domain> -                    writes domain as an xml plist to stdout\n";

// "-g", "-globalDomain" and "NSGlobalDomain" name the global domain, kept in
// .GlobalPreferences.plist as on macOS.
UserDefaults openDomain(const std::string& name)
{
    const bool global = name == "-g" || name == "-globalDomain" || name == "NSGlobalDomain";
    try {
        return UserDefaults(global ? std::string(".GlobalPreferences") : name);
    } catch (const std::invalid_argument&) {
        throw Failure("Invalid domain name: " + name);
    }
}

bool domainExists(const UserDefaults& defaults)
{
    std::error_code ec;
    return fs::exists(defaults.file(), ec);
}

// The whole domain; a damaged file is an error rather than an empty domain.
PlistDictionary contentsOf(const UserDefaults& defaults)
{
    PlistDictionary contents = defaults.dictionaryRepresentation();
    if (auto error = defaults.error())
        throw WrittenOutFailure(error->message());
    return contents;
}

// What `defaults read <domain> <key>` prints: a string, number or date bare (only values inside
// arrays and dictionaries are quoted), everything else as old-style text.
std::string printed(const PlistValue& value)
{
    if (const std::string* s = value.string())
        return *s;
    std::string text = Plist::toOpenStep(value);
    if ((value.isNumber() || value.isDate()) && text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

std::string readInput(const std::string& source)
{
    if (source == "-")
        return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw Failure("Could not read " + source);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A plain value: a property list in old-style text or an XML fragment, else the text itself.
PlistValue plainValue(const std::string& text)
{
    std::string trimmed = text;
    trimmed.erase(0, trimmed.find_first_not_of(" \t\n"));
    if (trimmed.starts_with("<") && !trimmed.starts_with("<?xml") && !trimmed.starts_with("<plist")) {
        if (auto parsed = Plist::parse("<plist version=\"1.0\">" + trimmed + "</plist>"))
            return *parsed;
    }
    if (trimmed.starts_with("{") || trimmed.starts_with("(") || trimmed.starts_with("<") || trimmed.starts_with("\"")) {
        if (auto parsed = Plist::parse(trimmed))
            return *parsed;
    }
    return text;
}

std::int64_t parseInteger(const std::string& text)
{
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw Failure("Invalid integer value: " + text);
    return value;
}

double parseFloat(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    if (!(in >> value) || !in.eof())
        throw Failure("Invalid float value: " + text);
    return value;
}

bool parseBool(const std::string& text)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "yes" || lower == "true" || lower == "1")
        return true;
    if (lower == "no" || lower == "false" || lower == "0")
        return false;
    throw Failure("Invalid boolean value: " + text);
}

// One value at args[i], typed by a flag or plain; advances i past it.
PlistValue typedValue(const std::vector<std::string>& args, std::size_t& i)
{
    const std::string& flag = args.at(i);
    auto operand = [&]() -> const std::string& {
        if (i + 1 >= args.size())
            throw Failure("Missing value after " + flag);
        ++i;
        return args[i];
    };
    PlistValue value;
    if (flag == "-string")
        value = operand();
    else if (flag == "-int" || flag == "-integer")
        value = parseInteger(operand());
    else if (flag == "-float")
        value = parseFloat(operand());
    else if (flag == "-bool" || flag == "-boolean")
        value = parseBool(operand());
    else
        value = plainValue(flag);
    ++i;
    return value;
}

PlistArray arrayFrom(const std::vector<std::string>& args, std::size_t i)
{
    PlistArray array;
    while (i < args.size())
        array.push_back(typedValue(args, i));
    return array;
}

PlistDictionary dictionaryFrom(const std::vector<std::string>& args, std::size_t i)
{
    PlistDictionary dict;
    while (i < args.size()) {
        std::string key = args[i++];
        if (i >= args.size())
            throw Failure("Key " + key + " lacks a corresponding value");
        dict.insert_or_assign(std::move(key), typedValue(args, i));
    }
    return dict;
}

int readCommand(const std::vector<std::string>& args)
{
    if (args.size() == 1) {
        PlistDictionary all;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(paths::preferencesDir(), ec)) {
            if (entry.path().extension() != ".plist")
                continue;
            if (auto contents = Plist::readFile(entry.path()); contents && contents->isDictionary())
                all.insert_or_assign(entry.path().stem().string(), *contents);
        }
        std::cout << Plist::toOpenStep(all) << '\n';
        return 0;
    }
    UserDefaults defaults = openDomain(args[1]);
    if (!domainExists(defaults))
        throw Failure("Domain " + args[1] + " does not exist");
    PlistDictionary contents = contentsOf(defaults);
    if (args.size() == 2) {
        std::cout << Plist::toOpenStep(contents) << '\n';
        return 0;
    }
    if (args.size() > 3)
        throw Failure(kUsage);
    auto it = contents.find(args[2]);
    if (it == contents.end())
        throw Failure("The domain/default pair of (" + args[1] + ", " + args[2] + ") does not exist");
    std::cout << printed(it->second) << '\n';
    return 0;
}

void check(bool ok, const UserDefaults& defaults)
{
    if (ok)
        return;
    if (defaults.error())
        throw WrittenOutFailure(defaults.error()->message());
    throw Failure("Could not write domain " + defaults.domain());
}

int writeCommand(const std::vector<std::string>& args)
{
    if (args.size() < 4)
        throw Failure(kUsage);
    UserDefaults defaults = openDomain(args[1]);
    const std::string& key = args[2];
    const std::string& kind = args[3];
    PlistValue value;
    if (kind == "-array") {
        value = arrayFrom(args, 4);
    } else if (kind == "-array-add") {
        // Read and extended under the domain's lock, so concurrent adds all land.
        const PlistArray added = arrayFrom(args, 4);
        check(defaults.modify([&](PlistDictionary& values) {
            const auto it = values.find(key);
            PlistArray array = it != values.end() && it->second.isArray() ? *it->second.array() : PlistArray{};
            array.insert(array.end(), added.begin(), added.end());
            values.insert_or_assign(key, PlistValue(std::move(array)));
        }),
              defaults);
        return 0;
    } else if (kind == "-dict") {
        value = dictionaryFrom(args, 4);
    } else if (kind == "-dict-add") {
        const PlistDictionary added = dictionaryFrom(args, 4);
        check(defaults.modify([&](PlistDictionary& values) {
            const auto it = values.find(key);
            PlistDictionary dict =
                it != values.end() && it->second.isDictionary() ? *it->second.dictionary() : PlistDictionary{};
            for (const auto& [k, v] : added)
                dict.insert_or_assign(k, v);
            values.insert_or_assign(key, PlistValue(std::move(dict)));
        }),
              defaults);
        return 0;
    } else {
        std::size_t i = 3;
        value = typedValue(args, i);
        if (i != args.size())
            throw Failure("Unexpected argument " + args[i] + "; leaving defaults unchanged.");
    }
    check(defaults.set(key, value), defaults);
    return 0;
}

int deleteCommand(const std::vector<std::string>& args)
{
    if (args.size() < 2 || args.size() > 3)
        throw Failure(kUsage);
    UserDefaults defaults = openDomain(args[1]);
    if (!domainExists(defaults))
        throw Failure("Domain (" + args[1] + ") not found.\nDefaults have not been changed.");
    if (args.size() == 2) {
        check(defaults.removePersistentDomain(), defaults);
        return 0;
    }
    PlistDictionary contents = contentsOf(defaults);
    if (!contents.contains(args[2]))
        throw Failure("The domain/default pair of (" + args[1] + ", " + args[2] + ") does not exist");
    check(defaults.removeObject(args[2]), defaults);
    return 0;
}

int exportCommand(const std::vector<std::string>& args)
{
    if (args.size() != 3)
        throw Failure(kUsage);
    UserDefaults defaults = openDomain(args[1]);
    PlistValue contents = domainExists(defaults) ? PlistValue(contentsOf(defaults)) : PlistValue(PlistDictionary{});
    if (args[2] == "-") {
        std::cout << Plist::toXML(contents);
        std::cout.flush();
        return 0;
    }
    auto written = Plist::writeFile(args[2], contents, PlistFormat::XML);
    if (!written)
        throw WrittenOutFailure(written.error().message());
    return 0;
}

int importCommand(const std::vector<std::string>& args)
{
    if (args.size() != 3)
        throw Failure(kUsage);
    UserDefaults defaults = openDomain(args[1]);
    auto parsed = Plist::parse(readInput(args[2]));
    if (!parsed || !parsed->isDictionary())
        throw Failure("Could not parse: " + args[2] + ".  Try single-quoting it.");
    check(defaults.setValues(*parsed->dictionary()), defaults);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // The program reports a damaged domain once, as its error; the store's own console warnings
    // would repeat it.
    setConsoleSink([](ConsoleStream, std::string_view) {});
    try {
        if (args.empty())
            throw Failure(kUsage);
        const std::string& command = args[0];
        if (command == "read")
            return readCommand(args);
        if (command == "write")
            return writeCommand(args);
        if (command == "delete")
            return deleteCommand(args);
        if (command == "export")
            return exportCommand(args);
        if (command == "import")
            return importCommand(args);
        throw Failure(kUsage);
    } catch (const Failure& failure) {
        // Messages quote domain names, keys and file contents: bytes a terminal would act on are
        // shown escaped.
        std::string text = dynamic_cast<const WrittenOutFailure*>(&failure)
                               ? std::string(failure.what())
                               : escapedControlCharacters(failure.what(), true);
        if (!text.ends_with('\n'))
            text += '\n';
        std::fputs(text.c_str(), stderr);
        return 1;
    }
}
