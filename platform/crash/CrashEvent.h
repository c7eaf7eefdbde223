#pragma once
// The event model of the crash reporter: an event with a list of exceptions, each with a type,
// a value and an optional stack trace of frames (the code image a frame belongs to and its
// function, when known).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwick::platform::crash {

struct Frame {
    std::optional<std::string> package;  // path of the executable or library
    std::optional<std::string> function; // demangled name
    std::uint64_t instructionAddress = 0;
    bool operator==(const Frame&) const = default;
};

struct Stacktrace {
    std::vector<Frame> frames; // innermost first
    bool operator==(const Stacktrace&) const = default;
};

struct ExceptionRecord {
    std::string type;
    std::string value;
    std::optional<Stacktrace> stacktrace;
    bool operator==(const ExceptionRecord&) const = default;
};

struct Event {
    std::string eventID;
    std::string level = "error";
    std::string environment;
    std::chrono::system_clock::time_point timestamp;
    std::optional<std::vector<ExceptionRecord>> exceptions;

    nlohmann::json toJson() const;
    static std::optional<Event> fromJson(const nlohmann::json& value);
};

// The type the reporter gives to its application-hang events.
inline constexpr const char* kAppHangingType = "App Hanging";

} // namespace tarnwick::platform::crash
