/*
 * Sets up the crash client and gives it a filter that discards hang events whose stack shows names
 * from a fixed table. AppCrashReporter::start hands configureCrashReporting to the client, and
 * that function installs filterCrashEvent as the before-send step. The filter either returns the
 * event unchanged or returns nothing, which drops it.
 */
#include "app/shell/CrashReporting.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/log/Console.h"

#include <array>
#include <cstdlib>
#include <string_view>

namespace tarnwick {

namespace crash = platform::crash;

namespace {

// One hit in either list is enough; an empty list matches nothing.
struct RuleSet {
    std::vector<std::string_view> packages;
    std::vector<std::string_view> functions;
    const char* line; // printed when the set drops an event; nullptr: silently
};

bool contains(const std::optional<std::string>& text, std::string_view part)
{
    // A case-sensitive substring test: "ISIcon" also hits a longer symbol that contains it, and a
    // frame without the text never matches.
    return text && text->find(part) != std::string::npos;
}

bool matches(const RuleSet& set, const crash::Frame& frame)
{
    for (auto p : set.packages)
        if (contains(frame.package, p))
            return true;
    for (auto f : set.functions)
        if (contains(frame.function, f))
            return true;
    return false;
}

const std::array<RuleSet, 4>& ruleSets()
{
    // The order counts when a stack fits several sets, since the first fitting set decides the
    // printed line. With both an "NSAlert" and an "NSStatusItem" frame the event is dropped
    // silently, whichever frame comes first.
    static const platform::NoDestructor<std::array<RuleSet, 4>> sets(std::array<RuleSet, 4>{{
        // The software-update framework: its library, its namespace, its no-update call, and alerts.
        {{"libTarnwickUpdate.so"}, {"tarnwick::update::", "showUpdateNotFound", "NSAlert"}, nullptr},
        {{}, {"NSStatusBarWindow", "NSStatusItem", "_CGSGetWindowLevel", "CGSWindowOrdering"},
         "NSStatusItem hang detected - known macOS issue"},
        {{}, {"ISConcreteIcon", "ISIcon", "ISRetryRequest", "generateImageWithDescriptor"},
         "IconServices hang detected - known macOS issue"},
        {{}, {"NSCoreDragManager", "CoreDragStartDraggingAsync", "GetDragTarget", "SLSConnectionGetPID", "_dragUntilMouseUp"},
         "Drag-and-drop hang detected - known macOS system issue"},
    }});
    return *sets;
}

} // namespace

std::optional<crash::Event> filterCrashEvent(crash::Event event)
{
    if (!event.exceptions || event.exceptions->empty())
        return event;
    const crash::ExceptionRecord& first = event.exceptions->front();
    // Events of other types, and hangs without a stack, pass through; later exceptions of the same
    // event are not looked at.
    if (first.type != crash::kAppHangingType || !first.stacktrace)
        return event;
    for (const RuleSet& set : ruleSets()) {
        for (const auto& frame : first.stacktrace->frames) {
            if (matches(set, frame)) {
                if (set.line)
                    platform::console(set.line);
                return std::nullopt;
            }
        }
    }
    return event;
}

void configureCrashReporting(crash::Options& options)
{
    // An empty variable counts as unset and leaves options.dsn as it was.
    if (const char* dsn = std::getenv("TARNWICK_CRASH_DSN"); dsn && *dsn)
        options.dsn = std::string(dsn);
    options.debug = true;
    // Reports never carry the user's name or home folder.
    options.sendDefaultPii = false;
    options.appHangTimeout = std::chrono::milliseconds(5000);
    options.environment = "production";
    options.beforeSend = filterCrashEvent;
}

void AppCrashReporter::start()
{
    crash::CrashClient::start(configureCrashReporting);
}

} // namespace tarnwick
