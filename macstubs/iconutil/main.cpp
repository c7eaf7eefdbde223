// The stand-in iconutil, doing only what the system asks of it:
//
//   iconutil --convert icns <name.iconset> --output <file.icns>
//
// The icon set must hold exactly the ten PNG images of an application icon, each of its pixel
// size; anything missing, extra or wrong ends the run with status 1, a message and no file.
// The .icns file replaces any old one in one step.
#include "macstubs/icns/Icns.h"
#include "platform/foundation/WholeFile.h"
#include "platform/plist/AtomicFile.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

int fail(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

int usage()
{
    return fail("Usage: iconutil --convert icns <name.iconset> --output <file.icns>");
}

// One image of an icon set; the largest, 1024 pixels square, is a few megabytes.
std::optional<std::string> readWhole(const fs::path& file)
{
    auto bytes = tarnwick::platform::readWholeFile(file, {.maxBytes = 64 * 1024 * 1024});
    return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::string> convert, output, iconset;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--convert" && i + 1 < args.size())
            convert = args[++i];
        else if (args[i] == "--output" && i + 1 < args.size())
            output = args[++i];
        else if (!args[i].starts_with("-") && !iconset)
            iconset = args[i];
        else
            return usage();
    }
    if (!convert || !output || !iconset)
        return usage();
    if (*convert != "icns")
        return fail("iconutil: only --convert icns is supported: " + *convert);

    const fs::path folder(*iconset);
    std::error_code ec;
    if (folder.extension() != ".iconset" || !fs::is_directory(folder, ec))
        return fail(folder.string() + ":Invalid Iconset.");

    std::map<std::string, fs::path> found;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        found.emplace(it->path().filename().string(), it->path());
    if (ec)
        return fail(folder.string() + ": " + ec.message());

    std::vector<icns::IcnsEntry> entries;
    for (const auto& slot : icns::iconsetSlots()) {
        const std::string name = std::string(slot.fileName) + ".png";
        auto it = found.find(name);
        if (it == found.end())
            return fail(folder.string() + ":Invalid Iconset: missing " + name + ".");
        std::optional<std::string> bytes;
        if (fs::is_regular_file(fs::symlink_status(it->second, ec)))
            bytes = readWhole(it->second);
        if (!bytes)
            return fail(folder.string() + ":Invalid Iconset: cannot read " + name + ".");
        auto size = icns::pngSize(*bytes);
        if (!size)
            return fail(folder.string() + ":Invalid Iconset: " + name + " is not a PNG image.");
        if (size->width != slot.pixels || size->height != slot.pixels)
            return fail(folder.string() + ":Invalid Iconset: " + name + " is " + std::to_string(size->width) + "x"
                        + std::to_string(size->height) + " pixels, not " + std::to_string(slot.pixels) + "x"
                        + std::to_string(slot.pixels) + ".");
        entries.push_back({std::string(slot.type), std::move(*bytes)});
        found.erase(it);
    }
    if (!found.empty())
        return fail(folder.string() + ":Invalid Iconset: unexpected file " + found.begin()->first + ".");

    auto written = platform::writeFileAtomically(*output, icns::writeIcns(entries));
    if (!written)
        return fail(*output + ": " + written.error());
    return 0;
}
