#include "core/actions/ActionErrors.h"

namespace tarnwick::core {

namespace {
std::string describe(ActionExecutionError::Code code, const std::string& message)
{
    switch (code) {
    case ActionExecutionError::Code::executionFailed: {
        // Swift's default description of a case with a String payload.
        std::string text = "executionFailed(\"";
        for (char c : message) {
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        return text + "\")";
    }
    case ActionExecutionError::Code::appNotFound:
        return "appNotFound";
    case ActionExecutionError::Code::invalidConfiguration:
        return "invalidConfiguration";
    }
    return {};
}
} // namespace

ActionExecutionError::ActionExecutionError(Code code, std::string message)
    : code_(code), message_(std::move(message)), description_(describe(code_, message_))
{
}

ActionExecutionError ActionExecutionError::executionFailed(std::string message)
{
    return ActionExecutionError(Code::executionFailed, std::move(message));
}

ActionExecutionError ActionExecutionError::appNotFound() { return ActionExecutionError(Code::appNotFound, {}); }

ActionExecutionError ActionExecutionError::invalidConfiguration()
{
    return ActionExecutionError(Code::invalidConfiguration, {});
}

const char* BrowserProfileError::what() const noexcept
{
    return code_ == Code::unknownBrowserType ? "unknownBrowserType" : "firefoxNotFound";
}

} // namespace tarnwick::core
