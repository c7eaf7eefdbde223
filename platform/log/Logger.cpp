#include "platform/log/Logger.h"

#include "platform/dispatch/Clock.h"
#include "platform/log/LogStore.h"

#include <cerrno>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

const std::string& processName()
{
    static const auto& name = *new const std::string(program_invocation_short_name);
    return name;
}

} // namespace

Logger::Logger(std::string category, LogPrivacy defaultPrivacy)
    : Logger(std::string(kSubsystem), std::move(category), defaultPrivacy)
{
}

Logger::Logger(std::string subsystem, std::string category, LogPrivacy defaultPrivacy)
    : subsystem_(std::move(subsystem)), category_(std::move(category)), defaultPrivacy_(defaultPrivacy)
{
}

void Logger::emit(LogLevel level, std::string message) const
{
    LogEntry entry;
    entry.date = Clock::shared()->wallNow();
    entry.level = level;
    entry.subsystem = subsystem_;
    entry.category = category_;
    entry.message = std::move(message);
    entry.pid = static_cast<int>(::getpid());
    entry.process = processName();
    LogStore::append(entry);
}

} // namespace tarnwick::platform
