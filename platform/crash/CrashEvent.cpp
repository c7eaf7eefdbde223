/*
 * Turns a crash event into JSON and back. toJson nests exceptions, their stack traces and frames
 * under fixed keys, and fromJson walks the same keys, so a key renamed in one must be renamed in
 * the other. Optional parts that are not set are left out on writing and read back as not set.
 * Reading is all or nothing: one missing or mistyped field, however deep, gives no event.
 */
#include "platform/crash/CrashEvent.h"

#include "platform/foundation/Date.h"

namespace tarnwick::platform::crash {

nlohmann::json Event::toJson() const
{
    // The time is written as seconds in a double, which near 1.7 billion steps by about 0.24
    // microseconds, so a finer clock value does not come back exactly.
    nlohmann::json out{{"event_id", eventID},
                       {"level", level},
                       {"environment", environment},
                       {"timestamp", std::chrono::duration<double>(timestamp.time_since_epoch()).count()}};
    if (exceptions) {
        // A default json is null, so array() is needed for an empty exception list to be written
        // as [] and read back as an empty list.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& e : *exceptions) {
            nlohmann::json record{{"type", e.type}, {"value", e.value}};
            if (e.stacktrace) {
                nlohmann::json frames = nlohmann::json::array();
                for (const auto& f : e.stacktrace->frames) {
                    nlohmann::json frame{{"instruction_addr", f.instructionAddress}};
                    if (f.package)
                        frame["package"] = *f.package;
                    if (f.function)
                        frame["function"] = *f.function;
                    frames.push_back(std::move(frame));
                }
                record["stacktrace"] = {{"frames", std::move(frames)}};
            }
            list.push_back(std::move(record));
        }
        out["exception"] = {{"values", std::move(list)}};
    }
    return out;
}

std::optional<Event> Event::fromJson(const nlohmann::json& value)
{
    // at() throws on a missing key and get() on a wrong type; both errors derive from the
    // exception caught below.
    try {
        Event e;
        e.eventID = value.at("event_id").get<std::string>();
        e.level = value.at("level").get<std::string>();
        e.environment = value.at("environment").get<std::string>();
        // Seconds since 1970; an event from past the clock's range is damaged, not clamped.
        const double timestamp = value.at("timestamp").get<double>();
        // The check counts from the reference date and the conversion from 1970, hence the
        // subtraction here only.
        if (!isRepresentableDate(timestamp - kReferenceDateUnixSeconds))
            return std::nullopt;
        e.timestamp = dateFromUnixSeconds(timestamp);
        if (value.contains("exception")) {
            std::vector<ExceptionRecord> list;
            for (const auto& r : value.at("exception").at("values")) {
                ExceptionRecord record{r.at("type").get<std::string>(), r.at("value").get<std::string>(), std::nullopt};
                if (r.contains("stacktrace")) {
                    Stacktrace trace;
                    for (const auto& f : r.at("stacktrace").at("frames")) {
                        Frame frame;
                        frame.instructionAddress = f.at("instruction_addr").get<std::uint64_t>();
                        if (f.contains("package"))
                            frame.package = f.at("package").get<std::string>();
                        if (f.contains("function"))
                            frame.function = f.at("function").get<std::string>();
                        trace.frames.push_back(std::move(frame));
                    }
                    record.stacktrace = std::move(trace);
                }
                list.push_back(std::move(record));
            }
            e.exceptions = std::move(list);
        }
        return e;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace tarnwick::platform::crash
