#include "platform/log/LogFormat.h"

#include <array>

namespace tarnwick::platform::logdetail {

std::string formatDouble(double value)
{
    std::array<char, 64> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), error == std::errc() ? end : buffer.data());
    // Whole numbers keep a fraction digit ("4.0"), as the system prints doubles.
    if (text.find_first_of(".eni") == std::string::npos)
        text += ".0";
    return text;
}

std::string compose(std::string_view format, const std::string* arguments, std::size_t count)
{
    std::string message;
    message.reserve(format.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        bool pair = i + 1 < format.size();
        if (c == '{' && pair && format[i + 1] == '}') {
            if (next < count)
                message += arguments[next++];
            ++i;
        } else if ((c == '{' || c == '}') && pair && format[i + 1] == c) {
            message += c;
            ++i;
        } else {
            message += c;
        }
    }
    return message;
}

} // namespace tarnwick::platform::logdetail
