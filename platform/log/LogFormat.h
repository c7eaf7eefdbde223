#pragma once
// Typesafe message formatting for Logger. A message is a string literal with one "{}" per
// argument ("{{" and "}}" stand for braces); the placeholder count is checked at compile time.
// Each argument is public or private: Public(x) and Private(x) say so, a bare argument takes the
// logger's default privacy. Private arguments are replaced by "<private>" before the message is
// composed, so their text never reaches the log.
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tarnwick::platform {

// How bare arguments of a logger are treated. `automatic` is the unified log's own rule:
// numbers and booleans are public, text and other values private.
enum class LogPrivacy { automatic, publicValues, privateValues };

inline constexpr std::string_view kPrivateRedaction = "<private>";

template<class T>
struct PublicLogArgument {
    const T& value;
};
template<class T>
struct PrivateLogArgument {
    const T& value;
};

// Marks an argument as safe to store in the clear.
template<class T>
PublicLogArgument<T> Public(const T& value)
{
    return {value};
}
// Marks an argument as private: it is stored and shown as "<private>".
template<class T>
PrivateLogArgument<T> Private(const T& value)
{
    return {value};
}

// A format string with exactly `Count` placeholders, checked when compiled.
template<std::size_t Count>
class LogFormat {
public:
    template<std::size_t N>
    consteval LogFormat(const char (&text)[N]) : text_(text, N - 1)
    {
        std::size_t placeholders = 0;
        for (std::size_t i = 0; i < text_.size(); ++i) {
            char c = text_[i];
            if (c == '{') {
                if (i + 1 < text_.size() && text_[i + 1] == '{') {
                    ++i;
                } else if (i + 1 < text_.size() && text_[i + 1] == '}') {
                    ++placeholders;
                    ++i;
                } else {
                    invalid("a '{' must start \"{}\" or be doubled");
                }
            } else if (c == '}') {
                if (i + 1 < text_.size() && text_[i + 1] == '}')
                    ++i;
                else
                    invalid("a '}' must be doubled");
            }
        }
        if (placeholders != Count)
            invalid("the number of \"{}\" differs from the number of arguments");
    }

    std::string_view text() const { return text_; }

private:
    // Not constexpr: reaching it during constant evaluation is the compile error.
    static void invalid(const char*) {}
    std::string_view text_;
};

namespace logdetail {

template<class T>
concept StringLike = std::is_convertible_v<const T&, std::string_view>;

template<class T>
concept HasStringMember = requires(const T& v) {
    { v.string() } -> std::convertible_to<std::string>;
};

template<class T>
concept Streamable = requires(std::ostream& os, const T& v) { os << v; };

std::string formatDouble(double value);

template<class T>
std::string text(const T& value)
{
    if constexpr (std::same_as<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (StringLike<T>) {
        return std::string(std::string_view(value));
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return formatDouble(static_cast<double>(value));
    } else if constexpr (HasStringMember<T>) {
        return std::string(value.string());
    } else if constexpr (Streamable<T>) {
        std::ostringstream out;
        out << value;
        return out.str();
    } else {
        static_assert(Streamable<T>, "this type cannot be written to the log");
        return {};
    }
}

template<class T>
constexpr bool publicByDefault = std::is_arithmetic_v<T>;

template<class T>
std::string argument(const T& value, LogPrivacy privacy)
{
    bool isPublic = privacy == LogPrivacy::publicValues
        || (privacy == LogPrivacy::automatic && publicByDefault<T>);
    return isPublic ? text(value) : std::string(kPrivateRedaction);
}
template<class T>
std::string argument(const PublicLogArgument<T>& arg, LogPrivacy)
{
    return text(arg.value);
}
template<class T>
std::string argument(const PrivateLogArgument<T>&, LogPrivacy)
{
    return std::string(kPrivateRedaction);
}

// Replaces the placeholders of a checked format with the argument texts in order.
std::string compose(std::string_view format, const std::string* arguments, std::size_t count);

} // namespace logdetail

} // namespace tarnwick::platform
