// The filter of known system hangs, and the crash-reporter options of the application.
#include "app/shell/CrashReporting.h"

#include "platform/log/Console.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

namespace crash = platform::crash;

// Fills in the function name alone, while pkg fills in the package alone. A table row thus shows
// which of the two fields the filter matched. Both are used by event(), which wraps such frames in
// an event with a single exception.
crash::Frame fn(const char* function) { return crash::Frame{std::nullopt, std::string(function), 0}; }
crash::Frame pkg(const char* package) { return crash::Frame{std::string(package), std::nullopt, 0}; }

// Without frames the record keeps no stack trace at all, which is not the same as a trace with an
// empty list.
crash::Event event(const char* type, std::optional<std::vector<crash::Frame>> frames)
{
    crash::Event e;
    crash::ExceptionRecord record{type, "", std::nullopt};
    if (frames)
        record.stacktrace = crash::Stacktrace{*frames};
    e.exceptions = std::vector<crash::ExceptionRecord>{record};
    return e;
}

struct FilterCase {
    const char* label;
    crash::Event event;
    bool sent;
    const char* line; // "" = nothing printed
};

// Runs the rows through filterCrashEvent, comparing both the decision and the printed lines.
TEST(CrashFilter, KnownHangTable)
{
    // The list is optional: here it is unset, in the next event it is present but empty. Both must
    // be sent, so the filter may not count on a first exception.
    crash::Event noExceptions;
    crash::Event emptyExceptions;
    emptyExceptions.exceptions = std::vector<crash::ExceptionRecord>{};
    crash::Event secondIgnored = event("Crash", std::vector<crash::Frame>{fn("main")});
    // Alone, this hang on NSAlert would be dropped. Behind a "Crash" it must not count, since the
    // first exception decides.
    secondIgnored.exceptions->push_back(event("App Hanging", std::vector<crash::Frame>{fn("NSAlert")}).exceptions->front());

    // In the status bar row the drag manager frame comes first, yet the status item line is
    // expected. The filter therefore has to look for the status bar through the whole stack before
    // it looks for drag and drop, not settle on the first frame that fits some pattern.
    const FilterCase cases[] = {
        {"no exception list", noExceptions, true, ""},
        {"empty exception list", emptyExceptions, true, ""},
        {"status bar before drag manager",
         event("App Hanging", std::vector<crash::Frame>{fn("-[NSCoreDragManager run]"), fn("NSStatusBarWindow orderFront")}),
         false, "NSStatusItem hang detected - known macOS issue"},
        {"NSAlert drops silently", event("App Hanging", std::vector<crash::Frame>{fn("+[NSAlert runModal]")}), false, ""},
        {"update library by package",
         event("App Hanging", std::vector<crash::Frame>{pkg("/x/Tarnwick.app/Contents/Frameworks/libTarnwickUpdate.so")}),
         false, ""},
        {"update namespace", event("App Hanging", std::vector<crash::Frame>{fn("tarnwick::update::Updater::check()")}),
         false, ""},
        {"no-update call", event("App Hanging", std::vector<crash::Frame>{fn("StandardUserDriver::showUpdateNotFound")}),
         false, ""},
        {"icon services", event("App Hanging", std::vector<crash::Frame>{fn("ISIconManager"), fn("other")}), false,
         "IconServices hang detected - known macOS issue"},
        {"drag and drop", event("App Hanging", std::vector<crash::Frame>{fn("SLSConnectionGetPID")}), false,
         "Drag-and-drop hang detected - known macOS system issue"},
        {"other type, same frames", event("Crash", std::vector<crash::Frame>{fn("NSAlert"), fn("NSStatusItem")}), true, ""},
        {"hang without stack trace", event("App Hanging", std::nullopt), true, ""},
        {"hang with unknown frames", event("App Hanging", std::vector<crash::Frame>{fn("main"), pkg("/usr/lib/libc.so.6")}),
         true, ""},
        {"case-sensitive", event("App Hanging", std::vector<crash::Frame>{fn("nsalert")}), true, ""},
        {"only the first exception", secondIgnored, true, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> printed;
        // The sink captures a vector local to this pass, so it is replaced by the previous one
        // right after the call and before any check can leave the loop body.
        auto previous = platform::setConsoleSink(
            [&](platform::ConsoleStream, std::string_view line) { printed.emplace_back(line); });
        auto result = filterCrashEvent(c.event);
        platform::setConsoleSink(previous);
        EXPECT_EQ(result.has_value(), c.sent) << c.label;
        // An event that is sent must keep its exceptions unchanged.
        if (result)
            EXPECT_EQ(result->exceptions, c.event.exceptions) << c.label;
        // Comparing the whole vector also fails on a second line, so a named line must be printed
        // exactly once.
        if (std::string(c.line).empty())
            EXPECT_TRUE(printed.empty()) << c.label;
        else
            EXPECT_EQ(printed, std::vector<std::string>{c.line}) << c.label;
    }
}

TEST(CrashFilter, OptionsOfTheApplication)
{
    // Has to be set before configureCrashReporting is called, which takes the DSN from the
    // environment.
    testing::ScopedEnv dsn("TARNWICK_CRASH_DSN", "https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/42");
    crash::Options options;
    configureCrashReporting(options);
    EXPECT_EQ(options.dsn, "https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/42");
    EXPECT_TRUE(options.debug);
    EXPECT_FALSE(options.sendDefaultPii);
    EXPECT_EQ(options.appHangTimeout, std::chrono::milliseconds(5000));
    EXPECT_EQ(options.environment, "production");
    // Stops the test here if no hook is set, because calling an empty std::function throws.
    ASSERT_TRUE(options.beforeSend);
    // Shows that the hook is joined to the filter: the same NSAlert hang is dropped here as in the
    // table.
    EXPECT_FALSE(options.beforeSend(event("App Hanging", std::vector<crash::Frame>{fn("NSAlert")})));
}

} // namespace
} // namespace tarnwick
