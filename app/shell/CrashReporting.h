#pragma once
// The crash reporter, started first by AppDelegate::startApplication, with its filter of known
// system hangs. Reports stay on
// this Mac (see platform/crash); the DSN, when TARNWICK_CRASH_DSN holds one, is only recorded.
#include "app/ports/ShellServices.h"
#include "platform/crash/CrashClient.h"

#include <optional>

namespace tarnwick {

// The before-send filter: drops "App Hanging" events whose first exception's frames show a
// known system hang (the updater's alerts, the status item, icon services, drag and drop).
std::optional<platform::crash::Event> filterCrashEvent(platform::crash::Event event);

// Sets the reporter's options (hang timeout 5 s, environment "production", the filter above).
void configureCrashReporting(platform::crash::Options& options);

class AppCrashReporter final : public CrashReporter {
public:
    void start() override;
};

} // namespace tarnwick
