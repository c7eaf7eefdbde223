#pragma once
// Signpost intervals of the unified log: a named span of work with a begin and an end record,
// both stored in the log with the interval's name, its identifier and a message, so a slow or
// stuck operation shows where it began and how it ended.
//
//   Signposter signposter("BrowserProfileLauncherLite");
//   auto interval = signposter.beginInterval("launchBrowser", path + " profile=" + profile);
//   ...
//   signposter.endInterval(interval, "exited status=0");
//
// Ending an interval twice writes the end record again with the message
// "[Error] Interval already ended", as the system's signposter does.
#include "platform/log/Logger.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::platform {

class SignpostInterval {
public:
    const std::string& name() const { return state_->name; }
    std::uint64_t id() const { return state_->id; }
    bool isEnded() const { return state_->ended.load(); }

private:
    friend class Signposter;
    struct State {
        std::string name;
        std::uint64_t id = 0;
        std::atomic<bool> ended{false};
    };
    explicit SignpostInterval(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class Signposter {
public:
    static constexpr std::string_view kAlreadyEnded = "[Error] Interval already ended";

    explicit Signposter(std::string category);
    Signposter(std::string subsystem, std::string category);

    // Writes "signpost begin <name> id=<id>: <message>"; every interval gets a new identifier.
    SignpostInterval beginInterval(std::string_view name, std::string_view message = {}) const;
    // Writes "signpost end <name> id=<id>: <message>" (safe from any thread).
    void endInterval(const SignpostInterval& interval, std::string_view message = {}) const;

    // The texts of the two records, for readers of the log.
    static std::string beginText(std::string_view name, std::uint64_t id, std::string_view message);
    static std::string endText(std::string_view name, std::uint64_t id, std::string_view message);

private:
    Logger logger_;
};

} // namespace tarnwick::platform
