#include "platform/process/ProcessRunner.h"

namespace tarnwick::platform {
ProcessResult ProcessRunner::run(const ProcessRequest&) const { return {}; }
ProcessRequest shellCommand(const std::string&) { return {}; }
std::string shellQuote(std::string_view v) { return std::string(v); }
}
