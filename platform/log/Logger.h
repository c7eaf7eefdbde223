#pragma once
// The unified-log stand-in: one Logger per component category, all under the subsystem
// "com.ovrin.tarnwick". Each message becomes one JSON line in the day's file under
// paths::logsDir(), with its time, level, subsystem, category, pid and process name; LogStore
// reads them back.
//
//   Logger log("DockManager", LogPrivacy::publicValues);
//   log.info("Applied preset {} in {} ms", Public(name), elapsed);
//
// The format is always a string literal (checked when compiled, as the unified log requires
// static format strings); text known only at run time goes in as an argument: log.error("{}", text).
#include "platform/log/LogEntry.h"
#include "platform/log/LogFormat.h"
#include "platform/log/LogLevel.h"

#include <array>
#include <string>
#include <string_view>

namespace tarnwick::platform {

class Logger {
public:
    static constexpr std::string_view kSubsystem = "com.ovrin.tarnwick";

    explicit Logger(std::string category, LogPrivacy defaultPrivacy = LogPrivacy::automatic);
    Logger(std::string subsystem, std::string category, LogPrivacy defaultPrivacy = LogPrivacy::automatic);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }
    LogPrivacy defaultPrivacy() const { return defaultPrivacy_; }

    template<class... Args>
    void debug(LogFormat<sizeof...(Args)> format, const Args&... args) const
    {
        write(LogLevel::debug, format, args...);
    }
    template<class... Args>
    void info(LogFormat<sizeof...(Args)> format, const Args&... args) const
    {
        write(LogLevel::info, format, args...);
    }
    // The default level.
    template<class... Args>
    void notice(LogFormat<sizeof...(Args)> format, const Args&... args) const
    {
        write(LogLevel::notice, format, args...);
    }
    template<class... Args>
    void log(LogFormat<sizeof...(Args)> format, const Args&... args) const
    {
        write(LogLevel::notice, format, args...);
    }
    // Warnings are stored at the error level, as the unified log does.
    template<class... Args>
    void warning(LogFormat<sizeof...(Args)> format, const Args&... args) const
    {
        write(LogLevel::error, format, args...);
    }
    template<class... Args>
    void error(LogFormat<sizeof...(Args)> format, const Args&... args) const
    {
        write(LogLevel::error, format, args...);
    }
    template<class... Args>
    void fault(LogFormat<sizeof...(Args)> format, const Args&... args) const
    {
        write(LogLevel::fault, format, args...);
    }

    template<class... Args>
    void write(LogLevel level, LogFormat<sizeof...(Args)> format, const Args&... args) const
    {
        std::array<std::string, sizeof...(Args)> texts{logdetail::argument(args, defaultPrivacy_)...};
        emit(level, logdetail::compose(format.text(), texts.data(), texts.size()));
    }

private:
    void emit(LogLevel level, std::string message) const;

    std::string subsystem_;
    std::string category_;
    LogPrivacy defaultPrivacy_;
};

} // namespace tarnwick::platform
