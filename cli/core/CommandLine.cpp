#include "cli/core/CommandLine.h"

#include "cli/core/Interruption.h"
#include "cli/core/TarnwickCoreBridge.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

namespace {

struct ApplyOptions {
    std::optional<std::string> name;
    std::optional<std::string> id; // checked by kDecimalID
    bool native = false;
    bool skipIfActive = false;
};

// A store key is plain decimal digits that fit: no sign, blank or base prefix; leading zeros
// are decimal ("010" is 10). The parser's own conversion would read octal and hexadecimal and
// clamp what overflows.
std::optional<std::int64_t> decimalID(const std::string& text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

const platform::NoDestructor<CLI::Validator> kDecimalID(
    [](std::string& text) -> std::string {
        return decimalID(text) ? std::string() : "Value " + text + " is not a preset ID (decimal digits)";
    },
    "ID");

// Text that a name's spelling leaves as it is (a backslash may be doubled, so text spelling a
// written-out character never reads as that character).
bool isPrintableAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; });
}

// The exit status: a store that cannot be read is an error, never an empty library.
int listPresets(const TarnwickCoreBridge& bridge, std::ostream& out)
{
    out << "Fetching presets...\n";
    // One write of the whole list, built as the rows are read: a library of thousands is
    // printed as fast as it is read, without a copy of every row in between.
    const std::string heading = "🎯 Available Presets:\n";
    std::string text = heading;
    const bool read = bridge.visitPresetList([&text](std::int64_t id, std::string_view name, std::string_view) {
        // Large steps for a long list: reserved room costs nothing until written, a doubling
        // copies, and so touches, everything so far. A list past 64 KB goes to 1 MB at once.
        if (text.size() + name.size() + 64 > text.capacity())
            text.reserve(text.capacity() < (std::size_t{64} << 10) ? std::size_t{64} << 10
                                                                    : std::max(text.capacity() * 4, std::size_t{1} << 20));
        text += "- ";
        // Names may come from someone else's export: control characters are shown, not obeyed,
        // spelled as the window and menus spell them, and `apply --name` takes the spelling back.
        if (isPrintableAscii(name))
            text += name;
        else
            text += platform::spelledName(name);
        text += " (ID: ";
        char digits[24];
        auto [end, error] = std::to_chars(digits, digits + sizeof digits, id);
        text.append(digits, end);
        text += ")\n";
    });
    if (!read)
        return kExitStoreUnreadable;
    if (text.size() == heading.size()) {
        out << "⚠️ No presets found.\n";
        return 0;
    }
    out << text;
    return 0;
}

// The exit status of an apply whose store cannot be read (as `list` gives it); otherwise throws
// the parser's validation error when no preset was named or the apply failed.
int applyPreset(const TarnwickCoreBridge& bridge, const ApplyOptions& options, std::ostream& out)
{
    if (!options.name && !options.id) {
        out << "❌ Error: You must specify either a preset name or ID.\n";
        throw CLI::ValidationError("Missing required option: either --name or --id must be provided.");
    }
    std::optional<std::int64_t> id;
    if (options.name) {
        // As typed when that is a spelling (as `list` prints names); what a terminal would obey or
        // what would turn the line around is written out.
        out << "Applying preset: " << platform::spelledName(platform::nameFromSpelling(*options.name)) << '\n';
    } else {
        id = *decimalID(*options.id);
        out << "Applying preset with ID: " << *id << '\n';
    }
    // A terminal's Ctrl-C (or the terminal closing, or a SIGTERM) ends the apply at its next step,
    // with a Dock write under way put back, and then ends the tool as that signal would.
    cli::InterruptionGuard interruptions;
    const auto presets = bridge.readPresetList();
    if (!presets)
        return kExitStoreUnreadable;
    const bool applied = id ? bridge.applyPresetWithID(*presets, *id, options.native, options.skipIfActive)
                            : bridge.applyPresetNamed(*presets, *options.name, options.native, options.skipIfActive);
    if (const int signal = cli::interruptingSignal())
        return cli::exitStatusFor(signal);
    if (!applied)
        throw CLI::ValidationError("Tarnwick could not apply the preset. See the diagnostic above.");
    return 0;
}

} // namespace

int runTarnwickCLI(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    TarnwickCoreBridge(out).recoverInterruptedWrite();
    // A plain list, alone or as the bare command, means the same to the parser, so it runs
    // without building one: its commands, options and their texts are memory and code that a
    // start would otherwise touch for nothing. Anything more goes through the parser.
    if (argc == 1 || (argc == 2 && std::string_view(argv[1]) == "list")) {
        TarnwickCoreBridge bridge(out);
        const int status = listPresets(bridge, out);
        out.flush();
        return status;
    }

    CLI::App app{"Tarnwick CLI - manage your Dock presets easily.", "tarnwick"};
    app.set_version_flag("--version", kTarnwickCLIVersion);
    app.require_subcommand(0, 1);

    app.add_subcommand("list", "List all available presets.");
    auto* apply = app.add_subcommand("apply", "Apply a preset to the Dock.");
    auto* getApps = app.add_subcommand("get-apps", "Get the list of apps currently in the Dock.");

    ApplyOptions options;
    apply->add_option("-n,--name", options.name, "The name of the preset to apply.");
    apply->add_option("-i,--id", options.id, "The ID of the preset to apply.")->check(*kDecimalID);
    apply->add_flag("--native", options.native, "Use native macOS defaults method instead of dockutil");
    apply->add_flag("--skip-if-active", options.skipIfActive,
                    "Skip if this preset is already active. Also honors Tarnwick's Skip Reapplying Current Preset "
                    "setting.");

    int status = 0;
    try {
        app.parse(argc, argv);
        TarnwickCoreBridge bridge(out);
        if (apply->parsed())
            status = applyPreset(bridge, options, out);
        else if (getApps->parsed())
            status = bridge.printDockApps() ? 0 : kExitStoreUnreadable;
        else
            status = listPresets(bridge, out); // `list`, and the command without a subcommand
    } catch (const CLI::ParseError& e) {
        out.flush();
        return app.exit(e, out, err) == 0 ? 0 : kExitUsage;
    }
    out.flush();
    return status;
}

} // namespace tarnwick
